# infdump FILE [--hash-comments]: the listing of how the parser reads an INF-syntax file, the INF
# counterpart of hivedump. It links the static library like hivedump.
add_executable(infdump ${PROJECT_SOURCE_DIR}/tools/infdump.cpp)
target_link_libraries(infdump PRIVATE halvane_testlib)
