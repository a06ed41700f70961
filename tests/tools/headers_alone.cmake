# Each header of the library compiles alone, with the flags of this configuration.
string(REPLACE " " ";" headers_alone_flags "${CMAKE_CXX_FLAGS}")
add_test(NAME tools_headers_alone
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/headers_alone.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR}/generated ${CMAKE_CXX_COMPILER} ${headers_alone_flags}
                 -I${MSPACK_INCLUDE_DIR})
