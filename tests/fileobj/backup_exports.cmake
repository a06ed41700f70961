# The sender of a backup or restore request implements the stream interfaces: their tables must be
# visible in the shared library, the backup code itself not.
add_test(NAME fileobj_backup_exports
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_backup_exports.py $<TARGET_FILE:halvane>)
