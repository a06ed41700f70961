# The install actions' tests reach their fixture Windows through the host-style volume directory.
foreach(test IN ITEMS inf_add_reg_test inf_service_install_test inf_file_copy_op_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE halvane_host_volume)
  endif()
endforeach()
