# fuzz_run: one whole extraction run over an arbitrary archive (fuzz_run.cpp),
# and make_run_seeds, which writes its seed corpus. Included from
# tests/fuzz/CMakeLists.txt; the fuzzer itself needs clang.
#
#   make_run_seeds SEEDS ../shared/corpus
#   fuzz_run -max_total_time=1800 -max_len=65536 -timeout=20 SEEDS
set(RUN_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/../..)
find_package(ZLIB REQUIRED)

add_executable(make_run_seeds ${CMAKE_CURRENT_LIST_DIR}/make_run_seeds.cpp
    ${RUN_FUZZ_ROOT}/tests/unit/support/zip_builder.cpp)
target_include_directories(make_run_seeds PRIVATE ${RUN_FUZZ_ROOT}/tests/unit)
target_link_libraries(make_run_seeds PRIVATE ZLIB::ZLIB)
target_compile_options(make_run_seeds PRIVATE ${WARNINGS})

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The whole system is compiled in here, instrumented for coverage.
    set(RUN_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    add_executable(fuzz_run ${CMAKE_CURRENT_LIST_DIR}/fuzz_run.cpp
        ${RUN_FUZZ_ROOT}/tests/unit/support/system_state.cpp
        ${SYSTEM_SOURCES}
        ${POSIX_PLATFORM_SOURCES}
        ${RUN_FUZZ_ROOT}/src/ui/console/console_ui.cpp)
    target_include_directories(fuzz_run PRIVATE ${RUN_FUZZ_ROOT}/src ${RUN_FUZZ_ROOT}/tests/unit)
    target_compile_options(fuzz_run PRIVATE ${RUN_FUZZ_FLAGS} ${WARNINGS})
    target_link_options(fuzz_run PRIVATE ${RUN_FUZZ_FLAGS})
    add_dependencies(fuzz_run packed_resources)
endif()
