# The host-side layer in tools/, above every layer of the library.
#
# Every program here is built like any host program: on the library's exports and host-visible
# classes through libhalvane.so, never on its internals. tests/tools/install_tree.sh builds them
# again against an installed copy alone.
function(halvane_add_host_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE halvane ICU::uc)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN/../lib" SKIP_BUILD_RPATH OFF)
endfunction()

# hivedump HIVE: the read-only .reg listing of a hive that the registry tests and benchmarks compare
# with independent readers, through the hive walker.
halvane_add_host_program(hivedump ${PROJECT_SOURCE_DIR}/tools/hivedump.cpp)

# infdump FILE [--hash-comments]: the listing of how the parser reads an INF-syntax file, the INF
# counterpart of hivedump, through the parser's tree.
halvane_add_host_program(infdump ${PROJECT_SOURCE_DIR}/tools/infdump.cpp)

# halvane: the command-line host. Its command line is parsed by a library of its own, which the
# tools' tests link too.
add_library(halvane_host_options STATIC ${PROJECT_SOURCE_DIR}/tools/halvane_options.cpp)
target_include_directories(halvane_host_options PUBLIC ${PROJECT_SOURCE_DIR})

halvane_add_host_program(halvane_host ${PROJECT_SOURCE_DIR}/tools/halvane.cpp
                         ${PROJECT_SOURCE_DIR}/tools/console_host.cpp
                         ${PROJECT_SOURCE_DIR}/tools/folder_storage.cpp)
target_link_libraries(halvane_host PRIVATE halvane_host_options)
set_target_properties(halvane_host PROPERTIES OUTPUT_NAME halvane)
