#pragma once
// One run of the engine over a list of devices (InstallDrivers): the offline Windows is opened with
// a temporary SYSTEM copy and the directory map, the registry is cleaned, every location is
// searched and every INF matched, each device's candidates are tried best first, and SYSTEM is
// committed only when the install phase gave no error.
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "framework/error.h"
#include "framework/string.h"
#include "inf/driver_matching.h"
#include "inf/syntax/inf.h"

class InfCache;
class InfProcessorImpl;
class WinSources;
class WindowsRegistry;
class i_dir;
class ri_dir;
class rio_dir;
namespace Drovan {
class CabSource;
class CustomInstall;
class InfFilter;
}  // namespace Drovan

// Undoes a run's changes to the engine's location list and releases the directory handles the run
// opened, whatever way the run ends: first the owned handles are deleted, then each temporary
// location is taken out of the list again (its first element of equal pointer).
class SearchDirGuard {
 public:
  explicit SearchDirGuard(std::list<ri_dir*>* locations);
  ~SearchDirGuard();
  SearchDirGuard(const SearchDirGuard&) = delete;
  SearchDirGuard& operator=(const SearchDirGuard&) = delete;

  void AddTemporary(ri_dir* directory);
  void AddOwned(i_dir* directory);

 private:
  std::list<ri_dir*>* locations_;
  std::vector<ri_dir*> temporary_;
  std::vector<i_dir*> owned_;
};

// The parser filter of a run: when the parser has read a [Version] section it asks the engine's
// filters, in set order, to judge the INF as parsed so far. The first filter that answers 0 accepts
// it; 0x1d0001 or 0x1d0198 rejects it at once; any other answer leaves the decision to the next
// filter. When every filter answered without a decision the INF is rejected; with none registered
// every INF is accepted. A file whose [Version] never comes is never judged.
class FilterInfByCLSID : public ParserFilter {
 public:
  explicit FilterInfByCLSID(const std::set<const Drovan::InfFilter*>* filters)
      : filters_(filters) {}
  explicit FilterInfByCLSID(const InfProcessorImpl& engine);

  bool OnSection(Inf* inf, Section* section) override;

 private:
  const std::set<const Drovan::InfFilter*>* filters_;
};

// One InstallDrivers call of `engine`, whose registrations and target it uses; the run owns the
// search contexts, the kept INF files, the directory handles that the contexts name and the CAB
// source of its section installs.
class InstallRun {
 public:
  explicit InstallRun(InfProcessorImpl& engine);
  ~InstallRun();
  InstallRun(const InstallRun&) = delete;
  InstallRun& operator=(const InstallRun&) = delete;

  [[nodiscard]] Common::Error Run(const std::list<Drovan::HwIdRank>& devices, rio_dir* root,
                                  const char16_t* windows_dir_name, bool search_windows_inf,
                                  Drovan::CustomInstall* custom);

 private:
  bool SearchLocations(std::list<SearchContext>& contexts, std::set<Inf*>& kept,
                       SearchDirGuard& directories);
  bool MatchContexts(Inf& inf, std::list<SearchContext>& contexts, ri_dir& location, i_dir& holder,
                     const WString& name, bool forcing, SearchDirGuard& directories);
  const Drovan::LocationInfo* FindOptions(ri_dir* directory) const;
  // The number of INF files of a location, for the progress arithmetic.
  void CountInfFiles(ri_dir* directory, uint32_t& count, uint32_t depth);
  // The install phase over every context, and the trial of one device's candidates best first.
  [[nodiscard]] Common::Error InstallAll(const std::list<SearchContext>& contexts,
                                         WinSources& sources, WindowsRegistry& registry,
                                         uint32_t position, uint32_t step,
                                         Drovan::CustomInstall* custom);
  [[nodiscard]] Common::Error TryInstall(const SearchContext& context, WinSources* sources,
                                         WindowsRegistry* registry, InfCache* cache,
                                         Drovan::CustomInstall* custom);
  // One candidate of TryInstall, through the custom install or the engine's own. A content error
  // of the candidate's INF (0x1d019a), returned or thrown, fails this candidate alone: a thrown one
  // is traced and returned, so the next candidate is tried; any other thrown error ends the run.
  [[nodiscard]] Common::Error TryCandidate(const SearchContext& context, int rank,
                                           WinSources* sources, WindowsRegistry* registry,
                                           InfCache* cache, Drovan::CustomInstall* custom);

  InfProcessorImpl& engine_;
  // Made by the run's first section install; it borrows the run's directory map and is used only
  // while Run runs.
  std::unique_ptr<Drovan::CabSource> cabinets_;
};
