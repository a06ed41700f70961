#pragma once
// The work of the export ScheduleForWindowsInstall: staging drivers for the offline Windows to
// install at its next start.
#include <list>

#include "framework/string.h"
#include "hwdetect/hw_id_rank.h"

class rio_dir;

namespace Drovan {
class DriverStorageList;
class InstallDriversCallback;
}  // namespace Drovan

// Returns on success; every failure is a thrown Common::Error. `callback` and `devices` may be null.
void ScheduleForWindowsInstallImpl(Drovan::PciDeviceClass cls, rio_dir* root,
                                   const Processor::String& windowsDir,
                                   const Drovan::DriverStorageList& storages,
                                   Drovan::InstallDriversCallback* callback,
                                   const std::list<Drovan::HwIdRank>* devices);
