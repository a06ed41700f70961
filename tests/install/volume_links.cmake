# The link tests open the offline Windows through the host-style volume directory.
target_link_libraries(install_volume_links_test PRIVATE halvane_host_volume)
