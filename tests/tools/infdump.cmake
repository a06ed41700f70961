# The infdump test runs the tool of the same build.
add_dependencies(tools_infdump_test infdump)
