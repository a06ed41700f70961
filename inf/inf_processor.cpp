/*
 * Keeps the registrations of an install engine and passes the actual work on: InstallDrivers goes
 * to an InstallRun built on the engine, and matching and ordering go to free functions that
 * receive the target system and the location options. Locations are held as handles the engine
 * opens itself and must release, while filters, options and the callback are stored as plain
 * borrowed pointers. The options map is keyed by those own handles, so the location list and the
 * map have to change together.
 */
#include "inf/inf_processor.h"

#include "error_codes.h"
#include "fileobj/dir.h"
#include "fileobj/file_error.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/inf_processor_impl.h"
#include "inf/install_run.h"

namespace {

// Compare's answer for the same directory.
constexpr uint32_t kSameDirectory = 0;

const char* DecorationPattern(uint32_t platform) {
  switch (platform) {
    case PlatformX86:
      return "[.NT[x86]]";
    case PlatformIa64:
      // One closing bracket: the pattern has always read so.
      return "[.NT[ia64]";
    case PlatformX64:
      return "[.NT[amd64]]";
    default:
      return "";
  }
}

// Replaces a null path with an empty string, so the trace call gets a valid text argument.
const char16_t* PathOf(ri_dir* directory) {
  const char16_t* path = directory->GetPath();
  return path != nullptr ? path : u"";
}

// The engine's own handle on `directory`, or null.
ri_dir* OpenOwnHandle(ri_dir* directory) {
  i_dir* handle = OpenSelf(directory);
  if (handle == nullptr) return nullptr;
  ri_dir* readable = dynamic_cast<ri_dir*>(handle);
  // The new handle is already open here, so it would leak if it were dropped without a release.
  if (readable == nullptr) ReleaseDir(handle);
  return readable;
}

}  // namespace

Drovan::InfProcessor::~InfProcessor() = default;

std::unique_ptr<Drovan::InfProcessor> CreateInfProcessor(Platform platform) {
  return std::make_unique<InfProcessorImpl>(platform);
}

InfProcessorImpl::InfProcessorImpl(Platform platform)
    : location_callback_(nullptr),
      target_{static_cast<uint32_t>(platform), 0, 0, DecorationPattern(platform)} {
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Selected platform {0}",
              target_.decoration_pattern.c_str());
}

InfProcessorImpl::~InfProcessorImpl() {
  LogMessage0(Common::EventLevelDebug, kTraceModule, 0, 0, u"Clear cached search directories.");
  // Only the handles are released; the option objects in the map belong to the caller.
  for (ri_dir* location : locations_) ReleaseDir(location);
  LogMessage0(Common::EventLevelDebug, kTraceModule, 0, 0, u"Delete inf processor.");
}

// A null filter is not stored: the parser filter would call it for every INF.
void InfProcessorImpl::AddFilter(const Drovan::InfFilter* filter) {
  if (filter != nullptr) filters_.insert(filter);
}

void InfProcessorImpl::RemoveFilter(const Drovan::InfFilter* filter) { filters_.erase(filter); }

bool InfProcessorImpl::AddLocation(ri_dir* directory, const Drovan::LocationInfo* options) {
  if (directory == nullptr) return false;
  for (ri_dir* held : locations_) {
    // Compares directories rather than pointers, because the held handles are the engine's own and
    // differ from the caller's object even for the same directory.
    if (held->Compare(directory) != kSameDirectory) continue;
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
                u"Install: Such a location '{0}' allready added", PathOf(directory));
    return true;
  }
  ri_dir* handle = OpenOwnHandle(directory);
  if (handle == nullptr) return false;
  locations_.push_back(handle);
  // Without options no entry is made, so the map can hold fewer locations than the list.
  if (options != nullptr) location_options_[handle] = options;
  return true;
}

bool InfProcessorImpl::RemoveLocation(ri_dir* directory) {
  if (directory == nullptr) return false;
  for (auto it = locations_.begin(); it != locations_.end(); ++it) {
    ri_dir* held = *it;
    if (held->Compare(directory) != kSameDirectory) continue;
    // The entry goes before the handle is released, so no key is left that a later handle at the
    // same address could match.
    location_options_.erase(held);
    locations_.erase(it);
    ReleaseDir(held);
    return true;
  }
  return false;
}

bool InfProcessorImpl::AddProgressListener(Drovan::OperationsProgress* listener) {
  return Subscribe(listener);
}

void InfProcessorImpl::RemoveProgressListener(Drovan::OperationsProgress* listener) {
  Unsubscribe(listener);
}

void InfProcessorImpl::SetLocationCallback(Drovan::LocationCallback* callback) {
  location_callback_ = callback;
}

Common::Error InfProcessorImpl::InstallDrivers(const std::list<Drovan::HwIdRank>& devices,
                                               rio_dir* root, const char16_t* windows_dir_name,
                                               bool search_windows_inf,
                                               Drovan::CustomInstall* custom) {
  // The temporary InstallRun ends with this statement, so each call starts a new one while the
  // registrations stay in the engine.
  return InstallRun(*this).Run(devices, root, windows_dir_name, search_windows_inf, custom);
}

bool InfProcessorImpl::IsForcingLocation(ri_dir* directory) {
  // The leading :: is needed: the member of the same name would otherwise hide the free function.
  return ::IsForcingLocation(location_options_, directory);
}

bool InfProcessorImpl::MatchInf(Inf* inf, SearchContext& context, bool forcing) {
  return ::MatchInf(inf, context, forcing, target_, location_options_);
}

void InfProcessorImpl::OrderCandidates(const SearchContext& context, std::list<int>& ranks) {
  ::OrderCandidates(context, location_options_, ranks);
}
