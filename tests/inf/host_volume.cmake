# The engine's tests and benchmarks that open a fixture Windows do it through the host-style volume
# directory.
foreach(target IN ITEMS inf_add_reg_test inf_cab_source_test inf_cleanup_test inf_file_copy_op_test
                        inf_install_hostile_test inf_install_run_test inf_install_section_test
                        inf_service_install_test inf_win_sources_test inf_install_run_bench)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE halvane_host_volume)
  endif()
endforeach()
