# The registry tests run the hivedump tool of the same build.
foreach(t registry_hive_test registry_corpus_test registry_oracle_test registry_hivedump_test)
  if(TARGET ${t})
    add_dependencies(${t} hivedump)
  endif()
endforeach()
