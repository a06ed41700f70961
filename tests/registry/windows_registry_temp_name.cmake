# Opens the offline Windows through the host-style volume directory.
target_link_libraries(registry_windows_registry_temp_name_test PRIVATE halvane_host_volume)
