# The host links the shared library: the file-object interfaces must be visible in it.
add_test(NAME fileobj_interface_exports
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_interface_exports.py $<TARGET_FILE:halvane>)
