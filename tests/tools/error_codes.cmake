# The generator of the error-code header, on planted faults that it must refuse (the build runs it
# over the real table).
add_test(NAME tools_error_codes_planted
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/error_codes_planted.sh
                 ${PROJECT_SOURCE_DIR}/cmake/make_error_codes.py ${CMAKE_CXX_COMPILER})
