# The directory map's tests reach their fixture Windows through the host-style volume directory.
target_link_libraries(inf_win_sources_test PRIVATE halvane_host_volume)
