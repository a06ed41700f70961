# The installed copy, and host programs and the tools built against it alone, with this
# configuration's flags (the sanitizers too, since the library carries them in that build).
string(REPLACE " " ";" install_tree_flags "${CMAKE_CXX_FLAGS}")
if(HALVANE_SANITIZE)
  list(APPEND install_tree_flags -fsanitize=address,undefined)
endif()
add_test(NAME tools_install_tree
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/install_tree.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR}
                 /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig
                 ${CMAKE_CXX_COMPILER} ${install_tree_flags})
set_tests_properties(tools_install_tree PROPERTIES TIMEOUT 300)
