#include "inf/inf_processor.h"

#include "fileobj/dir.h"
#include "fileobj/file_error.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/cab_source.h"
#include "inf/engine_codes.h"
#include "inf/inf_processor_impl.h"

namespace {

// Compare's answers.
constexpr uint32_t kSameDirectory = 0;
constexpr uint32_t kInsideDirectory = 1;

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

const char16_t* PathOf(ri_dir* directory) {
  const char16_t* path = directory->GetPath();
  return path != nullptr ? path : u"";
}

// The engine's own handle on `directory`, or null.
ri_dir* OpenOwnHandle(ri_dir* directory) {
  i_dir* handle = OpenSelf(directory);
  if (handle == nullptr) return nullptr;
  ri_dir* readable = dynamic_cast<ri_dir*>(handle);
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
    if (held->Compare(directory) != kSameDirectory) continue;
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
                u"Install: Such a location '{0}' allready added", PathOf(directory));
    return true;
  }
  ri_dir* handle = OpenOwnHandle(directory);
  if (handle == nullptr) return false;
  locations_.push_back(handle);
  if (options != nullptr) location_options_[handle] = options;
  return true;
}

bool InfProcessorImpl::RemoveLocation(ri_dir* directory) {
  if (directory == nullptr) return false;
  for (auto it = locations_.begin(); it != locations_.end(); ++it) {
    ri_dir* held = *it;
    if (held->Compare(directory) != kSameDirectory) continue;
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

bool InfProcessorImpl::IsForcingLocation(ri_dir* directory) {
  auto own = location_options_.find(directory);
  if (own != location_options_.end()) return own->second->IsForcing();
  for (const auto& [location, options] : location_options_) {
    if (location->Compare(directory) == kInsideDirectory) return options->IsForcing();
  }
  return false;
}

bool FilterInfByCLSID::OnSection(Inf* inf, Section* section) {
  if (string_casecmp<char16_t>(section->GetName(), u"version", -1) != 0) return true;
  for (const Drovan::InfFilter* filter : *filters_) {
    const uint32_t answer = filter->Check(inf);
    if (answer == ErrCancelled || answer == ErrInfRejected) return false;
    if (answer == 0) return true;
  }
  return filters_->empty();
}
