#pragma once
// The install of one candidate section into the offline Windows: its files, the INF and its
// catalog, the one section it needs of another INF, its AddReg sections, its services and the
// critical device database entries of the device.
#include "framework/error.h"
#include "framework/event_notifier.h"
#include "inf/driver_matching.h"
#include "inf/engine_callbacks.h"

class InfCache;
class WinSources;
class WindowsRegistry;
class ri_dir;
namespace Drovan {
class CabSource;
class DriverSources;
}  // namespace Drovan

// The section installs of one run. Everything given is borrowed and must outlive the object:
// `target` the system installed into, `callback` (may be null) handed to every file copy,
// `cabinets` the run's CAB source, `progress` told each step.
class SectionInstall {
 public:
  SectionInstall(const TargetSystem& target, Drovan::LocationCallback* callback,
                 Drovan::CabSource& cabinets,
                 Utils::EventNotifier<Drovan::OperationsProgress>& progress);

  // The install of the candidate of `rank`: files, INF and catalog, the needed section of another
  // INF, AddReg, services and the critical device database; a dependent install stops after
  // AddReg. Empty on success.
  [[nodiscard]] Common::Error Install(const SearchContext& context, int rank, WinSources& sources,
                                      WindowsRegistry& registry, InfCache* cache, bool dependent);

 private:
  // The steps of Install after AddReg for a device's own section: its services (the associated
  // service's name in `service`, empty for none), then the critical device database entry under
  // the ID that the candidate of `rank` matched.
  [[nodiscard]] Common::Error InstallServicesAndDatabase(const SearchContext& context, int rank,
                                                         const Section& section,
                                                         WinSources& sources,
                                                         WindowsRegistry& registry,
                                                         WString& service);
  [[nodiscard]] Common::Error InstallNeededSection(const SearchContext& context,
                                                   const Section& section, WinSources& sources,
                                                   WindowsRegistry& registry, InfCache* cache,
                                                   bool dependent);
  void ReportOperation(const char16_t* step);

  const TargetSystem& target_;
  Drovan::LocationCallback* callback_;
  Drovan::CabSource& cabinets_;
  Utils::EventNotifier<Drovan::OperationsProgress>& progress_;
};

// Copies the INF and its catalog of `files` from `folder` into the offline Windows' INF directory
// and its catalog directory, unless the folder is the INF directory itself. An INF or catalog name
// that is not one plain file name fails the install with 0x1d019a before anything is copied; a
// copy whose source side fails is traced and skipped; a target that cannot be written throws.
[[nodiscard]] Common::Error CopyInfAndCatalog(ri_dir* folder, WinSources& sources,
                                              Drovan::DriverSources& files);
