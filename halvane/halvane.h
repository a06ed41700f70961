#pragma once
// The library as a host program sees it, in one header: the entry points (InstallDrivers,
// ScheduleForWindowsInstall, SetTraceRedirection), the interfaces a host implements or is handed
// (directories, files and their entries, backup streams, driver storages and sources, drivers, the
// install callback), the directory objects over the host's own file system (posix_dir, and
// HostVolumeDir for a mounted Windows volume), the name conversion of that file system, the
// read-only hive walker and the INF-syntax parser.
//
// A host includes it as <halvane/halvane.h> (pkg-config's flags put the folder above it on the
// include path). The headers it brings in are installed beside it and may be included one by one.
#include "fileobj/backup_stream.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/file_identifier.h"
#include "fileobj/file_object.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "fileobj/request_block.h"
#include "fileobj/the_identifier.h"
#include "framework/collector.h"
#include "framework/endian.h"
#include "framework/error.h"
#include "framework/property_container.h"
#include "framework/string.h"
#include "framework/trace.h"
#include "framework/value_source.h"
#include "hwdetect/hw_id_rank.h"
#include "inf/driver_sources.h"
#include "inf/syntax/inf.h"
#include "install/driver.h"
#include "install/driver_storage.h"
#include "install/exports.h"
#include "install/install_drivers_callback.h"
#include "install/install_drivers_params.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/hive_types.h"
#include "registry/hive/hive_walker.h"
