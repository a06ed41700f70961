# hivedump HIVE: the read-only .reg listing of a hive that the registry tests and benchmarks compare
# with independent readers. It uses the library's internals, so it links the static library.
add_executable(hivedump ${PROJECT_SOURCE_DIR}/tools/hivedump.cpp)
target_link_libraries(hivedump PRIVATE halvane_testlib)
