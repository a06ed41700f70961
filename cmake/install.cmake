# cmake --install: what a host program is built against. The host-visible headers (every header
# that declares an exported class or function, the headers they include, and the little-endian
# reads that a hive's value data needs) go to include/halvane/ in their folders, the library and
# the resource-library stand-in beside each other in lib/ (libhalvane.so finds libresource.so
# through its $ORIGIN RUNPATH), and lib/pkgconfig/halvane.pc says how to compile and link against
# them. A host includes them all through one header, halvane/halvane.h, which is installed as
# include/halvane/halvane.h: with include/ on its include path the host names it as
# <halvane/halvane.h>, as a program built inside this tree does. tests/tools/install_tree.sh
# checks that the list below is complete and that halvane.h brings in all of it.
set(HALVANE_HOST_HEADERS
  fileobj/backup_stream.h fileobj/dir.h fileobj/dir_entry.h fileobj/file.h fileobj/file_error.h
  fileobj/file_identifier.h fileobj/file_object.h fileobj/host_volume_dir.h
  fileobj/name_conversion.h fileobj/posix_dir.h fileobj/request_block.h fileobj/the_identifier.h
  framework/atomic.h framework/auto_ref.h framework/collector.h framework/endian.h
  framework/error.h framework/export.h framework/meta_class.h framework/mutex.h
  framework/property_container.h framework/ref_object.h framework/string.h framework/trace.h
  framework/value_source.h framework/variant.h
  registry/hive/hive_file.h registry/hive/hive_types.h registry/hive/hive_walker.h
  hwdetect/hw_id_rank.h
  inf/driver_sources.h inf/syntax/inf.h
  install/driver.h install/driver_storage.h install/exports.h install/install_drivers_callback.h
  install/install_drivers_params.h)

foreach(header IN LISTS HALVANE_HOST_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION include/halvane/${folder})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/halvane/halvane.h DESTINATION include/halvane)
# The catalog indices that fileobj/file_error.h names.
install(FILES ${PROJECT_BINARY_DIR}/generated/message_ids.h DESTINATION include/halvane)
install(TARGETS halvane resource LIBRARY DESTINATION lib)

# The flags a host needs besides the include folder: the large-file offsets every object of the
# library is built with, and ICU, whose string class the interfaces derive from.
configure_file(${PROJECT_SOURCE_DIR}/cmake/halvane.pc.in ${PROJECT_BINARY_DIR}/halvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/halvane.pc DESTINATION lib/pkgconfig)
