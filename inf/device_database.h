#pragma once
// Drovan::DeviceDatabase: the optional device database, the file "hwdb.txt" in the library's own
// folder, written in INF syntax. Its rules adjust the device list and the clean-up:
//
//   [hwmap]    ID = new ID        a device carrying ID brings a device whose only ID is new ID
//   [hw]       [key =] ID         a device whose only ID is ID is added
//   [hal]      ID, ID, ...        the first line's IDs, in order, are the replacement HAL device
//   [stopsvc]  [key =] service    the boot start of the offline Windows' service is disabled
//
// Section names are compared ignoring case; other sections are ignored. Every operation appends
// to its output list and never clears it. A database is opened afresh by each user.
#include <list>
#include <memory>
#include <string>

#include "hwdetect/hw_id_rank.h"

namespace Drovan {

class DeviceDatabase {
 public:
  virtual ~DeviceDatabase();
  // For each device of `devices`, in order, its first ID that a [hwmap] key names (the first such
  // line) brings one device whose only ID is that line's field 0, unless this call added that ID
  // already; the device's later IDs are then tried.
  virtual void MapHardwareIds(const std::list<HwIdRank>& devices, std::list<HwIdRank>& added) = 0;
  // One device per distinct field 0 of the [hw] lines (distinct ignoring case; the first spelling
  // is kept).
  virtual void AddDevices(std::list<HwIdRank>& added) = 0;
  // One device holding all fields of the first [hal] line, when that line has any.
  virtual void ReplaceHal(std::list<HwIdRank>& added) = 0;
  // Field 0 of every [stopsvc] line, in order.
  virtual void GetStopServices(std::list<std::u16string>& services) = 0;
};

// The database of the library folder (the system locations' library_dir, or the folder of the
// library file when that is null); empty when the folder or the file cannot be opened. A file that
// does not parse is traced and gives a database without rules.
std::unique_ptr<DeviceDatabase> OpenDeviceDatabase();

}  // namespace Drovan
