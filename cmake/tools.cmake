# The host-side layer in tools/, above every layer of the library.
#
# The host-style volume directory that tests and host tools use. It builds on the library's
# internal POSIX directory, so it links the library's static form.
add_library(halvane_host_volume STATIC ${PROJECT_SOURCE_DIR}/tools/host_volume_dir.cpp)
target_link_libraries(halvane_host_volume PUBLIC halvane_testlib)

# hivedump HIVE: the read-only .reg listing of a hive that the registry tests and benchmarks compare
# with independent readers. It uses the library's internals, so it links the static library.
add_executable(hivedump ${PROJECT_SOURCE_DIR}/tools/hivedump.cpp)
target_link_libraries(hivedump PRIVATE halvane_testlib)

# infdump FILE [--hash-comments]: the listing of how the parser reads an INF-syntax file, the INF
# counterpart of hivedump. It links the static library like hivedump.
add_executable(infdump ${PROJECT_SOURCE_DIR}/tools/infdump.cpp)
target_link_libraries(infdump PRIVATE halvane_testlib)

# halvane: the command-line host. It is built like any host program, on the library's exports and
# host-visible classes through libhalvane.so, never on its internals.
add_library(halvane_host_options STATIC ${PROJECT_SOURCE_DIR}/tools/halvane_options.cpp)
target_include_directories(halvane_host_options PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(halvane_host ${PROJECT_SOURCE_DIR}/tools/halvane.cpp
               ${PROJECT_SOURCE_DIR}/tools/console_host.cpp
               ${PROJECT_SOURCE_DIR}/tools/folder_storage.cpp
               ${PROJECT_SOURCE_DIR}/tools/host_volume_dir.cpp)
target_include_directories(halvane_host PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(halvane_host PRIVATE halvane_host_options halvane ICU::uc)
set_target_properties(halvane_host PROPERTIES OUTPUT_NAME halvane
                      BUILD_RPATH "$ORIGIN/../lib" SKIP_BUILD_RPATH OFF)
