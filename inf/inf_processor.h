#pragma once
// Drovan::InfProcessor: the driver-matching and install engine. Its creator registers INF filters,
// search locations, progress listeners and a missing-file callback, and then asks it, once or
// several times, to install drivers for a list of devices.
//
// The engine owns none of the objects whose pointers it is given: filters, location options,
// listeners and the callback must outlive their registration. Directories handed to AddLocation
// are only borrowed for the call; the engine keeps its own handle on each location.
#include <cstdint>
#include <list>
#include <memory>

#include "framework/error.h"
#include "hwdetect/hw_id_rank.h"
#include "hwdetect/target_platform.h"

class ri_dir;
class rio_dir;

namespace Drovan {

class CustomInstall;
class InfFilter;
class LocationCallback;
class LocationInfo;
class OperationsProgress;

// The operations keep this order; the driver-installation code calls them through the table.
class InfProcessor {
 public:
  virtual ~InfProcessor();

  // Adds a filter that judges every INF file while it is parsed; a filter added twice is held once,
  // a null one not at all.
  virtual void AddFilter(const InfFilter* filter) = 0;
  // Removes the filter when it is held.
  virtual void RemoveFilter(const InfFilter* filter) = 0;
  // Adds `directory` as a search location after those already held, with `options` (null: neither
  // forcing nor recursive). A directory that names a held location is only traced, and true is
  // returned without storing the new options. False for null and when the engine cannot open its
  // own handle on the directory.
  virtual bool AddLocation(ri_dir* directory, const LocationInfo* options) = 0;
  // Removes the first held location that names the same directory as `directory` (which need not be
  // the object that was added). False for null and when no such location is held.
  virtual bool RemoveLocation(ri_dir* directory) = 0;
  // Subscribes a listener; false for null and for a listener already subscribed.
  virtual bool AddProgressListener(OperationsProgress* listener) = 0;
  virtual void RemoveProgressListener(OperationsProgress* listener) = 0;
  // Sets the callback handed to every file copy of an install (null clears it).
  virtual void SetLocationCallback(LocationCallback* callback) = 0;
  // One run over `devices`: searches the locations (and the offline Windows' INF directory when
  // `search_windows_inf`), matches every accepted INF against every device and installs the best
  // candidate of each device. Empty on success.
  virtual Common::Error InstallDrivers(const std::list<HwIdRank>& devices, rio_dir* root,
                                       const char16_t* windows_dir_name, bool search_windows_inf,
                                       CustomInstall* custom) = 0;
};

}  // namespace Drovan

// A new engine for the target platform; owned by the caller.
std::unique_ptr<Drovan::InfProcessor> CreateInfProcessor(Platform platform);
