# The view's tests open the offline Windows through the host-style volume directory.
target_link_libraries(registry_tests PRIVATE halvane_host_volume)
