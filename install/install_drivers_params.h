#pragma once
// Drovan::InstallDriversParams: the parameter block of InstallDrivers, a plain structure that the
// host fills and owns. The library only reads it, and only during the call. Its layout is part of
// the contract with the host's code.
#include <list>

#include "framework/auto_ref.h"
#include "hwdetect/hw_id_rank.h"
#include "install/driver.h"
#include "install/driver_storage.h"

namespace Drovan {

class InstallDriversCallback;

struct InstallDriversParams {
  // Null: no progress, no cancellation, no folder, file or connection requests.
  InstallDriversCallback* callback = nullptr;
  // The explicit drivers chosen by the host; may be empty.
  Processor::AutoRef<DriverList> drivers;
  // Storages searched as locations, in this order.
  DriverStorageList storages;
  // The devices to serve; empty makes the library detect them.
  std::list<HwIdRank> devices;
};

#if defined(__i386__)
static_assert(sizeof(InstallDriversParams) == 4 + 4 + 12 + 12, "callback, drivers, two lists");
#endif

}  // namespace Drovan
