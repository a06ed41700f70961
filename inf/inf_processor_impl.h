#pragma once
// The engine behind Drovan::InfProcessor: its registrations (filters, locations with their options,
// the location callback, progress listeners) and the target system. Matching lives in
// driver_matching.h, a run of InstallDrivers in install_run.h, the install of one candidate in
// install_section.h.
#include <list>
#include <set>

#include "framework/event_notifier.h"
#include "inf/driver_matching.h"
#include "inf/engine_callbacks.h"
#include "inf/inf_processor.h"

class InstallRun;
class FilterInfByCLSID;

class InfProcessorImpl : public Drovan::InfProcessor,
                         public Utils::EventNotifier<Drovan::OperationsProgress> {
 public:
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

  // MatchInf and OrderCandidates of driver_matching.h for this engine's target and locations.
  bool MatchInf(Inf* inf, SearchContext& context, bool forcing);
  void OrderCandidates(const SearchContext& context, std::list<int>& ranks);

  // The search locations in search order, each the engine's own handle.
  const std::list<ri_dir*>& Locations() const { return locations_; }

  // The target system; a run writes its version fields.
  TargetSystem& Target() { return target_; }
  const TargetSystem& Target() const { return target_; }

 private:
  std::set<const Drovan::InfFilter*> filters_;
  // In search order; every handle is the engine's own, except the offline Windows' INF directory
  // that a run puts at the front for its duration.
  std::list<ri_dir*> locations_;
  LocationOptions location_options_;
  Drovan::LocationCallback* location_callback_;
  TargetSystem target_;

  // A run works on the registrations and the target; the parser filter judges by the filters.
  friend class InstallRun;
  friend class FilterInfByCLSID;
};
