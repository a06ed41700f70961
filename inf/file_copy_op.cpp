/*
 * Carries out one CopyFiles directive of an INF: works out the target directory from
 * [DestinationDirs], then brings each named file there from the first place that can supply it.
 * CopyFiles picks a single file or a list section, and both forms end in CopyByChain, which tries
 * the folders around the INF, the driver cache, the driver store and at last the host's callback.
 * Apart from archive extraction, these steps copy through CopyInto. They share the INF name that
 * CopyFiles records first and a remembered driver-store look-up. File and folder names taken from
 * the INF must pass a plain-name or plain-path check before a directory is asked for them.
 */
#include "inf/file_copy_op.h"

#include <deque>
#include <memory>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/outside_names.h"
#include "fileobj/stream_utils.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "hwdetect/target_platform.h"
#include "inf/cab_source.h"
#include "inf/driver_sources.h"
#include "inf/driver_store.h"
#include "inf/engine_callbacks.h"
#include "inf/engine_error.h"
#include "inf/syntax/inf.h"
#include "inf/win_sources.h"
#include "message_ids.h"

using Processor::String;

namespace {

constexpr uint64_t kTagEmptyValue = 0x6d2e91a4c07fb358ULL;
constexpr uint64_t kTagEmptyValueResult = 0x1f8c3b6ea4d59027ULL;
constexpr uint64_t kTagCopyFailed = 0xb3a7052dc8e16f94ULL;
constexpr uint64_t kTagListMissing = 0x48e6d1f09ab3c275ULL;
constexpr uint64_t kTagNoDestinationDirs = 0x95c0a37e2d4b1f68ULL;
constexpr uint64_t kTagNoDestination = 0x2ad94f6c17e0b385ULL;
constexpr uint64_t kTagTargetDirNotOpened = 0xe1476b2c9d05fa83ULL;
constexpr uint64_t kTagBadFlags = 0x7c3f08e5a1b9264dULL;
constexpr uint64_t kTagNotFound = 0x0b5ad2e7f3916c48ULL;
constexpr uint64_t kTagRefusedName = 0xd86a31f5c2e0b749ULL;
constexpr uint64_t kTagRefusedDir = 0x53f9e0b2a78dc164ULL;
constexpr uint64_t kTagRefusedFolder = 0xa0c4b7e915d36f82ULL;
constexpr uint64_t kTagCannotCreate = 0xf5826c3d0e9ab147ULL;
// CopyStep recognises an unreadable source by this tag, so no other error may carry it: one that
// did would end the look-up chain instead of letting it go on to the next place.
constexpr uint64_t kTagCannotRead = 0x6e19c4a8f07d352bULL;

// Copy flags of a file-list entry.
constexpr uint64_t kSkipWhenTargetExists = 0x10;
// The flags are written in decimal: 16 sets the bit above and 1024 sets this one. Other bits have
// no effect here.
constexpr uint64_t kSkipWhenTargetMissing = 0x400;

// Fields of a file-list entry.
constexpr int32_t kFieldTarget = 0;
constexpr int32_t kFieldSource = 1;
// Field 2 is not read, so an entry needs at least four fields before its flags count.
constexpr int32_t kFieldFlags = 3;

// The presence of this file is what marks a directory as holding the driver store's index.
constexpr char16_t kDriverStoreIndex[] = u"infpub.dat";

String Catalog(uint32_t index) { return String(CatalogText(index)); }

// CopyFromHost asks for another folder as long as it sees this code, so it has to stay the answer
// for a file that is simply absent.
Common::Error NotFoundError() {
  return MakeFileError(kTagNotFound, FileErrNotFound, FileMsgNotFound);
}

// A name or path of the INF that no directory may see.
Common::Error RefusedName(uint64_t tag, const char* pattern, const char16_t* name) {
  return MakeTextError(tag, ErrInfContent,
                       Processor::FormatMessage1(String(pattern), Processor::Variant(name)));
}

// Whether `dir` holds an entry `name` that it reports without an error.
bool Holds(i_dir& dir, const char16_t* name) {
  const std::unique_ptr<i_dir::iterator> entry(dir.Stat(name));
  const bool found = entry != nullptr && entry->good();
  // Absence is an ordinary answer here, so the error of the look-up is taken off the directory and
  // dropped rather than left for a later TakeError to pick up.
  if (!found) Common::DiscardError(TakeError(dir));
  return found;
}

// Whether `dir` holds `name` as a file that is read where it is: an entry that the volume leads
// outside it (a link to a file elsewhere) is not in place, and the refusal is traced.
bool InPlace(rio_dir& dir, const char16_t* name) {
  if (!Holds(dir, name)) return false;
  const std::unique_ptr<ri_file> file(dir.OpenFile(name, true));
  const Common::Error error = TakeError(dir);
  // Only a refusal by the volume counts against the file. An entry that fails to open for another
  // reason still exists, and the caller leaves it as it is.
  if (file != nullptr || !IsVolumeRefusal(error)) return true;
  TraceError(Common::EventLevelWarning, error);
  return false;
}

// Opens `name` of `from` for reading as the library's copies do: by the entry's identifier when
// it has one, unshared. Null with the error in `error` when the file is missing or does not open.
std::unique_ptr<ri_file> OpenSource(i_dir& from, const char16_t* name, Common::Error& error) {
  const std::unique_ptr<i_dir::iterator> entry(from.Stat(name));
  // Whatever the directory reported, a failed Stat becomes the not-found code, which lets
  // CopyFromHost ask for another folder.
  if (entry == nullptr) {
    Common::DiscardError(TakeError(from));
    error = NotFoundError();
    return nullptr;
  }
  const std::unique_ptr<file_identifier> id(entry->GetIdentifier());
  std::unique_ptr<ri_file> file(id != nullptr ? from.OpenFile(id.get(), false)
                                              : from.OpenFile(name, false));
  if (file == nullptr) {
    error = TakeError(from);
    // A null file must come with a nonzero code: CopyInto returns this error as it stands, and
    // code 0 would be taken for a finished copy.
    if (error.Code() == 0) error = MakeFileError(kTagNotFound, FileErrOpen, FileMsgOpen);
  }
  return file;
}

// Removes a target that a failed copy left behind; the removal's own failure changes nothing.
void RemovePartialTarget(rio_dir& target, const char16_t* name) {
  target.Unlink(name);
  Common::DiscardError(TakeError(target));
}

// Holds raw pointers to its collaborators and deletes none of them, so each must outlive its use
// here. Without WinSources no base directory resolves and no target opens; without a cabinet
// source the cache step is skipped; without driver sources just the base folder itself is
// searched; without a callback the chain ends in "not found". The INF name is kept in a member for
// the length of a call, so calls on one instance must not overlap.
class FileCopyOpImpl : public Drovan::FileCopyOp {
 public:
  FileCopyOpImpl(WinSources* sources, uint32_t platform)
      : win_sources_(sources), platform_suffix_(PlatformName(platform)) {}

  void SetCabSource(Drovan::CabSource* source) override { cab_source_ = source; }
  void SetDriverSources(Drovan::DriverSources* sources) override { driver_sources_ = sources; }
  void SetLocationCallback(Drovan::LocationCallback* callback) override {
    location_callback_ = callback;
  }
  Common::Error CopyFiles(Inf& inf, ri_dir* inf_dir, const char16_t* value,
                          const char16_t* inf_name) override;

 private:
  Common::Error CopySingleFile(Inf& inf, ri_dir* inf_dir, const char16_t* name);
  Common::Error CopyFileList(Inf& inf, ri_dir* inf_dir, const char16_t* list_name);
  Common::Error OpenTargetDir(Inf& inf, const char16_t* list_name, RioDirHandle& target);
  rio_dir* BaseDirectory(const char16_t* id);
  Common::Error CopyByChain(ri_dir* inf_dir, const WString& source, rio_dir& target,
                            const WString& target_name);
  Common::Error SourceFolders(i_dir* base, const WString& source, std::deque<DirHandle>& folders);
  bool CopyFromDriverFolders(ri_dir* inf_dir, const WString& source, rio_dir& target,
                             const WString& target_name, Common::Error& refused);
  bool CopyFromDriverCache(ri_dir* inf_dir, const WString& source, rio_dir& target,
                           const WString& target_name, Common::Error& refused);
  bool CopyFromDriverStore(ri_dir* inf_dir, const WString& source, rio_dir& target,
                           const WString& target_name, Common::Error& refused);
  Common::Error CopyFromHost(const WString& source, rio_dir& target, const WString& target_name);
  Common::Error CopyInto(i_dir& from, const WString& source, rio_dir& target,
                         const WString& target_name);
  bool CopyStep(i_dir& from, const WString& source, rio_dir& target, const WString& target_name,
                Common::Error& refused);

  WinSources* win_sources_;
  Drovan::DriverSources* driver_sources_ = nullptr;
  Drovan::LocationCallback* location_callback_ = nullptr;
  String platform_suffix_;
  // Set by each CopyFiles before any copying and read by CopyFromDriverStore, which cannot look up
  // a package when it is empty.
  String inf_name_;
  Drovan::CabSource* cab_source_ = nullptr;
  // The driver-store package of the INF named here, looked up once: every file of an install asks
  // for the same package, and the index's chain would otherwise be walked again for each.
  String store_inf_name_;
  // Tells a remembered hit from a remembered miss; the package name is used only when this is
  // true.
  bool store_found_ = false;
  String store_package_;
};

// A leading '@' marks a single file: "@a.sys" copies a.sys, while "a.sys" is taken as the name of
// a list section. A returned failure is wrapped in ErrFileCopy, so the specific reason, such as
// ErrInfContent for a refused name, is found in its cause. Errors thrown further down (a target
// that cannot be created, an unreadable driver-store index, a callback that throws) are not caught
// here and leave without this wrapper.
Common::Error FileCopyOpImpl::CopyFiles(Inf& inf, ri_dir* inf_dir, const char16_t* value,
                                        const char16_t* inf_name) {
  if (IsNullOrEmpty(value)) {
    TraceError(Common::EventLevelDebug,
               Common::Error(kTagEmptyValue, ErrInvalidArgument,
                             "Empty file section name was specified for copying."));
    return Common::Error(kTagEmptyValueResult, ErrInvalidArgument);
  }
  inf_name_ = String(inf_name);
  const Common::Error failure = value[0] == u'@' ? CopySingleFile(inf, inf_dir, value + 1)
                                                 : CopyFileList(inf, inf_dir, value);
  if (failure.Code() == 0) return Common::Error::kSuccess;
  Common::Error error(kTagCopyFailed, ErrFileCopy);
  error.SetCause(failure);
  return error;
}

// The name is used as written, without %token% expansion, and serves as both source and target, so
// this form cannot rename a file.
Common::Error FileCopyOpImpl::CopySingleFile(Inf& inf, ri_dir* inf_dir, const char16_t* name) {
  if (!IsPlainName(name)) {
    return RefusedName(kTagRefusedName, "CopyFiles: Refused file name '{0}'.", name);
  }
  RioDirHandle target;
  // With no list name, DefaultDestDir is the one entry that can give the target.
  Common::Error error = OpenTargetDir(inf, nullptr, target);
  if (error.Code() != 0) return error;
  const WString file(name);
  return CopyByChain(inf_dir, file, *target, file);
}

// Entries are copied in order into one target directory, opened once. The first failure ends the
// list, and files copied before it stay where they are.
Common::Error FileCopyOpImpl::CopyFileList(Inf& inf, ri_dir* inf_dir, const char16_t* list_name) {
  Section* const list = inf.FindSection(list_name);
  if (list == nullptr) return MakeFileError(kTagListMissing, FileErrOpen, FileMsgOpen);
  RioDirHandle target;
  Common::Error error = OpenTargetDir(inf, list_name, target);
  if (error.Code() != 0) return error;

  const int32_t count = list->GetEntryCount();
  for (int32_t index = 0; index < count; ++index) {
    SectionEntry* const entry = list->GetEntry(index);
    if (entry == nullptr) continue;
    // Each result goes into a WString at once, because ExpandStrings may return a shared buffer
    // that its next call overwrites. Without the copy, expanding the source could change the
    // target name.
    auto expand = [&](int32_t field) {
      const char16_t* const text = entry->GetField(field);
      if (IsNullOrEmpty(text)) return WString();
      const char16_t* const expanded = inf.ExpandStrings(text, nullptr);
      return expanded != nullptr ? WString(expanded) : WString();
    };
    const WString target_name = expand(kFieldTarget);
    WString source = expand(kFieldSource);
    // "a.sys" alone copies the file under its own name; "b.sys,a.sys" reads a.sys and writes
    // b.sys.
    if (source.empty()) source = target_name;
    uint64_t flags = 0;
    // Fewer than four fields mean flags 0, but a fourth field that is present must hold a number:
    // empty or unparsable text fails the whole directive.
    if (entry->GetFieldCount() > kFieldFlags) {
      const WString flag_text = expand(kFieldFlags);
      if (flag_text.empty() || !ParseUInt64(flags, flag_text.c_str(), 10)) {
        return MakeFileError(kTagBadFlags, FileErrCorrupt, FileMsgCorrupt);
      }
    }
    // The checks come after expansion, since a [Strings] value could bring a separator into a name
    // that looked plain before.
    if (!IsPlainName(target_name.c_str())) {
      return RefusedName(kTagRefusedName, "CopyFiles: Refused file name '{0}'.",
                         target_name.c_str());
    }
    if (!IsPlainName(source.c_str())) {
      return RefusedName(kTagRefusedName, "CopyFiles: Refused file name '{0}'.", source.c_str());
    }
    // With 16 an existing target is kept; with 1024 the file is copied only where one is already
    // there to be replaced. A skipped entry is no failure, and the list goes on.
    if (flags & (kSkipWhenTargetExists | kSkipWhenTargetMissing)) {
      const bool exists = Holds(*target, target_name.c_str());
      if ((exists && (flags & kSkipWhenTargetExists)) ||
          (!exists && (flags & kSkipWhenTargetMissing))) {
        LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0, String("File '{0}:{1}' skipped."),
                    list_name, source.c_str());
        continue;
      }
    }
    error = CopyByChain(inf_dir, source, *target, target_name);
    if (error.Code() != 0) return error;
  }
  return Common::Error::kSuccess;
}

// The id is compared as text, so "012" does not match "12". An unknown id or missing WinSources
// gives null, which OpenTargetDir reports as a target directory that did not open.
rio_dir* FileCopyOpImpl::BaseDirectory(const char16_t* id) {
  if (win_sources_ == nullptr || id == nullptr) return nullptr;
  if (EqualsIgnoringCase(id, u"10")) return win_sources_->GetWindowsDir();
  if (EqualsIgnoringCase(id, u"11")) return win_sources_->GetSystem32Dir();
  if (EqualsIgnoringCase(id, u"12")) return win_sources_->GetDriversDir();
  if (EqualsIgnoringCase(id, u"17")) return win_sources_->GetDevicePathDir(true);
  if (EqualsIgnoringCase(id, u"23")) return win_sources_->GetColorDir();
  return nullptr;
}

// Takes the list's own entry, or else DefaultDestDir, and reads the directory id from field 0 and
// an optional subdirectory from field 1. For "12,\sub" the base is the drivers directory, the
// leading separator is dropped and "sub" is opened below it. On success `target` is not null,
// which both callers rely on when they dereference it.
Common::Error FileCopyOpImpl::OpenTargetDir(Inf& inf, const char16_t* list_name,
                                            RioDirHandle& target) {
  const char16_t* const shown = list_name != nullptr ? list_name : u"";
  Section* const destinations = inf.FindSection(u"DestinationDirs");
  if (destinations == nullptr) {
    Common::Error error =
        MakeTextError(kTagNoDestinationDirs, FileErrOpen,
                      Processor::FormatMessage1(Catalog(MessageId::kNoDriverDestination),
                                                Processor::Variant(shown)));
    TraceError(Common::EventLevelError, error);
    return error;
  }
  SectionEntry* entry = IsNullOrEmpty(list_name) ? nullptr : destinations->FindEntry(list_name);
  if (entry == nullptr) entry = destinations->FindEntry(u"DefaultDestDir");
  if (entry == nullptr) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, ErrInfContent, 0,
                String("CopyFiles({0}): Unable to find destination for this file"), shown);
    return MakeFileError(kTagNoDestination, FileErrCorrupt, FileMsgCorrupt);
  }

  const char16_t* const id = entry->GetField(0);
  const char16_t* const written = entry->GetField(1);
  WString subdirectory;
  if (!IsNullOrEmpty(written)) {
    const char16_t* const expanded = inf.ExpandStrings(written, nullptr);
    if (expanded != nullptr) subdirectory = expanded;
  }
  rio_dir* const base = BaseDirectory(id);
  if (base != nullptr) {
    // Leading separators are dropped because the path is relative to the base. Text made of
    // separators alone therefore names the base itself.
    size_t skip = 0;
    while (skip < subdirectory.size() && base->IsSeparator(subdirectory[skip])) ++skip;
    const WString relative = subdirectory.substr(skip);
    if (relative.empty()) {
      // `target` owns what it holds, so it gets a separate handle instead of the borrowed base
      // pointer.
      target.reset(OpenSelf(base));
    } else if (!IsPlainRelativePath(relative.c_str())) {
      return RefusedName(kTagRefusedDir, "CopyFiles: Refused target directory '{0}'.",
                         subdirectory.c_str());
    } else {
      target.reset(base->OpenDir(relative.c_str()));
    }
    // The directory's own reason is dropped: an unknown id and a directory that does not open
    // share the one error below.
    if (target == nullptr) Common::DiscardError(TakeError(*base));
  }
  if (target == nullptr) {
    LogMessage3(Common::EventLevelError, kTraceModule, ErrTargetDirOpen, 0,
                String("CopyFiles({0}): Failed to open target dir '{1}/{2}'"), shown,
                id != nullptr ? id : u"", written != nullptr ? written : u"");
    return MakeFileError(kTagTargetDirNotOpened, FileErrOpen, FileMsgOpen);
  }
  return Common::Error::kSuccess;
}

// Lists the folders to search, the most specific first. The base goes in as the last, and each
// matching record pushes its folders to the front: disk path "x64" with subdirectory "sub" gives
// x64\sub, x64, base. The folders of a later matching record come before those of an earlier one.
Common::Error FileCopyOpImpl::SourceFolders(i_dir* base, const WString& source,
                                            std::deque<DirHandle>& folders) {
  // No base gives an empty list and no error, so the calling step finds nothing and the chain goes
  // on.
  if (base == nullptr) return Common::Error::kSuccess;
  DirHandle self(OpenSelf(base));
  if (self != nullptr) folders.push_back(std::move(self));
  if (driver_sources_ == nullptr) return Common::Error::kSuccess;
  const uint32_t count = driver_sources_->GetFileCount();
  for (uint32_t index = 0; index < count; ++index) {
    const Drovan::DriverSources::FileInformation* const record = driver_sources_->GetFile(index);
    if (record == nullptr) continue;
    if (record->name.caseCompare(source.c_str(), 0) != 0) continue;
    // A record without a platform applies to every platform.
    if (!record->platform.IsEmpty() && record->platform.caseCompare(platform_suffix_, 0) != 0) {
      continue;
    }
    String path = record->sourceDisk.path;
    String subdirectory = record->subdirectory;
    i_dir* parent = base;
    if (!path.IsEmpty()) {
      // A path that is not plain fails the look-up instead of being passed over: the calling step
      // hands the error on and CopyByChain tries no further place.
      if (!IsPlainRelativePath(path.c_str())) {
        return RefusedName(kTagRefusedFolder, "CopyFiles: Refused source folder '{0}'.",
                           path.c_str());
      }
      DirHandle folder(base->OpenDir(path.c_str()));
      if (folder != nullptr) {
        // Moving the handle into the deque leaves the directory object where it is, so `parent`
        // stays valid for opening the subdirectory.
        parent = folder.get();
        folders.push_front(std::move(folder));
      } else {
        // A disk folder that does not open is no error: `parent` is still the base, and the
        // subdirectory is then looked for directly below it.
        Common::DiscardError(TakeError(*base));
      }
    }
    if (!subdirectory.IsEmpty()) {
      if (!IsPlainRelativePath(subdirectory.c_str())) {
        return RefusedName(kTagRefusedFolder, "CopyFiles: Refused source folder '{0}'.",
                           subdirectory.c_str());
      }
      DirHandle folder(parent->OpenDir(subdirectory.c_str()));
      if (folder != nullptr) {
        folders.push_front(std::move(folder));
      } else {
        Common::DiscardError(TakeError(*parent));
      }
    }
  }
  return Common::Error::kSuccess;
}

// Each of the first three steps has three outcomes: true ends the chain with success, false with
// `refused` empty passes the file to the next step, and false with `refused` set ends the chain
// with that error. `refused` must therefore be tested after every false, or a damaged source would
// be silently replaced by a copy from a later place.
Common::Error FileCopyOpImpl::CopyByChain(ri_dir* inf_dir, const WString& source, rio_dir& target,
                                          const WString& target_name) {
  Common::Error refused;
  if (CopyFromDriverFolders(inf_dir, source, target, target_name, refused)) {
    return Common::Error::kSuccess;
  }
  if (refused.Code() != 0) return refused;
  if (CopyFromDriverCache(inf_dir, source, target, target_name, refused)) {
    return Common::Error::kSuccess;
  }
  if (refused.Code() != 0) return refused;
  if (CopyFromDriverStore(inf_dir, source, target, target_name, refused)) {
    return Common::Error::kSuccess;
  }
  if (refused.Code() != 0) return refused;
  return CopyFromHost(source, target, target_name);
}

bool FileCopyOpImpl::CopyFromDriverFolders(ri_dir* inf_dir, const WString& source, rio_dir& target,
                                           const WString& target_name, Common::Error& refused) {
  std::deque<DirHandle> folders;
  refused = SourceFolders(inf_dir, source, folders);
  if (refused.Code() != 0) return false;
  for (DirHandle& folder : folders) {
    if (!Holds(*folder, source.c_str())) continue;
    // The first folder that holds the file decides this step. If the copy from it fails, the
    // remaining folders are not tried, and the chain moves on unless `refused` is set.
    if (!CopyStep(*folder, source, target, target_name, refused)) return false;
    LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                Catalog(MessageId::kFileCopiedFromAdditionalDir), source.c_str());
    return true;
  }
  return false;
}

bool FileCopyOpImpl::CopyFromDriverCache(ri_dir* inf_dir, const WString& source, rio_dir& target,
                                         const WString& target_name, Common::Error& refused) {
  if (cab_source_ == nullptr || win_sources_ == nullptr) return false;
  rio_dir* const inf_directory = win_sources_->GetDevicePathDir(true);
  // The cache serves only an INF that lies in the Windows INF directory; Compare gives 0 when both
  // objects stand for the same directory.
  if (inf_directory == nullptr || inf_directory->Compare(inf_dir) != 0) return false;
  std::deque<DirHandle> folders;
  refused = SourceFolders(win_sources_->GetDriverCacheDir(), source, folders);
  if (refused.Code() != 0) return false;
  for (DirHandle& folder : folders) {
    // The loose file is tried before the archives of the same folder, and a folder that yields
    // neither hands over to the next one.
    if (CopyStep(*folder, source, target, target_name, refused)) {
      LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                  Catalog(MessageId::kFileCopiedFromAdditionalDir), source.c_str());
      return true;
    }
    if (refused.Code() != 0) return false;
    // Extract takes the folder as a ri_dir; a folder of another kind can still supply a loose
    // file, but its archives are passed over.
    ri_dir* const archives = dynamic_cast<ri_dir*>(folder.get());
    if (archives == nullptr) continue;
    if (cab_source_->Extract(source.c_str(), &target, target_name.c_str(), archives)) return true;
  }
  return false;
}

// Looks up the INF's package in the index and copies from its folder below
// DriverStore\FileRepository in System32. A missing index, package or folder gives false with
// `refused` empty, so the host is asked next.
bool FileCopyOpImpl::CopyFromDriverStore(ri_dir* inf_dir, const WString& source, rio_dir& target,
                                         const WString& target_name, Common::Error& refused) {
  if (win_sources_ == nullptr) return false;
  rio_dir* const inf_directory = win_sources_->GetDevicePathDir(true);
  // The INF's folder is the Windows INF directory whichever object reaches it.
  if (inf_directory == nullptr || inf_directory->Compare(inf_dir) != 0) return false;
  // A file already in place is accepted as it stands, before the store is opened. The names must
  // match, since an entry that renames is not satisfied by a file under its source name.
  if (EqualsIgnoringCase(source.c_str(), target_name.c_str()) && InPlace(target, source.c_str())) {
    LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0, Catalog(MessageId::kSkipExistingFile),
                source.c_str());
    return true;
  }

  rio_dir* const system32 = win_sources_->GetSystem32Dir();
  DirHandle store;
  // This pointer only borrows: it refers to `inf_dir` or to the directory in `store`, so `store`
  // has to stay alive until the look-up is done.
  i_dir* index = nullptr;
  // An index beside the INF wins over the one in System32\DriverStore, but the packages come from
  // System32 in either case.
  if (Holds(*inf_dir, kDriverStoreIndex)) {
    index = inf_dir;
  } else if (system32 != nullptr) {
    store.reset(system32->OpenDir(u"DriverStore"));
    if (store != nullptr && Holds(*store, kDriverStoreIndex)) index = store.get();
  }
  if (index == nullptr || inf_name_.IsEmpty() || system32 == nullptr) return false;
  ri_dir* const index_dir = dynamic_cast<ri_dir*>(index);
  if (index_dir == nullptr) return false;

  // Names are compared without regard to case, and a miss is remembered like a hit, so further
  // files of the same INF do not read the index again.
  if (store_inf_name_.IsEmpty() || store_inf_name_.caseCompare(inf_name_, 0) != 0) {
    store_package_ = String();
    // The index hands out plain folder names only.
    store_found_ = FindInDriverStore(index_dir, inf_name_, store_package_);
    store_inf_name_ = inf_name_;
  }
  if (!store_found_) return false;
  String package = store_package_;
  const DirHandle repository(system32->OpenDir(u"DriverStore\\FileRepository"));
  if (repository == nullptr) return false;
  const DirHandle folder(repository->OpenDir(package.c_str()));
  if (folder == nullptr) return false;
  if (!CopyStep(*folder, source, target, target_name, refused)) return false;
  LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
              Catalog(MessageId::kFileCopiedFromAdditionalDir), source.c_str());
  return true;
}

// The starting error lets the loop run a first time, and is the result when there is no callback.
// A folder without the file leads to another request; success, a null folder or any other error
// ends the loop. It has no limit of its own, so a callback must return null or throw once it has
// nothing more to offer.
Common::Error FileCopyOpImpl::CopyFromHost(const WString& source, rio_dir& target,
                                           const WString& target_name) {
  Common::Error error = NotFoundError();
  while (location_callback_ != nullptr && error.Code() == FileErrNotFound) {
    const std::unique_ptr<ri_dir> folder = location_callback_->RequestFile(source.c_str());
    if (folder == nullptr) return NotFoundError();
    error = CopyInto(*folder, source, target, target_name);
    if (error.Code() == 0) {
      LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                  Catalog(MessageId::kFileCopiedFromUserDir), source.c_str());
      return error;
    }
  }
  return error;
}

Common::Error FileCopyOpImpl::CopyInto(i_dir& from, const WString& source, rio_dir& target,
                                       const WString& target_name) {
  // The source folder may be the target directory itself: the file is then in place, and
  // creating the target would truncate the very file that is to be read.
  if (target.Compare(&from) == 0 && EqualsIgnoringCase(source.c_str(), target_name.c_str()) &&
      Holds(target, target_name.c_str())) {
    LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0, Catalog(MessageId::kSkipExistingFile),
                source.c_str());
    return Common::Error::kSuccess;
  }
  Common::Error error;
  // The source is opened before the target is touched, so a missing source leaves an existing
  // target unchanged.
  const std::unique_ptr<ri_file> input = OpenSource(from, source.c_str(), error);
  if (input == nullptr) return error;

  // The target is created here first, so that every failure from now on is known to have
  // replaced it.
  {
    // The inner scope closes this handle before CopyToFile opens the same name again.
    const std::unique_ptr<rio_file> probe(target.CreateFileRW(target_name.c_str(), false, nullptr));
    if (probe == nullptr) {
      const Common::Error cause = TakeError(target);
      // A target that the volume leads outside it, or through a link, is a defect of the volume
      // that fails this candidate only.
      const bool refused = IsVolumeRefusal(cause);
      Common::Error created =
          MakeTextError(kTagCannotCreate, refused ? ErrInfContent : ErrFileCopy,
                        Processor::FormatMessage1(Catalog(MessageId::kCannotCreateTargetFile),
                                                  Processor::Variant(target_name.c_str())));
      created.SetCause(cause);
      TraceError(refused ? Common::EventLevelError : Common::EventLevelSevere, created);
      // A refusal is returned, while any other failure to create the target is thrown, as every
      // further source would meet the same target.
      if (refused) return created;
      throw created;
    }
  }
  try {
    error = CopyToFile(&target, target_name.c_str(), input.get());
  } catch (...) {
    // The target was already replaced above, so what is left of it is a partial file; it is
    // removed before the exception travels on.
    RemovePartialTarget(target, target_name.c_str());
    throw;
  }
  if (error.Code() == 0) return error;
  RemovePartialTarget(target, target_name.c_str());
  // The file was found and opened but its content could not be had: a failed copy, not a missing
  // file, so no later folder is asked for it.
  Common::Error failed =
      MakeTextError(kTagCannotRead, ErrFileCopy,
                    Processor::FormatMessage1(String("Cannot read source file '{0}'."),
                                              Processor::Variant(source.c_str())));
  // The outer code is ErrFileCopy whatever the cause was, so CopyFromHost's loop stops here too,
  // even if the read failed with a not-found code.
  failed.SetCause(error);
  TraceError(Common::EventLevelError, failed);
  return failed;
}

// One copy of the first three steps of the look-up chain: true when the file was copied. A folder
// that cannot give the file leaves it to the next step; a file that it gives but that cannot be
// read ends the chain with that error in `refused`.
bool FileCopyOpImpl::CopyStep(i_dir& from, const WString& source, rio_dir& target,
                              const WString& target_name, Common::Error& refused) {
  const Common::Error error = CopyInto(from, source, target, target_name);
  if (error.Code() == 0) return true;
  // The tag is tested because the code ErrFileCopy is not specific to an unreadable source.
  // Exceptions from CopyInto are not caught, so a target that cannot be created ends the whole
  // chain.
  if (error.GetTag() == kTagCannotRead) {
    refused = error;
  } else {
    // Not found or not opened here: the chain goes on to the next folder or step.
    Common::DiscardError(error);
  }
  return false;
}

}  // namespace

namespace Drovan {

FileCopyOp::~FileCopyOp() = default;

// `sources` is borrowed and must outlive the returned object. Until the setters are called, files
// can come only from the INF's own folder and the driver store.
std::unique_ptr<FileCopyOp> CreateFileCopyOp(WinSources* sources, uint32_t platform) {
  return std::make_unique<FileCopyOpImpl>(sources, platform);
}

}  // namespace Drovan
