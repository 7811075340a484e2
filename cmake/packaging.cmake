# Installing and packaging the Linux tools with the Windows stubs.
# cmake --install puts mksfx and sfxrun in bin/, the stubs in
# share/quobix-sfx/ (sfxstub.exe, the PE32 stub mksfx uses by default, and
# sfxstub64.exe, the PE32+ one), mksfx.exe of the win32 build beside them
# (for Windows: it finds sfxstub.exe there) and the man page in
# share/man/man1/;
# cpack --config CPackConfig.cmake makes a Debian package of the same tree.
include(GNUInstallDirs)
set(SFX_STUB32 ${PROJECT_SOURCE_DIR}/build/win32/sfxstub.exe CACHE FILEPATH "PE32 stub to install")
set(SFX_STUB64 ${PROJECT_SOURCE_DIR}/build/win64/sfxstub.exe CACHE FILEPATH "PE32+ stub to install")
set(SFX_MKSFX_EXE ${PROJECT_SOURCE_DIR}/build/win32/mksfx.exe CACHE FILEPATH "mksfx for Windows to install")

install(TARGETS mksfx sfxrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SFX_STUB32} DESTINATION ${CMAKE_INSTALL_DATADIR}/quobix-sfx)
install(FILES ${SFX_STUB64} DESTINATION ${CMAKE_INSTALL_DATADIR}/quobix-sfx RENAME sfxstub64.exe)
install(PROGRAMS ${SFX_MKSFX_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quobix-sfx)
install(FILES ${PROJECT_SOURCE_DIR}/docs/mksfx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quobix-sfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quobix Self-Extractor developers <sfx@quobix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builder of self-extracting ZIP files for Windows")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
