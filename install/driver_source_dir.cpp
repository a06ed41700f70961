// The package's file view. Entry space of a view: with F files in the package and S subfolders of
// the view, index i < F is the package's file i and index F + j the view's subfolder j. A file
// entry belongs to the view when its folder path (source-disk path joined with its subdirectory)
// matches the view's relative path; every subfolder entry belongs to it. Names and paths compare
// ignoring case, except in Compare.
#include "install/driver_source_dir.h"

#include <unicode/uchar.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/file_identifier.h"
#include "framework/message_catalog.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/driver_sources.h"
#include "inf/syntax/inf.h"
#include "install/private_driver.h"
#include "install/read_dir.h"
#include "message_ids.h"

namespace Drovan {

namespace {

using Processor::String;

constexpr uint64_t kTagNotFound = 0x6a1d4e8b27c05f91ULL;
constexpr uint64_t kTagWrongKind = 0x93b07c2e5d14a862ULL;
constexpr uint64_t kTagNoMemory = 0x2fe85a0c71b94d33ULL;
constexpr uint64_t kTagEnd = 0xc5d21b7e08a36f44ULL;

// Room reserved for subfolder names when a view is built.
constexpr size_t kReservedSubfolders = 5;

// Names in the order of EqualsIgnoringCase, so that names differing only in case meet.
struct FoldedLess {
  bool operator()(const String& a, const String& b) const {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
  }
};

// A new value for every view built from the driver or from a parent view.
uint64_t NewOrigin() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

class DriverSourceDir;

class DriverSourceIdentifier final : public file_identifier {
 public:
  DriverSourceIdentifier(uint32_t index, uint64_t origin, const String& name)
      : index_(index), origin_(origin), name_(name) {}
  file_identifier* Clone() const override { return nullptr; }

  uint32_t index() const { return index_; }
  uint64_t origin() const { return origin_; }
  const String& name() const { return name_; }

 private:
  uint32_t index_;
  uint64_t origin_;
  String name_;
};

class DriverSourceIterator final : public i_dir::iterator {
 public:
  DriverSourceIterator(DriverSourceDir* view, uint32_t index) : view_(view), index_(index) {}

  void Next() override;
  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override;
  uint64_t GetSize() override;
  uint32_t GetType() override;

  uint32_t index() const { return index_; }

 private:
  DriverSourceDir* view_;
  uint32_t index_;
  String name_;
};

class DriverSourceDir final : public ri_dir {
 public:
  // The root view.
  explicit DriverSourceDir(PrivateDriver* driver)
      : driver_(driver), folder_(driver->GetFolder()), origin_(NewOrigin()), root_(true) {
    ComputeSubfolders();
  }

  // The child of `parent` named `piece`.
  DriverSourceDir(DriverSourceDir& parent, const String& piece)
      : driver_(parent.driver_),
        folder_(OpenReadDir(parent.folder_.get(), u".")),
        relative_path_(parent.JoinPath(parent.relative_path_, piece)),
        origin_(NewOrigin()),
        root_(false) {
    ComputeSubfolders();
  }

  // The copy that OpenDir of "." makes: same relative path, subfolders and origin.
  struct CopyTag {};
  DriverSourceDir(DriverSourceDir& other, CopyTag)
      : driver_(other.driver_),
        folder_(OpenReadDir(other.folder_.get(), u".")),
        relative_path_(other.relative_path_),
        subdirectories_(other.subdirectories_),
        known_subdirectories_(other.known_subdirectories_),
        origin_(other.origin_),
        root_(other.root_) {}

  using i_dir::OpenDir;
  using i_dir::OpenFile;
  using i_dir::Stat;

  ri_file* OpenFile(const char16_t* name, bool shared) override;
  ri_file* OpenFile(iterator* entry, bool shared) override;
  ri_file* OpenFile(const file_identifier* id, bool shared) override;
  i_dir* OpenDir(const char16_t* path) override;
  i_dir* OpenDir(iterator* entry) override;
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenParent(const char16_t**) override { return nullptr; }
  iterator* Enumerate() override;
  iterator* Stat(const char16_t* name) override;
  iterator* Stat(const file_identifier* id) override;
  iterator* StatSelf() override;
  const char16_t* GetPath() override;
  uint32_t Compare(i_dir* other) override;
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;

  // The entry space and what the iterators read of it.
  uint32_t FileCount() const { return driver_->GetDriverSources()->GetFileCount(); }
  uint32_t EntryCount() const {
    return FileCount() + static_cast<uint32_t>(subdirectories_.size());
  }
  const DriverSources::FileInformation* File(uint32_t index) const {
    return driver_->GetDriverSources()->GetFile(index);
  }
  bool Belongs(uint32_t index) const;
  String EntryName(uint32_t index) const;
  // The first index from `index` on whose entry belongs to the view and has a name; EntryCount()
  // when there is none.
  uint32_t FirstListed(uint32_t index) const;
  uint64_t MeasureSize(uint32_t index);
  uint64_t origin() const { return origin_; }

 private:
  // The view's own path handling follows its folder's separators.
  bool FolderIsSeparator(char16_t c) const {
    return folder_ != nullptr ? folder_->IsSeparator(c) : c == '\\' || c == '/';
  }
  char16_t FolderSeparator() const { return folder_ != nullptr ? folder_->GetSeparator() : u'\\'; }
  bool IsRoot() const { return root_; }

  String JoinPath(const String& base, const String& rel) const;
  String FolderPath(const DriverSources::FileInformation& file) const;
  String WithoutLeadingSeparator(const String& path) const;
  static bool AtTop(const String& path);
  bool Matches(const String& path) const;
  void ComputeSubfolders();
  void AddSubfolder(const String& path, int32_t start);
  ri_file* OpenByIndex(bool own_kind, uint32_t index, bool shared);
  ri_file* OpenPackageFile(const DriverSources::FileInformation& file, const String& path,
                           bool shared);
  ri_file* SearchAndAsk(const DriverSources::FileInformation& file, std::unique_ptr<ri_dir> folder,
                        bool shared);
  bool ChecksumDiffers(const String& name, ri_file* file);
  // The indices of the package's files of `name`, in order; built once per view, so that looking
  // up every file of a long list does not walk the whole list each time.
  const std::vector<uint32_t>* FilesNamed(const String& name);
  void Fail(uint64_t tag, uint32_t code, FileErrorMessage message) {
    SetError(MakeFileError(tag, code, message));
  }

  PrivateDriver* driver_;
  std::unique_ptr<ri_dir> folder_;
  String relative_path_;
  std::vector<String> subdirectories_;
  std::set<String, FoldedLess> known_subdirectories_;
  std::map<String, std::vector<uint32_t>, FoldedLess> files_by_name_;
  bool files_indexed_ = false;
  String path_cache_;
  uint64_t origin_;
  bool root_;

  friend class DriverSourceIterator;
};

String DriverSourceDir::JoinPath(const String& base, const String& rel) const {
  if (base.isEmpty()) return rel;
  const bool counts = !rel.isEmpty() && !(rel.length() == 1 && FolderIsSeparator(rel.charAt(0)));
  String result = base;
  if (!counts) return result;
  if (!FolderIsSeparator(base.charAt(base.length() - 1))) result.append(FolderSeparator());
  if (FolderIsSeparator(rel.charAt(0))) {
    result.append(rel, 1, rel.length() - 1);
  } else {
    result.append(rel);
  }
  return result;
}

String DriverSourceDir::FolderPath(const DriverSources::FileInformation& file) const {
  return JoinPath(file.sourceDisk.path, file.subdirectory);
}

String DriverSourceDir::WithoutLeadingSeparator(const String& path) const {
  if (!path.isEmpty() && FolderIsSeparator(path.charAt(0))) return String(path.tempSubString(1));
  return path;
}

// A file at the top of the package: its folder path is empty or a single slash or backslash.
bool DriverSourceDir::AtTop(const String& path) {
  return path.isEmpty() ||
         (path.length() == 1 && (path.charAt(0) == '/' || path.charAt(0) == '\\'));
}

bool DriverSourceDir::Matches(const String& path) const {
  if (path.isEmpty()) return relative_path_.isEmpty();
  return EqualsIgnoringCase(WithoutLeadingSeparator(path), relative_path_);
}

void DriverSourceDir::ComputeSubfolders() {
  subdirectories_.reserve(kReservedSubfolders);
  DriverSources* const files = driver_->GetDriverSources();
  const uint32_t count = files->GetFileCount();
  for (uint32_t i = 0; i < count; ++i) {
    const DriverSources::FileInformation* const file = files->GetFile(i);
    if (file == nullptr) continue;
    const String path = WithoutLeadingSeparator(FolderPath(*file));
    if (relative_path_.isEmpty()) {
      if (!path.isEmpty()) AddSubfolder(path, 0);
      continue;
    }
    const int32_t prefix = relative_path_.length();
    if (path.length() <= prefix || !FolderIsSeparator(path.charAt(prefix))) continue;
    if (!EqualsIgnoringCase(String(path.tempSubString(0, prefix)), relative_path_)) continue;
    AddSubfolder(path, prefix + 1);
  }
}

// Adds the component of `path` that begins at `start`, unless a subfolder of that name is listed.
void DriverSourceDir::AddSubfolder(const String& path, int32_t start) {
  int32_t end = path.indexOf(FolderSeparator(), start);
  if (end < 0) end = path.length();
  const String name(path.tempSubString(start, end - start));
  if (!known_subdirectories_.insert(name).second) return;
  subdirectories_.push_back(name);
}

const std::vector<uint32_t>* DriverSourceDir::FilesNamed(const String& name) {
  if (!files_indexed_) {
    const uint32_t files = FileCount();
    for (uint32_t i = 0; i < files; ++i) {
      const DriverSources::FileInformation* const file = File(i);
      if (file != nullptr) files_by_name_[file->name].push_back(i);
    }
    files_indexed_ = true;
  }
  const auto found = files_by_name_.find(name);
  return found != files_by_name_.end() ? &found->second : nullptr;
}

bool DriverSourceDir::Belongs(uint32_t index) const {
  const uint32_t files = FileCount();
  if (index >= files) return index < EntryCount();
  const DriverSources::FileInformation* const file = File(index);
  return file != nullptr && Matches(FolderPath(*file));
}

String DriverSourceDir::EntryName(uint32_t index) const {
  const uint32_t files = FileCount();
  if (index < files) {
    const DriverSources::FileInformation* const file = File(index);
    return file != nullptr ? file->name : String();
  }
  if (index - files < subdirectories_.size()) return subdirectories_[index - files];
  return String();
}

uint32_t DriverSourceDir::FirstListed(uint32_t index) const {
  const uint32_t end = EntryCount();
  for (; index < end; ++index) {
    if (Belongs(index) && !EntryName(index).isEmpty()) return index;
  }
  return end;
}

i_dir::iterator* DriverSourceDir::Enumerate() {
  const uint32_t first = FirstListed(0);
  if (first >= EntryCount()) {
    Fail(kTagEnd, FileErrEndOfFile, FileMsgEndOfFile);
    return nullptr;
  }
  ClearError();
  return new DriverSourceIterator(this, first);
}

i_dir::iterator* DriverSourceDir::Stat(const char16_t* name) {
  if (const std::vector<uint32_t>* const named = FilesNamed(String(name))) {
    ClearError();
    return new DriverSourceIterator(this, named->front());
  }
  Fail(kTagNotFound, FileErrNotFound, FileMsgNotFound);
  return nullptr;
}

i_dir::iterator* DriverSourceDir::Stat(const file_identifier* id) {
  const auto* const own = dynamic_cast<const DriverSourceIdentifier*>(id);
  if (own == nullptr || own->origin() != origin_) {
    Fail(kTagWrongKind, FileErrNotLastVolume, FileMsgNotLastVolume);
    return nullptr;
  }
  ClearError();
  return new DriverSourceIterator(this, own->index());
}

i_dir::iterator* DriverSourceDir::StatSelf() {
  if (folder_ == nullptr) {
    Fail(kTagNotFound, FileErrNotFound, FileMsgNotFound);
    return nullptr;
  }
  iterator* const self = folder_->StatSelf();
  SetError(folder_->GetError());
  return self;
}

const char16_t* DriverSourceDir::GetPath() {
  if (path_cache_.isEmpty() && folder_ != nullptr) {
    path_cache_ = String(folder_->GetPath());
    if (!relative_path_.isEmpty()) {
      path_cache_.append(FolderSeparator());
      path_cache_.append(relative_path_);
    }
  }
  return path_cache_.c_str();
}

uint32_t DriverSourceDir::Compare(i_dir* other) {
  auto* const view = dynamic_cast<DriverSourceDir*>(other);
  if (view == nullptr) return 2;
  if (folder_ != nullptr && view->folder_ != nullptr) {
    if (folder_->Compare(view->folder_.get()) != 0) return 2;
  } else if (driver_->GetDriverSources() != view->driver_->GetDriverSources()) {
    return 2;
  }
  return relative_path_ == view->relative_path_ ? 0 : 2;
}

int32_t DriverSourceDir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  if (a == b) return 0;
  const auto* const first = dynamic_cast<const DriverSourceIdentifier*>(a);
  const auto* const second = dynamic_cast<const DriverSourceIdentifier*>(b);
  if (first == nullptr || second == nullptr) return -1;
  const int8_t order = first->name().caseCompare(second->name(), U_FOLD_CASE_DEFAULT);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

i_dir* DriverSourceDir::OpenDir(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  const String text(path);
  if (EqualsIgnoringCase(text, String(u"."))) {
    ClearError();
    return new DriverSourceDir(*this, CopyTag{});
  }
  std::vector<String> pieces(1);
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t c = text.charAt(i);
    if (c == '/' || c == '\\') {
      pieces.emplace_back();
    } else {
      pieces.back().append(c);
    }
  }
  bool known = false;
  for (const String& name : subdirectories_) known |= EqualsIgnoringCase(name, pieces[0]);
  if (!known) {
    Fail(kTagNotFound, FileErrNotFound, FileMsgNotFound);
    return nullptr;
  }
  std::unique_ptr<DriverSourceDir> view(new DriverSourceDir(*this, pieces[0]));
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].isEmpty()) continue;
    view.reset(new DriverSourceDir(*view, pieces[i]));
  }
  ClearError();
  return view.release();
}

i_dir* DriverSourceDir::OpenDir(iterator* entry) {
  if (entry == nullptr) return nullptr;
  return OpenDir(entry->GetName());
}

ri_file* DriverSourceDir::OpenFile(const char16_t* name, bool shared) {
  Fail(kTagNotFound, FileErrNotFound, FileMsgNotFound);
  const std::vector<uint32_t>* const named = FilesNamed(String(name));
  if (named == nullptr) return nullptr;
  for (const uint32_t i : *named) {
    const DriverSources::FileInformation& file = *File(i);
    const String path = FolderPath(file);
    if (AtTop(path) || Matches(path)) return OpenPackageFile(file, path, shared);
  }
  return nullptr;
}

ri_file* DriverSourceDir::OpenFile(iterator* entry, bool shared) {
  const auto* const own = dynamic_cast<DriverSourceIterator*>(entry);
  return OpenByIndex(own != nullptr, own != nullptr ? own->index() : 0, shared);
}

ri_file* DriverSourceDir::OpenFile(const file_identifier* id, bool shared) {
  const auto* const own = dynamic_cast<const DriverSourceIdentifier*>(id);
  return OpenByIndex(own != nullptr, own != nullptr ? own->index() : 0, shared);
}

// The open by iterator or identifier: `own_kind` says whether it was one of this view's kind.
ri_file* DriverSourceDir::OpenByIndex(bool own_kind, uint32_t index, bool shared) {
  if (!own_kind) {
    Fail(kTagWrongKind, FileErrNotLastVolume, FileMsgNotLastVolume);
    return nullptr;
  }
  Fail(kTagNotFound, FileErrNotFound, FileMsgNotFound);
  const DriverSources::FileInformation* const file = index < FileCount() ? File(index) : nullptr;
  if (file == nullptr) return nullptr;
  return OpenPackageFile(*file, FolderPath(*file), shared);
}

// Opens a file of the package that the caller has found: a file below the top must lie in this
// view, and it is looked for in the view's own folder.
ri_file* DriverSourceDir::OpenPackageFile(const DriverSources::FileInformation& file,
                                          const String& path, bool shared) {
  if (!AtTop(path) && (IsRoot() || !Matches(path))) return nullptr;
  std::unique_ptr<ri_dir> folder = IsRoot()
                                       ? OpenReadDir(folder_.get(), u".")
                                       : OpenReadDir(folder_.get(), String(relative_path_).c_str());
  if (folder == nullptr) return nullptr;
  return SearchAndAsk(file, std::move(folder), shared);
}

bool DriverSourceDir::ChecksumDiffers(const String& name, ri_file* file) {
  String inf_name;
  const uint32_t recorded = driver_->GetInf(inf_name);
  if (recorded == 0 || !EqualsIgnoringCase(name, inf_name)) return false;
  const bool differs = ComputeStreamChecksum(file) != recorded;
  // Rewound either way: an INF whose checksum differs may still be what the open returns.
  file->Rewind();
  return differs;
}

// Opens the file in `folder`; when it is missing there (or is the INF and its checksum differs
// from the recorded one) the package's callback is asked once for a further folder. Asking once
// keeps a callback that keeps answering folders without the file from holding the open for ever.
ri_file* DriverSourceDir::SearchAndAsk(const DriverSources::FileInformation& file,
                                       std::unique_ptr<ri_dir> folder, bool shared) {
  String name = file.name;
  for (bool asked = false;; asked = true) {
    std::unique_ptr<ri_file> opened(folder->OpenFile(name.c_str(), shared));
    if (opened == nullptr) {
      SetError(folder->GetError());
      if (GetError().Code() != FileErrNotFound) return nullptr;
    } else if (!IsRoot() || !ChecksumDiffers(name, opened.get())) {
      ClearError();
      return opened.release();
    }
    const Processor::AutoRef<DriverCallback> callback = driver_->GetCallback();
    if (asked || callback == nullptr) return opened.release();
    std::unique_ptr<ri_dir> offered =
        callback->RequestFile(String(), driver_, file.sourceDisk.description, name);
    if (offered == nullptr) return opened.release();
    folder = std::move(offered);
  }
}

uint64_t DriverSourceDir::MeasureSize(uint32_t index) {
  const DriverSources::FileInformation* const file = File(index);
  if (file == nullptr) return 0;
  if (file->size != 0) return file->size;
  const String path = WithoutLeadingSeparator(FolderPath(*file));
  std::unique_ptr<ri_dir> folder =
      OpenReadDir(folder_.get(), path.isEmpty() ? u"." : String(path).c_str());
  std::unique_ptr<iterator> entry(folder != nullptr ? folder->Stat(String(file->name).c_str())
                                                    : nullptr);
  if (entry == nullptr) {
    LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0,
                String(CatalogText(MessageId::kSourceFileNotFound)), file->name);
    return 0;
  }
  return entry->GetSize();
}

void DriverSourceIterator::Next() {
  const uint32_t next = view_->FirstListed(index_ + 1);
  if (next >= view_->EntryCount()) {
    SetError(MakeFileError(kTagEnd, FileErrEndOfFile, FileMsgEndOfFile));
    return;
  }
  index_ = next;
  ClearError();
}

file_identifier* DriverSourceIterator::GetIdentifier() {
  if (index_ >= view_->FileCount()) return nullptr;
  return new DriverSourceIdentifier(index_, view_->origin(), view_->EntryName(index_));
}

const char16_t* DriverSourceIterator::GetName() {
  name_ = view_->EntryName(index_);
  return name_.c_str();
}

uint64_t DriverSourceIterator::GetSize() {
  if (index_ >= view_->FileCount()) return 0;
  return view_->MeasureSize(index_);
}

uint32_t DriverSourceIterator::GetType() {
  return index_ < view_->FileCount() ? EntryTypeRegular : EntryTypeDirectory;
}

}  // namespace

std::unique_ptr<ri_dir> CreateDriverSourceDir(PrivateDriver* driver) {
  return std::unique_ptr<ri_dir>(new DriverSourceDir(driver));
}

}  // namespace Drovan
