# The CAB tests reach their fixture Windows through the host-style volume directory.
target_link_libraries(inf_cab_source_test PRIVATE halvane_host_volume)
