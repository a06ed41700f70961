# No layer includes a header of a higher one: over the source tree, and on a planted upward
# include, which the check must refuse.
add_test(NAME tools_layering
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/layering.py
                 ${PROJECT_SOURCE_DIR})
add_test(NAME tools_layering_planted
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/layering_planted.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/tools/layering.py)
