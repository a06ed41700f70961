# The host program's command line is parsed by a library of its own.
target_link_libraries(tools_halvane_options_test PRIVATE halvane_host_options)
