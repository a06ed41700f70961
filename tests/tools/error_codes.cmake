# The generator of the error-code header and the location-tag check, each on a planted fault that
# it must refuse (the build runs both over the real table and sources).
add_test(NAME tools_error_codes_planted
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/error_codes_planted.sh
                 ${PROJECT_SOURCE_DIR}/cmake/make_error_codes.py ${CMAKE_CXX_COMPILER})
add_test(NAME tools_location_tags_planted
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/location_tags_planted.sh
                 ${PROJECT_SOURCE_DIR}/cmake/check_tags.py)
