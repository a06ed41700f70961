/*
 * Carries out one driver installation pass over an offline Windows. Run opens the target's
 * directories and registry, then SearchLocations walks the locations, parses the INF files it
 * meets and lets MatchContexts tie them to devices. InstallAll takes the resulting contexts one
 * device at a time, TryInstall goes through a device's candidates in order, and TryCandidate hands
 * one of them to the engine or to the custom install. The contexts hold plain pointers to parsed
 * INF files and directory handles, so the set of kept files and the directory guard in Run have to
 * stay alive until the install phase is over.
 */
#include "inf/install_run.h"

#include <memory>
#include <set>

#include "error_codes.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_object.h"
#include "fileobj/files_iterator.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/cab_source.h"
#include "inf/cleanup.h"
#include "inf/engine_error.h"
#include "inf/inf_processor_impl.h"
#include "inf/install_section.h"
#include "inf/syntax/inf.h"
#include "inf/syntax/inf_cache.h"
#include "inf/win_sources.h"
#include "message_ids.h"
#include "registry/registry_text.h"
#include "registry/windows_registry.h"

namespace {

// The tags tell apart errors that share a code: ErrNoSuitableDriver is returned with
// kTagNoLocation, kTagNoDriver or kTagAllFailed, depending on where the run gave up.
constexpr uint64_t kTagArguments = 0x5d2a7c1e90b34f01ULL;
constexpr uint64_t kTagWindowsDir = 0x8e41f0c2d7a95b02ULL;
constexpr uint64_t kTagRegistry = 0x2b7d94e6a1c05f03ULL;
constexpr uint64_t kTagSources = 0xc4e81a3f62d70b04ULL;
constexpr uint64_t kTagNoLocation = 0x71f3c0a8e25d9605ULL;
constexpr uint64_t kTagNoInf = 0x9a06d5b3c1e48f06ULL;
constexpr uint64_t kTagNoDriver = 0x3e5c27f9a0b1d407ULL;
constexpr uint64_t kTagVersion = 0xd08b4e61f7a23c08ULL;
constexpr uint64_t kTagAllFailed = 0x64a9f2c08e3b7d09ULL;
constexpr uint64_t kTagNoCandidateFolder = 0xb5e07c3d19a8f60aULL;

// Progress is reported out of 100: the search moves it from 0 towards 50, the install phase from
// 50 on.
constexpr uint32_t kProgressTotal = 100;
constexpr uint32_t kSearchEnd = 50;
// The entry type that marks a directory in CountInfFilesIn; an entry of another type is judged by
// its name alone.
constexpr uint32_t kDirectoryType = 128;

// An INF file by name: ".inf" at the end, ignoring case, and not "layout.inf".
bool IsInfName(const char16_t* name) {
  // The length test comes first because name + length - 4 would point before the start of a
  // shorter name. For "net.inf" the length is 7 and the comparison starts at index 3.
  const int length = string_len(name);
  return length >= 4 && string_casecmp<char16_t>(name + length - 4, u".inf", -1) == 0 &&
         string_casecmp<char16_t>(name, u"layout.inf", -1) != 0;
}

// Deletes the kept INF files when the run ends.
class InfSetGuard {
 public:
  // The guard borrows the set, so the set must be declared before it and outlive it.
  explicit InfSetGuard(std::set<Inf*>* infs) : infs_(infs) {}
  ~InfSetGuard() {
    for (Inf* inf : *infs_) delete inf;
    // The set outlives the guard; clearing it leaves no pointers to deleted files behind.
    infs_->clear();
  }
  InfSetGuard(const InfSetGuard&) = delete;
  InfSetGuard& operator=(const InfSetGuard&) = delete;

 private:
  std::set<Inf*>* infs_;
};

// The INF file `name` of `holder` parsed through `filter`; null, traced, when it cannot be
// opened or parsed, and null for an empty or filtered file.
std::unique_ptr<Inf> ReadInf(i_dir& holder, const std::u16string& name, ParserFilter& filter) {
  std::unique_ptr<ri_file> file(holder.OpenFile(name.c_str(), false));
  if (file == nullptr) {
    // A file that cannot be opened costs only itself: the error is taken from the directory object
    // and traced, and the search goes on with the next name.
    const Common::Error error = TakeError(holder);
    LogMessage1(Common::EventLevelError, kTraceModule, error.Code(), 0,
                CatalogText(MessageId::kInfOpenSkipped), name.c_str());
    return nullptr;
  }
  // An empty file is passed over without a trace and never reaches the parser.
  if (file->GetSize() == 0) return nullptr;
  InfParseResult result;
  std::unique_ptr<Inf> inf(ParseInf(file.get(), &filter, &result, 0));
  // The parser gives null both for a defect and for a refusal by the filter. A refusal is a normal
  // outcome of the search, so only the other case is worth a warning.
  if (inf == nullptr && result.status != InfStatusFiltered) {
    LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0,
                CatalogText(MessageId::kInfParseSkipped), name.c_str());
  }
  return inf;
}

// Adds the INF files of `directory` to `count`; below the location's top every directory is
// descended into, at its top only when `recursive`.
void CountInfFilesIn(i_dir* directory, uint32_t& count, uint32_t depth, bool recursive) {
  // Accepts null so that the recursive call below can pass on a subdirectory that could not be
  // opened; it then adds nothing to the count.
  if (directory == nullptr) return;
  std::unique_ptr<i_dir::iterator> entry(directory->Enumerate());
  if (entry == nullptr) return;
  for (; entry->good(); entry->Next()) {
    if (entry->GetType() != kDirectoryType) {
      if (IsInfName(entry->GetName())) ++count;
      continue;
    }
    if (depth == 0 && !recursive) continue;
    std::unique_ptr<i_dir> subdirectory(directory->OpenDir(entry.get()));
    CountInfFilesIn(subdirectory.get(), count, depth + 1, recursive);
  }
}

// Reads the offline Windows' version ("CurrentVersion" of SOFTWARE, "major.minor") into the
// target's version fields; a key or value that cannot be read gives ErrRegistryAccess, traced.
Common::Error ReadTargetOsVersion(WindowsRegistry* registry, TargetSystem& target) {
  // Shared by the failing steps below: `what` names the key or value that was missing, and the
  // same error is traced and returned.
  const auto fail = [](const char16_t* what) {
    Common::Error error =
        CatalogError(kTagVersion, ErrRegistryAccess, MessageId::kOpenRegistryKeyFailed, what);
    TraceError(Common::EventLevelError, error);
    return error;
  };
  RegistryKey* software = registry->Software();
  if (software == nullptr) return fail(u"Software");
  constexpr const char16_t* kVersionKey = u"Microsoft\\Windows NT\\CurrentVersion";
  std::unique_ptr<RegistryKey> current(software->OpenSubKey(kVersionKey));
  if (current == nullptr) return fail(kVersionKey);
  RegistryValueType type = RegistryValueBinary;
  std::u16string text;
  if (!ReadRegistryText(*current, u"CurrentVersion", &type, text)) return fail(u"CurrentVersion");
  std::vector<WString> pieces;
  // Text that cannot be split is no error; the version fields then keep the zeros that Run put
  // there.
  if (!SplitString(text.c_str(), u".", pieces)) return Common::Error();
  // The first piece goes to major and the second to minor, further pieces are ignored: "6.1" gives
  // 6 and 1. A piece that is not a number ends the loop, and the fields from there on stay as they
  // were.
  uint32_t* const fields[] = {&target.major, &target.minor};
  for (size_t i = 0; i < pieces.size() && i < 2; ++i) {
    uint64_t value = 0;
    if (!ParseUInt64(value, pieces[i].c_str(), 10)) break;
    *fields[i] = static_cast<uint32_t>(value);
  }
  return Common::Error();
}

}  // namespace

SearchDirGuard::SearchDirGuard(std::list<ri_dir*>* locations) : locations_(locations) {}

// Temporary locations are only unlinked, not deleted, since the guard does not own them. Run puts
// its temporary directory at the front of the list, so the first equal pointer is the one it
// added, and an equal one registered earlier by the host stays. The loop must stop after erase,
// which invalidates the iterator.
SearchDirGuard::~SearchDirGuard() {
  for (i_dir* owned : owned_) delete owned;
  for (ri_dir* temporary : temporary_) {
    for (auto it = locations_->begin(); it != locations_->end(); ++it) {
      if (*it == temporary) {
        locations_->erase(it);
        break;
      }
    }
  }
}

void SearchDirGuard::AddTemporary(ri_dir* directory) { temporary_.push_back(directory); }

// Takes over the handle, which lives until the run ends. A null is harmless here, because delete
// ignores it.
void SearchDirGuard::AddOwned(i_dir* directory) { owned_.push_back(directory); }

// Keeps the address of the engine's own set, not a copy, so the engine must outlive the filter.
FilterInfByCLSID::FilterInfByCLSID(const InfProcessorImpl& engine) : filters_(&engine.filters_) {}

bool FilterInfByCLSID::OnSection(Inf* inf, Section* section) {
  // Sections other than [Version] pass unjudged; the parser goes on until the one that can be
  // judged arrives.
  if (string_casecmp<char16_t>(section->GetName(), u"version", -1) != 0) return true;
  // The set is sorted by pointer value, so the order in which filters are asked is not the order
  // of their registration.
  for (const Drovan::InfFilter* filter : *filters_) {
    const uint32_t answer = filter->Check(inf);
    if (answer == ErrCancelled || answer == ErrInfRejected) return false;
    if (answer == 0) return true;
  }
  return filters_->empty();
}

InstallRun::InstallRun(InfProcessorImpl& engine) : engine_(engine) {}

// Defined here because the header only declares CabSource, and deleting the cabinets_ member needs
// the complete type.
InstallRun::~InstallRun() = default;

Common::Error InstallRun::Run(const std::list<Drovan::HwIdRank>& devices, rio_dir* root,
                              const char16_t* windows_dir_name, bool search_windows_inf,
                              Drovan::CustomInstall* custom) {
  bool device_without_ids = false;
  // A single device without IDs refuses the whole call, because the later steps read ids[0]
  // without a check.
  for (const Drovan::HwIdRank& device : devices) device_without_ids |= device.ids.empty();
  if (root == nullptr || IsNullOrEmpty(windows_dir_name) || devices.empty() || device_without_ids) {
    return CatalogError(kTagArguments, ErrInvalidArgument, MessageId::kInvalidArguments,
                        u"InstallDrivers");
  }
  // Declared in the reverse order of their release: the directory handle, the registry view (which
  // drops an uncommitted SYSTEM copy) and the map go last, after the location list is restored.
  std::unique_ptr<rio_dir> windows(root->OpenDir(windows_dir_name));
  if (windows == nullptr) {
    Common::Error error = CatalogError(kTagWindowsDir, ErrInvalidArgument,
                                       MessageId::kOpenWindowsDirFailed, windows_dir_name);
    error.SetCause(TakeError(*root));
    return error;
  }
  LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0, CatalogText(MessageId::kStartOnSystem),
              windows->GetPath());
  std::unique_ptr<WindowsRegistry> registry(CreateWindowsRegistry(windows.get()));
  if (registry == nullptr) {
    return CatalogError(kTagRegistry, ErrRegistryOpen, MessageId::kOpenWindowsRegistryFailed);
  }
  // Has to come before the cleanup and the installs, so that their changes to SYSTEM go to the
  // copy and count only once it is committed at the end.
  registry->UseTemporarySystemHive();
  std::unique_ptr<WinSources> sources = CreateWinSources(root, windows_dir_name);
  if (sources == nullptr) {
    return CatalogError(kTagSources, ErrWinSources, MessageId::kCreateSystemFoldersFailed);
  }
  std::list<ri_dir*>& locations = engine_.locations_;
  SearchDirGuard directories(&locations);
  if (search_windows_inf) {
    rio_dir* inf_dir = sources->GetDevicePathDir(true);
    // A Windows INF directory that is not there is fatal only when the host registered no location
    // of its own.
    if (locations.empty() && inf_dir == nullptr) {
      return CatalogError(kTagNoLocation, ErrNoLocation, MessageId::kNoInfPlaces);
    }
    if (inf_dir != nullptr) {
      // At the front, the Windows INF directory is searched before the host's locations. It is
      // noted in the guard at once so that every later return takes it out again.
      locations.push_front(inf_dir);
      directories.AddTemporary(inf_dir);
    }
  } else if (locations.empty()) {
    // Same tag and text as above but another code: here the Windows INF directory was not asked
    // for, so an empty list means there is nothing to pick a driver from.
    return CatalogError(kTagNoLocation, ErrNoSuitableDriver, MessageId::kNoInfPlaces);
  }

  engine_.Notify(&Drovan::OperationsProgress::OnProgress, 0u, kProgressTotal);
  // A custom install brings its own cleanup in place of the engine's. The result of the engine's
  // cleanup is dropped on purpose, so it cannot end the run.
  if (custom != nullptr) {
    custom->Cleanup(sources.get(), registry.get());
  } else {
    static_cast<void>(Cleanup(registry.get(), sources.get()));
  }
  // The engine outlives the run; without the reset, a version text with fewer than two numbers
  // would leave values of an earlier run in place.
  engine_.target_.major = 0;
  engine_.target_.minor = 0;
  Common::Error version = ReadTargetOsVersion(registry.get(), engine_.target_);
  if (version.Code() != 0) return version;

  // Declared in this order so that the contexts go first, then the guard deletes the INF files
  // they point to, and the emptied set goes last.
  std::set<Inf*> kept;
  InfSetGuard kept_guard(&kept);
  std::list<SearchContext> contexts;
  // One context is made per list element, and it holds an iterator into `devices`, so the caller's
  // list must stay unchanged during the run.
  for (auto device = devices.begin(); device != devices.end(); ++device) {
    contexts.emplace_back();
    contexts.back().device = device;
  }
  const bool met_inf = SearchLocations(contexts, kept, directories);
  engine_.Notify(&Drovan::OperationsProgress::OnProgress, kSearchEnd, kProgressTotal);
  // Nothing kept means that no INF matched a device. met_inf then decides between "no INF files at
  // all" and "INF files, but none that fits".
  if (kept.empty()) {
    engine_.Notify(&Drovan::OperationsProgress::OnProgress, kProgressTotal, kProgressTotal);
    if (!met_inf) return CatalogError(kTagNoInf, ErrNoInfFiles, MessageId::kNoInfFilesFound);
    return CatalogError(kTagNoDriver, ErrNoSuitableDriver, MessageId::kNoDriversInstalled);
  }
  // The list holds at least one context, as an empty device list was refused above. Three devices
  // give a step of 16, reported as 50, 66 and 82 before the final 100; with more than 50 devices
  // the step is 0 and progress rests at 50.
  const uint32_t step = kSearchEnd / static_cast<uint32_t>(contexts.size());
  Common::Error result = InstallAll(contexts, *sources, *registry, kSearchEnd, step, custom);
  engine_.Notify(&Drovan::OperationsProgress::OnProgress, kProgressTotal, kProgressTotal);
  // Returning here skips the commit, so one failed device discards the SYSTEM changes made for the
  // others too.
  if (result.Code() != 0) return result;
  return registry->CommitTemporarySystemHive();
}

bool InstallRun::SearchLocations(std::list<SearchContext>& contexts, std::set<Inf*>& kept,
                                 SearchDirGuard& directories) {
  FilterInfByCLSID filter(engine_);
  const uint32_t location_count = static_cast<uint32_t>(engine_.locations_.size());
  // Each location gets an equal part of the search range: three locations give 16 each. Above 50
  // locations the division yields 0, which is raised to 1 because `share` is a divisor below.
  uint32_t share = location_count == 0 ? kSearchEnd : kSearchEnd / location_count;
  if (share == 0) share = 1;
  uint32_t position = 0;
  bool met_inf = false;
  for (ri_dir* location : engine_.locations_) {
    // Starting at 1 keeps the divisions below from dividing by zero when the location holds no INF
    // file.
    uint32_t count = 1;
    CountInfFiles(location, count, 0);
    uint32_t step = 1;
    uint32_t per_step = 1;
    // With a share of 50, 9 files make count 10 and each file moves progress by 5; 199 files make
    // count 200 and every fourth file moves it by 1.
    if (share > count) {
      step = share / count;
    } else {
      per_step = count / share;
    }
    LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                CatalogText(MessageId::kSearchingForDrivers), location->GetPath());
    const Drovan::LocationInfo* options = FindOptions(location);
    std::unique_ptr<FilesIterator> walker = options != nullptr && options->IsRecursive()
                                                ? MakeRecursiveFilesIterator(location, true)
                                                : MakePlainFilesIterator(location);
    const bool forcing = options != nullptr && options->IsForcing();
    uint32_t seen = 0;
    i_dir* holder = nullptr;
    std::u16string name;
    while (walker != nullptr && walker->Next(holder, name)) {
      if (!IsInfName(name.c_str())) continue;
      // Set before the file is read, so an INF that is then unreadable, broken or filtered still
      // counts as met.
      met_inf = true;
      engine_.Notify(&Drovan::OperationsProgress::OnInfFile, name.c_str());
      if (++seen % per_step == 0) {
        engine_.Notify(&Drovan::OperationsProgress::OnProgress, position, kProgressTotal);
        position += step;
      }
      std::unique_ptr<Inf> inf = ReadInf(*holder, name, filter);
      if (inf == nullptr) continue;
      // Only a file that matched some device is handed to the kept set; otherwise the unique_ptr
      // frees it at the end of this pass.
      if (MatchContexts(*inf, contexts, *location, *holder, name, forcing, directories)) {
        kept.insert(inf.release());
      }
    }
  }
  return met_inf;
}

bool InstallRun::MatchContexts(Inf& inf, std::list<SearchContext>& contexts, ri_dir& location,
                               i_dir& holder, const std::u16string& name, bool forcing,
                               SearchDirGuard& directories) {
  bool matched = false;
  const bool in_subdirectory = location.Compare(&holder) != 0;
  // The loop does not stop at the first match, because one INF can serve several devices and each
  // context needs its own entries.
  for (SearchContext& context : contexts) {
    if (!engine_.MatchInf(&inf, context, forcing)) continue;
    matched = true;
    LogMessage3(Common::EventLevelInfo, kTraceModule, 0, 0,
                CatalogText(MessageId::kScheduleForInstallation), holder.GetPath(), name.c_str(),
                context.device->ids[0].c_str());
    ri_dir* directory = &location;
    if (in_subdirectory) {
      // The walker's handle ends when it moves on; the context keeps one of its own.
      i_dir* own = OpenSelf(&holder);
      directories.AddOwned(own);
      // A handle that is null or not an ri_dir gives null, which is stored all the same;
      // SectionInstall::Install answers it with ErrInfOpen.
      directory = dynamic_cast<ri_dir*>(own);
    }
    // Keyed by the INF's address, because the install phase starts from a candidate section and
    // gets back to the folder and name through its GetInf.
    context.inf_directories[&inf] = directory;
    context.inf_names[&inf] = name;
  }
  return matched;
}

// Options are looked up by the pointer of the directory, not by its path. SearchLocations takes a
// null result as neither recursive nor forcing.
const Drovan::LocationInfo* InstallRun::FindOptions(ri_dir* directory) const {
  const auto found = engine_.location_options_.find(directory);
  return found == engine_.location_options_.end() ? nullptr : found->second;
}

void InstallRun::CountInfFiles(ri_dir* directory, uint32_t& count, uint32_t depth) {
  // Below the location itself every directory is descended into; at its top only when the
  // engine holds options for this very directory that make it recursive.
  const Drovan::LocationInfo* options = depth == 0 ? FindOptions(directory) : nullptr;
  CountInfFilesIn(directory, count, depth, options != nullptr && options->IsRecursive());
}

Common::Error InstallRun::InstallAll(const std::list<SearchContext>& contexts, WinSources& sources,
                                     WindowsRegistry& registry, uint32_t position, uint32_t step,
                                     Drovan::CustomInstall* custom) {
  // One cache over the Windows INF directory is shared by all devices of the run.
  std::unique_ptr<InfCache> cache = CreateInfCache(sources.GetDevicePathDir(true), false);
  Common::Error result;
  for (const SearchContext& context : contexts) {
    engine_.Notify(&Drovan::OperationsProgress::OnProgress, position, kProgressTotal);
    position += step;
    // A device without candidates gets no result callback and adds no error, so it does not keep
    // the others from being committed.
    if (context.candidates.empty()) continue;
    const Common::Error error = TryInstall(context, &sources, &registry, cache.get(), custom);
    engine_.Notify(&Drovan::OperationsProgress::OnDeviceResult, *context.device, error);
    // The first error is kept while the remaining devices are still tried and reported.
    if (result.Code() == 0) result = error;
  }
  return result;
}

Common::Error InstallRun::TryInstall(const SearchContext& context, WinSources* sources,
                                     WindowsRegistry* registry, InfCache* cache,
                                     Drovan::CustomInstall* custom) {
  if (context.candidates.empty()) return Common::Error();
  const char* device_id = context.device->ids[0].c_str();
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Try install drivers for '{0}'",
              device_id);
  // Relies on descriptions being filled whenever candidates is: begin() of an empty map must not
  // be dereferenced.
  const SearchContext::DriverTextDescription& best = context.descriptions.begin()->second;
  engine_.Notify(&Drovan::OperationsProgress::OnDeviceInstall, *context.device,
                 best.manufacturer.c_str(), best.model.c_str());
  // The device's result when no candidate succeeds. The errors of the single candidates only reach
  // the debug trace.
  const Common::Error last =
      CatalogError(kTagAllFailed, ErrNoSuitableDriver, MessageId::kNoDriversInstalled);
  std::list<int> ranks;
  engine_.OrderCandidates(context, ranks);
  for (int rank : ranks) {
    const Common::Error error = TryCandidate(context, rank, sources, registry, cache, custom);
    if (error.Code() == 0) return error;
    LogMessage0(Common::EventLevelDebug, kTraceModule, error.Code(), 0,
                u"Try failed, select next suitable driver.");
  }
  return last;
}

Common::Error InstallRun::TryCandidate(const SearchContext& context, int rank, WinSources* sources,
                                       WindowsRegistry* registry, InfCache* cache,
                                       Drovan::CustomInstall* custom) {
  try {
    if (custom == nullptr) {
      // Kept for later candidates and devices; a run that only uses a custom install never makes
      // one.
      if (cabinets_ == nullptr) cabinets_ = Drovan::CreateCabSource(sources);
      SectionInstall install(engine_.target_, engine_.location_callback_, *cabinets_, engine_);
      return install.Install(context, rank, *sources, *registry, cache, false);
    }
    const char* device_id = context.device->ids[0].c_str();
    const Section* section = context.candidates.at(rank);
    Inf* inf = section->GetInf();
    LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0, u"CustomInstall: {0} from section {1}",
                device_id, section->GetName());
    const SearchContext::DriverTextDescription& texts = context.descriptions.at(rank);
    const auto folder = context.inf_directories.find(inf);
    const auto name = context.inf_names.find(inf);
    if (folder == context.inf_directories.end() || name == context.inf_names.end()) {
      // The run could not keep a handle on the INF's folder.
      return CatalogError(kTagNoCandidateFolder, ErrInfOpen, MessageId::kOpenDirectoryFailed,
                          name == context.inf_names.end() ? u"" : name->second.c_str());
    }
    // The candidate and its texts are set before Install, which receives only the target's
    // directories and registry.
    custom->SetCandidate(folder->second, *context.device, section, name->second);
    custom->SetDescription(texts.manufacturer, texts.model);
    return custom->Install(sources, registry);
  } catch (const Common::Error& error) {
    // A defect of this candidate's INF: the device's other candidates are still tried.
    if (error.Code() != ErrInfContent) throw;
    TraceError(Common::EventLevelWarning, error);
    return error;
  }
}
