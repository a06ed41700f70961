#include "inf/service_install.h"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/outside_names.h"
#include "framework/message_catalog.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/add_reg.h"
#include "inf/engine_error.h"
#include "inf/section_lists.h"
#include "inf/syntax/inf.h"
#include "inf/win_sources.h"
#include "message_ids.h"
#include "registry/registry_key.h"
#include "registry/windows_registry.h"

using Processor::String;

namespace {

// AddService flags.
constexpr uint32_t kServiceAssociated = 0x2;
constexpr uint32_t kKeepDisplayName = 0x8;
constexpr uint32_t kKeepStart = 0x10;
constexpr uint32_t kKeepErrorControl = 0x20;
constexpr uint32_t kKeepGroup = 0x40;
constexpr uint32_t kKeepDependencies = 0x80;
constexpr uint32_t kKeepDescription = 0x100;

// Fields of an AddService line.
constexpr int32_t kFieldServiceName = 0;
constexpr int32_t kFieldFlags = 1;
constexpr int32_t kFieldInstallSection = 2;
constexpr int32_t kFieldEventLogSection = 3;
constexpr int32_t kFieldEventLog = 4;
constexpr int32_t kFieldEventSource = 5;

constexpr int64_t kTopLevel = -1;
constexpr int64_t kNeeded = 1;

// Needs lines may lead from INF to INF; a chain longer than this is taken for a loop.
constexpr int kMaxNeedsDepth = 16;

// The load order groups as the system lists them. Row 1 is stored cut short, so the group
// "Boot Bus Extender" matches no row.
constexpr const char16_t* kLoadOrderGroupTable[kLoadOrderGroupCount] = {
    u"System Reserved",
    u"Boot Bus Extende",
    u"System Bus Extender",
    u"SCSI miniport",
    u"Port",
    u"Primary Disk",
    u"SCSI Class",
    u"SCSI CDROM Class",
    u"FSFilter Infrastructure",
    u"FSFilter System",
    u"FSFilter Bottom",
    u"FSFilter Copy Protection",
    u"FSFilter Security Enhancer",
    u"FSFilter Open File",
    u"FSFilter Physical Quota Management",
    u"FSFilter Encryption",
    u"FSFilter Compression",
    u"FSFilter HSM",
    u"FSFilter Cluster File System",
    u"FSFilter System Recovery",
    u"FSFilter Quota Management",
    u"FSFilter Content Screener",
    u"FSFilter Continuous Backup",
    u"FSFilter Replication",
    u"FSFilter Anti-Virus",
    u"FSFilter Undelete",
    u"FSFilter Activity Monitor",
    u"FSFilter Top",
    u"Filter",
    u"Boot File System",
    u"Base",
    u"Pointer Port",
    u"Keyboard Port",
    u"Pointer Class",
    u"Keyboard Class",
    u"Video Init",
    u"Video",
    u"Video Save",
    u"File System",
    u"Event Log",
    u"Streams Drivers",
    u"NDIS Wrapper",
    u"COM Infrastructure",
    u"UIGroup",
    u"LocalValidation",
    u"PlugPlay",
    u"PNP_TDI",
    u"NDIS",
    u"TDI",
    u"NetBIOSGroup",
    u"ShellSvcGroup",
    u"SchedulerGroup",
    u"SpoolerGroup",
    u"AudioGroup",
    u"SmartCardGroup",
    u"NetworkProvider",
    u"RemoteValidation",
    u"NetDDEGroup",
    u"Parallel arbitrator",
    u"Extended Base",
    u"PCI Configuration",
};

// The directory variables of a service's image path, relative to the system root as the service
// loader reads them.
class MapWindowsDirectoy : public ExternalVariables {
 public:
  const char16_t* Map(const char16_t* token) override {
    if (EqualsIgnoringCase(token, u"%11%")) return u"System32";
    if (EqualsIgnoringCase(token, u"%10%")) return u"%SystemRoot%";
    if (EqualsIgnoringCase(token, u"%12%")) return u"System32\\drivers";
    return token;
  }
};

WString Copy(const char16_t* text) { return text != nullptr ? WString(text) : WString(); }

// Field `index` of `entry` with the INF's [Strings] tokens (and `vars`) expanded; empty when the
// field is missing.
WString ExpandField(Inf& inf, SectionEntry& entry, int32_t index,
                    ExternalVariables* vars = nullptr) {
  const char16_t* const field = entry.GetField(index);
  if (IsNullOrEmpty(field)) return WString();
  return Copy(inf.ExpandStrings(field, vars));
}

// The entry of `key` when it exists and its field 0 is not empty.
SectionEntry* PresentEntry(Section& section, const char16_t* key) {
  SectionEntry* const entry = section.FindEntry(key);
  if (entry == nullptr || IsNullOrEmpty(entry->GetField(0))) return nullptr;
  return entry;
}

// Writes a REG_DWORD from the required entry `key` unless `keep` and the value exists.
bool WriteRequiredNumber(Inf& inf, Section& install, const char16_t* key, RegistryKey& service,
                         const char16_t* value_name, bool keep) {
  SectionEntry* const entry = PresentEntry(install, key);
  if (entry == nullptr) return false;
  if (keep && ValueExists(value_name, service)) return true;
  uint64_t number = 0;
  const WString text = ExpandField(inf, *entry, 0);
  if (text.empty() || !ParseUInt64(number, text.c_str(), 10)) return false;
  return service.SetDword(value_name, static_cast<uint32_t>(number));
}

// Writes an optional string value from field 0 of `key`, expanded, unless `keep` and the value
// exists. The outcome is not looked at.
void WriteOptionalString(Inf& inf, Section& install, const char16_t* key, RegistryKey& service,
                         const char16_t* value_name, bool keep) {
  SectionEntry* const entry = PresentEntry(install, key);
  if (entry == nullptr) return;
  if (keep && ValueExists(value_name, service)) return;
  const WString text = ExpandField(inf, *entry, 0);
  static_cast<void>(service.SetString(value_name, text.c_str(), false));
}

// Applies every AddReg section named by the "AddReg" entries of `section` with `context`. An error
// is traced and ends the walk.
bool ApplyAddRegEntries(Inf& inf, Section& section, const AddRegContext& context,
                        WindowsRegistry& registry) {
  for (const auto& [entry, field] : LastMentions(EntriesOf(section, u"AddReg"), u"AddReg")) {
    const Common::Error error = AddReg(inf, entry->GetField(field), &context, registry);
    if (error.Code() != 0) {
      TraceError(Common::EventLevelError, error);
      return false;
    }
  }
  return true;
}

// The key below Services of an event-log source: the log's key, then the source name.
WString EventLogKeyPath(SectionEntry& line, const char16_t* service_name) {
  const char16_t* const log = line.GetField(kFieldEventLog);
  WString path = u"Eventlog\\System";
  if (!IsNullOrEmpty(log) && EqualsIgnoringCase(log, u"Security")) path = u"Eventlog\\Security";
  if (!IsNullOrEmpty(log) && EqualsIgnoringCase(log, u"Application")) {
    path = u"Eventlog\\Application";
  }
  const char16_t* const source = line.GetField(kFieldEventSource);
  path += u'\\';
  path += IsNullOrEmpty(source) ? service_name : source;
  return path;
}

// Texts in the order of case-insensitive comparison, so that names differing only in case meet.
struct TextLess {
  bool operator()(const WString& a, const WString& b) const {
    return string_casecmp(a.c_str(), b.c_str(), -1) < 0;
  }
};

struct PairLess {
  bool operator()(const std::pair<WString, WString>& a,
                  const std::pair<WString, WString>& b) const {
    const TextLess less;
    if (less(a.first, b.first)) return true;
    if (less(b.first, a.first)) return false;
    return less(a.second, b.second);
  }
};

// What one top-level install has done so far, shared by all its nested installs. Needs lines can
// name the same section many times over, through many paths; installing each (file, section) pair
// once and parsing each include file once keeps the work of the whole tree in proportion to the
// size of the INF files instead of a power of it.
struct NeedsRecord {
  std::set<std::pair<WString, WString>, PairLess> installed;
  // Null for a file that did not open or parse; the INF directory does not change during a
  // services install.
  std::map<WString, std::unique_ptr<Inf>, TextLess> parsed;
};

// One services section being installed, linked to the call that needed it, so that a section is
// never entered again while it is being installed.
struct ServicesCall {
  const ServicesCall* parent;
  WString file;  // the INF file that holds the section; empty for the caller's own INF
  WString section;
  int depth;

  bool Holds(const WString& other_file, const WString& other_section) const {
    for (const ServicesCall* call = this; call != nullptr; call = call->parent) {
      if (EqualsIgnoringCase(call->file.c_str(), other_file.c_str()) &&
          EqualsIgnoringCase(call->section.c_str(), other_section.c_str())) {
        return true;
      }
    }
    return false;
  }
};

class ServicesRun {
 public:
  ServicesRun(Inf& inf, WindowsRegistry& registry, WinSources* sources, WString* associated,
              const ServicesCall& call, NeedsRecord& record)
      : inf_(inf),
        registry_(registry),
        sources_(sources),
        associated_(associated),
        call_(call),
        record_(record) {}

  bool Install(int64_t marker);

 private:
  bool AddServiceLine(SectionEntry& line);
  void ChooseAssociated(const char16_t* service_name, Section& install);
  bool Needs(Section& services, SectionEntry& line);
  Inf* IncludeFile(rio_dir& inf_dir, const WString& file);

  Inf& inf_;
  WindowsRegistry& registry_;
  WinSources* sources_;
  WString* associated_;
  const ServicesCall& call_;
  NeedsRecord& record_;
  // The best load order place among the candidates of this section; above every row at first.
  uint32_t best_group_ = kLoadOrderGroupCount + 1;
};

bool ServicesRun::Install(int64_t marker) {
  const char16_t* const name = call_.section.c_str();
  Section* const services = inf_.FindSection(name);
  if (services == nullptr) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
                String("InstallServices: No service section '{0}' found"), name);
    return false;
  }
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, String("InstallServices: Section {0}"),
              name);
  if (marker == kTopLevel && associated_ != nullptr) associated_->clear();

  const int32_t count = services->GetEntryCount();
  for (int32_t index = 0; index < count; ++index) {
    SectionEntry* const line = services->GetEntry(index);
    if (line == nullptr) continue;
    const char16_t* const key = line->GetKey();
    if (IsNullOrEmpty(key)) continue;
    if (EqualsIgnoringCase(key, u"AddService")) {
      if (!AddServiceLine(*line)) return false;
    } else if (EqualsIgnoringCase(key, u"Needs")) {
      if (!Needs(*services, *line)) return false;
    }
    // DelService and every other key: nothing is done.
  }
  return true;
}

bool ServicesRun::AddServiceLine(SectionEntry& line) {
  const char16_t* const section_name = call_.section.c_str();
  const WString service_name = Copy(line.GetField(kFieldServiceName));
  if (service_name.empty()) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
                String("InstallServices({0}): Skip empty service."), section_name);
    return true;
  }
  uint64_t flags = 0;
  const WString flag_text = ExpandField(inf_, line, kFieldFlags);
  if (!flag_text.empty() && !ParseUInt64(flags, flag_text.c_str(), 10)) return false;

  const char16_t* const install_name = line.GetField(kFieldInstallSection);
  if (IsNullOrEmpty(install_name)) return false;
  Section* const install = inf_.FindSection(install_name);
  if (install == nullptr) return false;

  const uint32_t service_flags = static_cast<uint32_t>(flags);
  if (!AddService(inf_, service_flags, service_name.c_str(), *install, registry_)) return false;
  if (associated_ != nullptr && (service_flags & kServiceAssociated)) {
    ChooseAssociated(service_name.c_str(), *install);
  }

  const char16_t* const event_log_name = line.GetField(kFieldEventLogSection);
  Section* const event_log =
      IsNullOrEmpty(event_log_name) ? nullptr : inf_.FindSection(event_log_name);
  if (event_log != nullptr) {
    const WString path = EventLogKeyPath(line, service_name.c_str());
    // A missing or failing event-log source does not fail the service.
    static_cast<void>(AddEventLog(inf_, path.c_str(), *event_log, registry_));
  }
  return true;
}

void ServicesRun::ChooseAssociated(const char16_t* service_name, Section& install) {
  if (associated_->empty()) {
    *associated_ = service_name;
    return;
  }
  SectionEntry* const group = PresentEntry(install, u"LoadOrderGroup");
  if (group == nullptr) return;
  const uint32_t place = LoadOrderGroupIndex(group->GetField(0));
  if (place >= kLoadOrderGroupCount || place >= best_group_) {
    LogMessage2(Common::EventLevelWarning, kTraceModule, 0, 0,
                String("InstallServices({0}): Omit associated service '{1}'."),
                call_.section.c_str(), service_name);
    return;
  }
  *associated_ = service_name;
  best_group_ = place;
  LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0,
              String("InstallServices({0}): Replace associated service."), call_.section.c_str());
}

bool ServicesRun::Needs(Section& services, SectionEntry& line) {
  SectionEntry* const include = services.FindEntry(u"Include");
  const char16_t* const needed = line.GetField(0);
  if (include == nullptr || include->GetFieldCount() == 0 || needed == nullptr) return true;
  rio_dir* const inf_dir = sources_ != nullptr ? sources_->GetDevicePathDir(true) : nullptr;
  const char16_t* const file_name = include->GetField(0);
  if (inf_dir == nullptr || IsNullOrEmpty(file_name)) return true;

  const char16_t* const section_name = call_.section.c_str();
  if (!IsPlainName(file_name)) {
    LogMessage2(Common::EventLevelError, kTraceModule, ErrInfContent, 0,
                String("InstallServices({0}): Refused include file name '{1}'."), section_name,
                file_name);
    return false;
  }
  const WString file(file_name);
  const WString section(needed);
  if (call_.depth >= kMaxNeedsDepth || call_.Holds(file, section)) {
    LogMessage3(Common::EventLevelError, kTraceModule, ErrInfContent, 0,
                String("InstallServices({0}): Section '{1}' of '{2}' is already being installed."),
                section_name, needed, file_name);
    return false;
  }

  const std::pair<WString, WString> pair(file, section);
  if (record_.installed.count(pair) != 0) {
    LogMessage3(Common::EventLevelWarning, kTraceModule, 0, 0,
                String("InstallServices({0}): Section '{1}' of '{2}' is already installed."),
                section_name, needed, file_name);
    return true;
  }
  Inf* const other = IncludeFile(*inf_dir, file);
  if (other == nullptr) return true;  // an include file that does not open or parse is passed over

  const ServicesCall nested{&call_, file, section, call_.depth + 1};
  ServicesRun run(*other, registry_, sources_, associated_, nested, record_);
  if (!run.Install(kNeeded)) return false;
  record_.installed.insert(pair);
  return true;
}

Inf* ServicesRun::IncludeFile(rio_dir& inf_dir, const WString& file) {
  const auto found = record_.parsed.find(file);
  if (found != record_.parsed.end()) return found->second.get();
  std::unique_ptr<Inf> parsed;
  const std::unique_ptr<ri_file> stream(inf_dir.OpenFile(file.c_str(), false));
  if (stream == nullptr) {
    Common::DiscardError(TakeError(inf_dir));
  } else {
    parsed.reset(ParseInf(stream.get(), nullptr, nullptr, 0));
  }
  Inf* const inf = parsed.get();
  record_.parsed.emplace(file, std::move(parsed));
  return inf;
}

}  // namespace

bool InstallServices(Inf& inf, const char16_t* section_name, WindowsRegistry& registry,
                     WinSources* sources, WString* associated_service) {
  return InstallServices(inf, section_name, registry, sources, associated_service, kTopLevel);
}

bool InstallServices(Inf& inf, const char16_t* section_name, WindowsRegistry& registry,
                     WinSources* sources, WString* associated_service, int64_t marker) {
  const ServicesCall call{nullptr, WString(), Copy(section_name), 0};
  NeedsRecord record;
  ServicesRun run(inf, registry, sources, associated_service, call, record);
  return run.Install(marker);
}

bool AddService(Inf& inf, uint32_t flags, const char16_t* service_name, Section& install,
                WindowsRegistry& registry) {
  RegistryKey* const services = registry.Services();
  if (services == nullptr) return false;
  const std::unique_ptr<RegistryKey> service(services->CreateSubKey(service_name));
  if (service == nullptr) {
    LogMessage1(Common::EventLevelError, kTraceModule, 0, 0,
                String(CatalogText(MessageId::kOpenServicesKeyFailed)), service_name);
    return false;
  }
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, String("AddService({0})"), service_name);

  RegistryKey& key = *service;
  WriteOptionalString(inf, install, u"DisplayName", key, u"DisplayName",
                      (flags & kKeepDisplayName) != 0);
  WriteOptionalString(inf, install, u"Description", key, u"Description",
                      (flags & kKeepDescription) != 0);
  if (!WriteRequiredNumber(inf, install, u"ServiceType", key, u"Type", false)) return false;
  if (!WriteRequiredNumber(inf, install, u"StartType", key, u"Start", (flags & kKeepStart) != 0)) {
    return false;
  }
  if (!WriteRequiredNumber(inf, install, u"ErrorControl", key, u"ErrorControl",
                           (flags & kKeepErrorControl) != 0)) {
    return false;
  }

  SectionEntry* const binary = PresentEntry(install, u"ServiceBinary");
  if (binary == nullptr) return false;
  MapWindowsDirectoy image_paths;
  const WString image_path = ExpandField(inf, *binary, 0, &image_paths);
  if (!key.SetString(u"ImagePath", image_path.c_str(), true)) return false;

  if (SectionEntry* const group = PresentEntry(install, u"LoadOrderGroup")) {
    // Without the keep flag the group is stored as written; with it, expanded.
    if (!(flags & kKeepGroup)) {
      static_cast<void>(key.SetString(u"Group", group->GetField(0), false));
    } else if (!ValueExists(u"Group", key)) {
      const WString text = ExpandField(inf, *group, 0);
      static_cast<void>(key.SetString(u"Group", text.c_str(), false));
    }
  }

  if (SectionEntry* const dependencies = PresentEntry(install, u"Dependencies")) {
    const bool keep = (flags & kKeepDependencies) != 0;
    if (!keep || !ValueExists(u"DependOnService", key)) {
      std::vector<WString> list;
      for (int32_t field = 0; field < dependencies->GetFieldCount(); ++field) {
        list.push_back(keep ? Copy(dependencies->GetField(field))
                            : ExpandField(inf, *dependencies, field));
      }
      const std::unique_ptr<char16_t[]> block = BuildMultiSz(list);
      static_cast<void>(key.SetMultiString(u"DependOnService", block.get()));
    }
  }

  const AddRegContext context{kAddRegContextService, service_name};
  return ApplyAddRegEntries(inf, install, context, registry);
}

bool AddEventLog(Inf& inf, const char16_t* key_path, Section& install, WindowsRegistry& registry) {
  RegistryKey* const services = registry.Services();
  if (services == nullptr) return false;
  const std::unique_ptr<RegistryKey> source(services->CreateSubKey(key_path));
  if (source == nullptr) return false;
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, String("AddEventLog({0})"), key_path);
  const AddRegContext context{kAddRegContextEventLog, key_path};
  return ApplyAddRegEntries(inf, install, context, registry);
}

uint32_t LoadOrderGroupIndex(const char16_t* group) {
  if (group == nullptr) return kLoadOrderGroupCount;
  for (uint32_t row = 0; row < kLoadOrderGroupCount; ++row) {
    if (EqualsIgnoringCase(kLoadOrderGroupTable[row], group)) return row;
  }
  return kLoadOrderGroupCount;
}
