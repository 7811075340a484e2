# Installing and packaging the Linux tools with the Windows stubs.
# cmake --install puts mksfx and sfxrun in bin/, the stubs in
# share/quobix-sfx/ (sfxstub.exe, the PE32 stub mksfx uses by default, and
# sfxstub64.exe, the PE32+ one), mksfx.exe of the win32 build beside them
# (for Windows: it finds sfxstub.exe there), the man pages in
# share/man/man1/ and the copyright file and changelog in
# share/doc/quobix-sfx/;
# cpack --config CPackConfig.cmake makes a Debian package of the same tree.
include(GNUInstallDirs)
set(SFX_STUB32 ${PROJECT_SOURCE_DIR}/build/win32/sfxstub.exe CACHE FILEPATH "PE32 stub to install")
set(SFX_STUB64 ${PROJECT_SOURCE_DIR}/build/win64/sfxstub.exe CACHE FILEPATH "PE32+ stub to install")
set(SFX_MKSFX_EXE ${PROJECT_SOURCE_DIR}/build/win32/mksfx.exe CACHE FILEPATH "mksfx for Windows to install")

install(TARGETS mksfx sfxrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SFX_STUB32} DESTINATION ${CMAKE_INSTALL_DATADIR}/quobix-sfx)
install(FILES ${SFX_STUB64} DESTINATION ${CMAKE_INSTALL_DATADIR}/quobix-sfx RENAME sfxstub64.exe)
install(PROGRAMS ${SFX_MKSFX_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quobix-sfx)

# Debian wants man pages and the changelog compressed with gzip -9n (no name,
# no time stamp, so the package is the same from build to build), and the
# copyright file and changelog in the package's doc folder.
set(SFX_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
set(SFX_GZIPPED)
foreach(doc docs/mksfx.1 docs/sfxrun.1 cmake/debian/changelog)
    get_filename_component(name ${doc} NAME)
    add_custom_command(OUTPUT ${SFX_PACKAGE_DOCS}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SFX_PACKAGE_DOCS}
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${doc} > ${SFX_PACKAGE_DOCS}/${name}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/${doc} VERBATIM)
    list(APPEND SFX_GZIPPED ${SFX_PACKAGE_DOCS}/${name}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${SFX_GZIPPED})
install(FILES ${SFX_PACKAGE_DOCS}/mksfx.1.gz ${SFX_PACKAGE_DOCS}/sfxrun.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SFX_PACKAGE_DOCS}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quobix-sfx)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quobix-sfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quobix Self-Extractor developers <sfx@quobix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builder of self-extracting ZIP files for Windows")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mksfx attaches a ZIP archive made by any tool to a small Windows program (the
stub) and writes a finished self-extracting .exe: it checks that it is
intact, lets the user pick the destination and unzips every entry, with
passwords, spanned disks, unattended and installer modes. The package holds
the PE32 and PE32+ stubs, mksfx for Windows, and sfxrun, which runs a
finished file on Linux.")
# The programs are stripped; the stubs and mksfx.exe are installed as files
# and left as they are (their bytes are what finished files carry).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
