# The host program's command line is parsed by a library of its own; its console callback is tested
# in process, over the static library; the program itself is run by the command-line test.
target_sources(tools_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/console_host.cpp
               ${PROJECT_SOURCE_DIR}/tools/folder_storage.cpp)
target_link_libraries(tools_tests PRIVATE halvane_host_options)
add_dependencies(tools_tests halvane_host)
