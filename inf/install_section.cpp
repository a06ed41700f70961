/*
 * Installs one section of a matched INF into the offline Windows. Install copies the section's
 * files, then the INF and its catalog, brings in a section named by Needs, writes the registry
 * values and finally sets up services and the critical device database. InstallNeededSection calls
 * Install again for the section of the included INF, with `dependent` set, which ends the nesting
 * and leaves out the services. A step that fails the candidate returns at once, and the work of
 * the steps before it is not undone here.
 */
#include "inf/install_section.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/file_object.h"
#include "fileobj/outside_names.h"
#include "fileobj/stream_utils.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/add_reg.h"
#include "inf/cab_source.h"
#include "inf/critical_device_database.h"
#include "inf/driver_sources.h"
#include "inf/engine_error.h"
#include "inf/file_copy_op.h"
#include "inf/section_lists.h"
#include "inf/service_install.h"
#include "inf/syntax/inf.h"
#include "inf/syntax/inf_cache.h"
#include "inf/win_sources.h"
#include "message_ids.h"
#include "registry/windows_registry.h"

namespace {

// Each tag marks one kind of failure; kTagInfName serves both the layout name in Install and the
// file names checked in CopyInfAndCatalog.
constexpr uint64_t kTagCopyFiles = 0x1f6b3d8e5a0c7201ULL;
constexpr uint64_t kTagIncludes = 0xa7c2e9140b3f5d02ULL;
constexpr uint64_t kTagDependentParse = 0x4d90b6f3e2a17c03ULL;
constexpr uint64_t kTagDependentSection = 0xe3a5c1072f9d4b04ULL;
constexpr uint64_t kTagServices = 0x6c0f4a9d3b7e1505ULL;
constexpr uint64_t kTagCopyInf = 0x90c3f6b1e4a2d508ULL;
constexpr uint64_t kTagInfName = 0x5ae7d20c93f14b09ULL;
constexpr uint64_t kTagNoFolder = 0x0d84b3f6a1e9c70aULL;

// Relative to the System32 directory, from which CopyInfAndCatalog opens it.
constexpr const char16_t* kCatalogDir = u"CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";

// Whether `folder` is the directory `target`, whichever objects reach them.
bool SameFolder(rio_dir* target, ri_dir* folder) {
  // Equal pointers settle the question without a call; otherwise Compare decides, where 0 means
  // the same directory. A null on either side counts as different, so callers must still check the
  // target for null.
  return target != nullptr && folder != nullptr &&
         (static_cast<ri_dir*>(target) == folder || target->Compare(folder) == 0);
}

}  // namespace

SectionInstall::SectionInstall(const TargetSystem& target, Drovan::LocationCallback* callback,
                               Drovan::CabSource& cabinets,
                               Utils::EventNotifier<Drovan::OperationsProgress>& progress)
    : target_(target), callback_(callback), cabinets_(cabinets), progress_(progress) {}

void SectionInstall::ReportOperation(const char16_t* step) {
  progress_.Notify(&Drovan::OperationsProgress::OnOperation, step);
}

Common::Error SectionInstall::Install(const SearchContext& context, int rank, WinSources& sources,
                                      WindowsRegistry& registry, InfCache* cache, bool dependent) {
  // The rank picks the section, and the section's INF is the key to the folder and name that the
  // search stored.
  const Section* section = context.candidates.at(rank);
  Inf* inf = section->GetInf();
  const Drovan::HwIdRank& device = *context.device;
  const auto folder_entry = context.inf_directories.find(inf);
  const auto name_entry = context.inf_names.find(inf);
  if (folder_entry == context.inf_directories.end() || folder_entry->second == nullptr ||
      name_entry == context.inf_names.end()) {
    // The run could not keep a handle on the INF's folder.
    const char16_t* name = name_entry == context.inf_names.end() ? u"" : name_entry->second.c_str();
    return MakeCatalogError(kTagNoFolder, ErrInfOpen, MessageId::kOpenDirectoryFailed, {name});
  }
  ri_dir* folder = folder_entry->second;
  const std::u16string& inf_name = name_entry->second;
  LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0, u"Install: {0} from section {1}",
              device.ids[0].c_str(), section->GetName());

  const char16_t* layout_name = inf->GetLayoutFile();
  // The name comes out of the INF's text, so it must be a plain file name before the cache is
  // asked to open it.
  if (layout_name != nullptr && !IsPlainName(layout_name)) {
    return Traced(Common::EventLevelWarning,
                  MakeCatalogError(kTagInfName, ErrInfContent, MessageId::kInvalidIncludesInf,
                                   {layout_name}));
  }
  // Without a cache there is no layout INF and the sources are built from the driver's INF alone.
  // The layout is not freed here.
  Inf* layout = cache == nullptr ? nullptr : cache->OpenInf(layout_name);
  // A defect of the INF is thrown as 0x1d019a; the trial of the candidate turns it into this
  // candidate's failure.
  const std::unique_ptr<Drovan::DriverSources> files =
      Drovan::CreateDriverSources(folder, layout, const_cast<Section*>(section),
                                  Processor::String(inf_name.c_str()), target_.platform);

  // The copy operation borrows `files` and the CAB source through plain pointers, so `files` is
  // declared first and outlives it. All three setters must run before the first CopyFiles.
  std::unique_ptr<Drovan::FileCopyOp> copy = Drovan::CreateFileCopyOp(&sources, target_.platform);
  copy->SetLocationCallback(callback_);
  copy->SetDriverSources(files.get());
  copy->SetCabSource(&cabinets_);
  // Each pair is an entry and the index of one of its fields, so a single CopyFiles line can lead
  // to several passes.
  for (const auto& [entry, field] : LastMentions(EntriesOf(*section, u"CopyFiles"), u"CopyFiles")) {
    const char16_t* value = entry->GetField(field);
    ReportOperation(u"CopyFiles");
    const Common::Error copy_error = copy->CopyFiles(*inf, folder, value, inf_name.c_str());
    if (copy_error.Code() == 0) continue;
    // The first field that fails ends the install. The caller sees ErrFileCopy, and the reason
    // from the copy itself travels along as the cause.
    Common::Error error =
        MakeCatalogError(kTagCopyFiles, ErrFileCopy, MessageId::kCopyFilesSectionFailed, {value});
    error.SetCause(copy_error);
    return Traced(Common::EventLevelWarning, error);
  }

  // An error here concerns a name or a place the volume refuses; a catalog or INF that merely
  // could not be copied is traced there and does not stop the install.
  Common::Error error = CopyInfAndCatalog(folder, sources, *files);
  if (error.Code() != 0) return error;
  // Runs before this section's own AddReg, so the values of the needed section are written first
  // and this section's after them.
  error = InstallNeededSection(context, *section, sources, registry, cache, dependent);
  if (error.Code() != 0) return error;

  if (const SectionEntry* add_reg = section->FindEntry(u"AddReg")) {
    ReportOperation(u"AddReg");
    for (const auto& [entry, field] : LastMentions({add_reg}, u"AddReg")) {
      error = AddReg(*inf, entry->GetField(field), nullptr, registry);
      const uint32_t code = error.Code();
      // Any code other than these two ends the install, before services are touched.
      if (code != 0 && code != ErrAddRegUnsupportedRoot && code != ErrInvalidArgument) return error;
      // A value naming a root AddReg does not write, or an empty one, is skipped.
      Common::DiscardError(error);
    }
  }
  // A section brought in by Needs contributes files and registry values only; services and the
  // device database belong to the section that matched the device.
  if (dependent) return Common::Error();
  WString service;
  Common::Error result =
      InstallServicesAndDatabase(context, rank, *section, sources, registry, service);
  // Also reached when the INF has no services section or names no service for the device; the
  // service is then empty in the line.
  if (result.Code() == 0) {
    // The line by which a host learns what served the device; whether the pass is kept is
    // decided later, by the run.
    const char16_t* path = folder->GetPath();
    const Processor::Variant args[] = {
        Processor::Variant(device.ids[0].c_str()),
        Processor::Variant(Processor::String(path == nullptr ? u"" : path) +
                           Processor::String(inf_name.c_str())),
        Processor::Variant(section->GetName()), Processor::Variant(service.c_str())};
    TraceMessage(Common::EventLevelInfo, kTraceModule, 0,
                 u"Installed '{0}' from '{1}' section '{2}' service '{3}'.", args, 4);
  }
  return result;
}

Common::Error SectionInstall::InstallServicesAndDatabase(const SearchContext& context, int rank,
                                                         const Section& section,
                                                         WinSources& sources,
                                                         WindowsRegistry& registry,
                                                         WString& service) {
  Inf* inf = section.GetInf();
  // A section "Inst" looks for "Inst.Services". Its absence is not an error, since a driver may
  // need no service.
  const std::u16string services_name = std::u16string(section.GetName()) + u".Services";
  if (inf->FindSection(services_name.c_str()) == nullptr) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Install: Section {0} not found",
                services_name.c_str());
    return Common::Error();
  }
  ReportOperation(services_name.c_str());
  // InstallServices reports only success or failure, so the error is made here. On success it may
  // leave a service name in `service`, which the steps below and the final trace line use.
  if (!InstallServices(*inf, services_name.c_str(), registry, &sources, &service)) {
    return MakeCatalogError(kTagServices, ErrServiceInstall, MessageId::kInstallServiceFailed,
                            {services_name.c_str()});
  }
  // Without a service name there is nothing to enter in the database for this device, and the
  // install still counts as a success.
  if (service.empty()) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
                CatalogText(MessageId::kNoCriticalDatabaseUpdate), services_name.c_str());
    return Common::Error();
  }
  // Targets up to major version 4 get no database entries. A version text without a readable
  // number leaves major at 0 and ends here as well: "4.0" stops, "5.1" goes on.
  if (target_.major <= 4) return Common::Error();
  const Drovan::HwIdRank& device = *context.device;
  // The ID the candidate's model line named; a context made without descriptions gives it by the
  // rank, which counts the device's IDs whole (see driver_matching.h).
  const auto described = context.descriptions.find(rank);
  // With three IDs, rank 7 gives index 1. The division needs at least one ID, which Run makes sure
  // of by refusing devices without any.
  const size_t matched = described != context.descriptions.end()
                             ? described->second.matched_id
                             : static_cast<size_t>(rank) % device.ids.size();
  const char16_t* class_guid = inf->GetClassGuid();
  return UpdateCriticalDeviceDatabase(registry, device, matched,
                                      class_guid == nullptr ? u"" : class_guid, service.c_str(),
                                      progress_);
}

Common::Error SectionInstall::InstallNeededSection(const SearchContext& context,
                                                   const Section& section, WinSources& sources,
                                                   WindowsRegistry& registry, InfCache* cache,
                                                   bool dependent) {
  const SectionEntry* needs = section.FindEntry(u"Needs");
  if (needs == nullptr) return Common::Error();
  ReportOperation(u"Needs");
  const SectionEntry* include = section.FindEntry(u"Include");
  // A needed section that has a Needs of its own is refused, so the calls between Install and this
  // method go one level deep and two INFs naming each other cannot loop. The include name must be
  // plain because it is opened inside the Windows INF directory.
  if (dependent || include == nullptr || IsNullOrEmpty(needs->GetField(0)) ||
      IsNullOrEmpty(include->GetField(0)) || !IsPlainName(include->GetField(0))) {
    return Traced(
        Common::EventLevelWarning,
        Common::Error(kTagIncludes, ErrInfContent, CatalogText(MessageId::kInvalidIncludesInf)));
  }
  const std::u16string needed_name = needs->GetField(0);
  const std::u16string include_name = include->GetField(0);
  LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0,
              u"Install: Open section {0} in dependent inf {1}", needed_name.c_str(),
              include_name.c_str());
  rio_dir* inf_dir = sources.GetDevicePathDir(true);
  // Neither a missing INF directory nor an included INF that cannot be opened fails the candidate;
  // the section is installed without the needed part.
  if (inf_dir == nullptr) return Common::Error();
  std::unique_ptr<ri_file> file(inf_dir->OpenFile(include_name.c_str(), false));
  if (file == nullptr) {
    Common::DiscardError(TakeError(*inf_dir));
    return Common::Error();
  }
  // Parsed without a filter: the run's filters judge INF files found by the search, not one that
  // is named by an INF already chosen.
  std::unique_ptr<Inf> dependent_inf(ParseInf(file.get(), nullptr, nullptr, 0));
  file.reset();
  if (dependent_inf == nullptr) {
    return Traced(Common::EventLevelWarning,
                  MakeCatalogError(kTagDependentParse, ErrInfOpen,
                                   MessageId::kOpenDependentInfFailed, {include_name.c_str()}));
  }
  // Unlike an absent file, an included INF that is there but lacks the named section is a content
  // error and fails the candidate.
  const Section* needed = dependent_inf->FindSection(needed_name.c_str());
  if (needed == nullptr) {
    return Traced(
        Common::EventLevelWarning,
        MakeCatalogError(kTagDependentSection, ErrInfContent, MessageId::kDependentSectionNotFound,
                         {needed_name.c_str(), include_name.c_str()}));
  }
  // A context made up for a single candidate at rank 0. Install needs the folder and name entries,
  // or it would answer ErrInfOpen. The descriptions can stay empty, as a dependent install returns
  // before they are read.
  SearchContext needed_context;
  needed_context.device = context.device;
  needed_context.candidates[0] = needed;
  needed_context.inf_directories[dependent_inf.get()] = inf_dir;
  needed_context.inf_names[dependent_inf.get()] = include_name;
  // The context points into dependent_inf, which therefore must live until this call returns. As
  // the folder is the Windows INF directory itself, the nested call copies no INF or catalog.
  const Common::Error error = Install(needed_context, 0, sources, registry, cache, true);
  if (error.Code() != 0) TraceError(Common::EventLevelError, error);
  return error;
}

// Works in two passes over the same records: the first only checks names, the second copies. A bad
// name in the last record thus stops the copying before the first file is created.
Common::Error CopyInfAndCatalog(ri_dir* folder, WinSources& sources, Drovan::DriverSources& files) {
  rio_dir* inf_dir = sources.GetDevicePathDir(true);
  // The INF may lie in the Windows INF directory already, reached through any directory object:
  // copying it would create the target over the very file that is to be read.
  if (SameFolder(inf_dir, folder)) return Common::Error();
  // Names from the INF: checked, all of them, before anything is created.
  for (uint32_t i = 0; i < files.GetFileCount(); ++i) {
    // The kind is a set of bits; only records marked as INF or catalog matter here, as the other
    // files belong to the CopyFiles step.
    const Drovan::DriverSources::FileInformation* record = files.GetFile(i);
    if ((record->kind & (Drovan::DriverSources::kFileInf | Drovan::DriverSources::kFileCatalog)) ==
        0) {
      continue;
    }
    Processor::String name = record->name;
    if (!IsPlainName(name.c_str())) {
      return Traced(
          Common::EventLevelWarning,
          MakeCatalogError(kTagInfName, ErrInfContent, MessageId::kCopyFileFailedCritical, {name}));
    }
  }
  for (uint32_t i = 0; i < files.GetFileCount(); ++i) {
    const Drovan::DriverSources::FileInformation* record = files.GetFile(i);
    std::unique_ptr<rio_dir> catalog_dir;
    rio_dir* target = nullptr;
    // The INF bit is tested first, so a record carrying both bits goes to the INF directory.
    if ((record->kind & Drovan::DriverSources::kFileInf) != 0) {
      target = inf_dir;
    } else if ((record->kind & Drovan::DriverSources::kFileCatalog) != 0) {
      // catalog_dir owns the handle for this record only, and `target` borrows it until the end of
      // the loop pass.
      if (rio_dir* system32 = sources.GetSystem32Dir()) {
        catalog_dir.reset(system32->OpenDir(kCatalogDir));
        // Directory objects may open a missing folder without complaint; a catalog directory
        // that is not there counts as one that cannot be opened.
        if (catalog_dir != nullptr &&
            std::unique_ptr<i_dir::iterator>(catalog_dir->StatSelf()) == nullptr) {
          Common::DiscardError(TakeError(*catalog_dir));
          catalog_dir.reset();
        }
        target = catalog_dir.get();
      }
    } else {
      continue;
    }
    // A target folder that is not there skips the file without an error. With no INF directory,
    // for example, the catalogs are still copied.
    if (target == nullptr) continue;
    Processor::String name = record->name;
    // The target takes the source's name, so a target folder that is the source folder holds the
    // file in place already.
    if (SameFolder(target, folder)) continue;
    Common::Error copy_error;
    try {
      copy_error = CopyFileBetweenDirs(folder, name.c_str(), target, name.c_str());
    } catch (const Common::Error& thrown) {
      // A target that the volume leads outside it, or through a link, fails this candidate only.
      if (!IsVolumeRefusal(thrown)) throw;
      return Traced(Common::EventLevelError,
                    MakeCatalogError(kTagCopyInf, ErrInfContent, MessageId::kCopyFileFailedCritical,
                                     {name}, thrown));
    }
    // An ordinary copy failure is a warning and the next file is tried, so the success returned at
    // the end does not mean that every file arrived.
    if (copy_error.Code() != 0) {
      Common::Error error =
          MakeCatalogError(kTagCopyInf, ErrFileCopy, MessageId::kCopyFileFailedCritical, {name});
      error.SetCause(copy_error);
      TraceError(Common::EventLevelWarning, error);
      continue;
    }
    LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                CatalogText(MessageId::kFileCopiedFromAdditionalDir), name);
  }
  return Common::Error();
}
