#pragma once
// The engine behind Drovan::InfProcessor: its registrations, the parser filter through which the
// registered INF filters judge each INF file, and the matching of INF files against devices.
//
// Matching. Every accepted INF is offered to every device of a run (MatchInf). A model line that
// names one of the device's IDs gives a candidate of rank
//
//   rank = n * level + k + (n when the ID stands in a compatible-ID field, else 0)
//
// with n the number of the device's IDs, level the decoration level of the models section (0 for a
// section decorated with platform, major and minor version, 1 with platform and major, 2 with the
// platform alone, 3 undecorated), and k the index of the device ID (0 = most specific). Lower is
// better. A rank already held is taken over by a candidate of a forcing location from one of a
// non-forcing location, and otherwise only by a newer DriverVer. Candidates are tried in the
// order of OrderCandidates: those of forcing locations first, each group by ascending rank.
//
// The run (InstallDrivers) owns the search contexts, the kept INF files and the directory handles
// that the contexts name.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/event_notifier.h"
#include "framework/string.h"
#include "inf/engine_callbacks.h"
#include "inf/inf_processor.h"
#include "inf/syntax/inf.h"

namespace Drovan {
class CabSource;
class DriverSources;
}  // namespace Drovan
class InfCache;
class SearchDirGuard;
class WinSources;
class WindowsRegistry;
class i_dir;

// The system that the engine installs into.
struct TargetSystem {
  uint32_t platform;  // a Platform value; fixed at construction
  uint32_t major;     // the offline Windows' version, read by each run; 0 until then
  uint32_t minor;
  std::string decoration_pattern;  // the platform's INF decoration, for the construction trace
};

class InfProcessorImpl : public Drovan::InfProcessor,
                         public Utils::EventNotifier<Drovan::OperationsProgress> {
 public:
  // What a run found for one device.
  struct SearchContext {
    // What a candidate keeps besides its section: its display names, and the position in the
    // device's IDs of the ID its model line named (the ID that gave it its rank; the critical
    // device database entry is keyed on it).
    struct DriverTextDescription {
      WString manufacturer;
      WString model;
      size_t matched_id = 0;
    };

    // For every INF that gave this device a candidate: the directory holding the INF file and the
    // file's name. Filled by the run after a successful match, so while an INF is matched its own
    // earlier candidates have no entry yet.
    std::map<Inf*, ri_dir*> inf_directories;
    std::map<Inf*, WString> inf_names;
    // The device this context serves.
    std::list<Drovan::HwIdRank>::const_iterator device;
    // Install section and its description per rank; both maps hold the same ranks.
    std::map<int, const Section*> candidates;
    std::map<int, DriverTextDescription> descriptions;
  };

  // Modes of SelectDecoratedSection.
  enum SectionMode : uint32_t {
    kInstallSection = 0,  // install sections; falls back to the undecorated one only when the
                          // INF has no NT-decorated form of it
    kModels64 = 1,        // models sections on the 64-bit platforms; decoration required
    kModelsX86 = 2,       // models sections on x86; the undecorated form is accepted
  };

  explicit InfProcessorImpl(Platform platform);
  ~InfProcessorImpl() override;
  InfProcessorImpl(const InfProcessorImpl&) = delete;
  InfProcessorImpl& operator=(const InfProcessorImpl&) = delete;

  void AddFilter(const Drovan::InfFilter* filter) override;
  void RemoveFilter(const Drovan::InfFilter* filter) override;
  bool AddLocation(ri_dir* directory, const Drovan::LocationInfo* options) override;
  bool RemoveLocation(ri_dir* directory) override;
  bool AddProgressListener(Drovan::OperationsProgress* listener) override;
  void RemoveProgressListener(Drovan::OperationsProgress* listener) override;
  void SetLocationCallback(Drovan::LocationCallback* callback) override;
  Common::Error InstallDrivers(const std::list<Drovan::HwIdRank>& devices, rio_dir* root,
                               const char16_t* windows_dir_name, bool search_windows_inf,
                               Drovan::CustomInstall* custom) override;

  // Whether `directory` is, or lies inside, a location whose options say it is forcing. Only
  // locations added with options count.
  bool IsForcingLocation(ri_dir* directory);

  // Offers `inf` to the context's device and records its candidates there. `forcing` tells whether
  // the location being searched is forcing. True when this call recorded at least one candidate.
  bool MatchInf(Inf* inf, SearchContext& context, bool forcing);

  // The section that fits the target platform and version among `base` and its decorated forms,
  // with its level in *level; null when none fits (*level is then left alone).
  const Section* SelectDecoratedSection(Inf* inf, const char16_t* base, uint32_t* level,
                                        uint32_t mode);

  // Whether the INF has the install section `name` in its undecorated, ".nt" or platform-decorated
  // form (on platform 0 only the undecorated one). False for an empty name.
  static bool HasInstallSection(Inf* inf, const char16_t* name, uint32_t platform);

  // 1 when a's DriverVer is newer than b's, -1 when it is older, 0 when neither can be told. A
  // missing [Version] or DriverVer counts as older than anything; a date that does not parse as
  // newer than any that does.
  static int CompareDriverVer(Inf* a, Inf* b);

  // Appends the context's candidate ranks in trial order: forcing locations first, each group in
  // ascending rank.
  void OrderCandidates(const SearchContext& context, std::list<int>& ranks);

  // The install run (install_run.cpp): the install phase over every context, the trial of one
  // device's candidates best first, the offline Windows' version from SOFTWARE, and the number of
  // INF files of a location for the progress arithmetic.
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
  [[nodiscard]] Common::Error ReadTargetOsVersion(WindowsRegistry* registry, TargetSystem& target);
  void CountInfFiles(ri_dir* directory, uint32_t& count, uint32_t depth);

  // The install of the candidate of `rank` (install_section.cpp): files, INF and catalog, the
  // needed section of another INF, AddReg, services and the critical device database; a dependent
  // install stops after AddReg. Empty on success.
  [[nodiscard]] Common::Error Install(const SearchContext& context, int rank, WinSources& sources,
                                      WindowsRegistry& registry, InfCache* cache, bool dependent);

  // The search locations in search order, each the engine's own handle.
  const std::list<ri_dir*>& Locations() const { return locations_; }

  // The target system; a run writes its version fields.
  TargetSystem& Target() { return target_; }
  const TargetSystem& Target() const { return target_; }

 private:
  // Whether the piece at `position` (0: the platform decoration, 1: major, 2: minor) of a section
  // name's decoration fits the target; notes NT decorations and the highest minor accepted.
  bool PieceFits(const WString& piece, size_t position, const char16_t* decoration,
                 bool accepts_plain_nt, uint32_t mode, bool& nt_decorated_seen,
                 uint32_t& highest_minor) const;
  // Matches one line of a models section of the given level; true when it recorded a candidate.
  bool MatchModelLine(Inf* inf, SearchContext& context, bool forcing, const SectionEntry& line,
                      uint32_t level, const SectionEntry& maker);
  // Whether a match of `inf` at `rank` may take that rank in the context: always when it is free;
  // from a holder of the other forcing kind only when this location is the forcing one; otherwise
  // only with a newer DriverVer.
  bool TakesRank(Inf* inf, const SearchContext& context, int rank, bool forcing);

  // Steps of the install run.
  bool SearchLocations(std::list<SearchContext>& contexts, std::set<Inf*>& kept,
                       SearchDirGuard& directories);
  std::unique_ptr<Inf> ReadInf(i_dir& holder, const WString& name, ParserFilter& filter);
  bool MatchContexts(Inf& inf, std::list<SearchContext>& contexts, ri_dir& location, i_dir& holder,
                     const WString& name, bool forcing, SearchDirGuard& directories);
  const Drovan::LocationInfo* FindOptions(ri_dir* directory) const;
  void CountInfFilesIn(i_dir* directory, uint32_t& count, uint32_t depth, bool recursive);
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

  std::set<const Drovan::InfFilter*> filters_;
  // In search order; every handle is the engine's own, except the offline Windows' INF directory
  // that a run puts at the front for its duration.
  std::list<ri_dir*> locations_;
  std::map<ri_dir*, const Drovan::LocationInfo*> location_options_;
  Drovan::LocationCallback* location_callback_;
  TargetSystem target_;
  // Made by the first section install of a run and replaced when a later run needs one.
  std::unique_ptr<Drovan::CabSource> cabinet_source_;
  // The run that made cabinet_source_ (a cabinet source borrows its run's directory map), and the
  // number of runs begun.
  uint64_t cabinet_source_run_ = 0;
  uint64_t run_serial_ = 0;

  friend class FilterInfByCLSID;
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
  explicit FilterInfByCLSID(const InfProcessorImpl& engine) : filters_(&engine.filters_) {}

  bool OnSection(Inf* inf, Section* section) override;

 private:
  const std::set<const Drovan::InfFilter*>* filters_;
};

// Reads a DriverVer date "month/day/year". Each piece must be a number as ParseUInt64 reads radix
// 10; its low 32 bits are stored. Fewer than three pieces leave the missing outputs unchanged; a
// fourth piece, a piece that is not a number, or a null or empty text give false. No range is
// checked.
bool ParseDriverVerDate(const char16_t* text, uint32_t& year, uint32_t& month, uint32_t& day);

// Reads a DriverVer version "a.b.c..." into `parts` (appended, each the low 32 bits of its number).
// An empty piece, a piece that is not a number, or a null or empty text give false.
bool ParseDriverVerVersion(const char16_t* text, std::list<int>& parts);
