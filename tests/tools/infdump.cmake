# The infdump test runs the tool of the same build.
add_dependencies(tools_tests infdump)
