#include "inf/driver_sources.h"

#include <unicode/uchar.h>

#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/outside_names.h"
#include "framework/error.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "hwdetect/target_platform.h"
#include "inf/engine_error.h"
#include "inf/syntax/inf.h"
#include "message_ids.h"

namespace Drovan {

namespace {

constexpr uint64_t kTagSectionMissing = 0x3f61d2a48c7b09e5ULL;
constexpr uint64_t kTagEntryUnnamed = 0xa50e8c17f3d2946bULL;
constexpr uint64_t kTagFilesEntryEmpty = 0x6d2b47e01a9cf358ULL;
constexpr uint64_t kTagNotPlain = 0x18c9f3b6e57a2d40ULL;
constexpr uint64_t kTagInfDefect = 0x7b2e05d9c4a1f36eULL;

constexpr const char16_t* kFilesPrefix = u"SourceDisksFiles";
constexpr const char16_t* kNamesPrefix = u"SourceDisksNames";
constexpr int kPrefixLength = 16;  // both prefixes

using FileInformation = DriverSources::FileInformation;
using FileList = std::list<FileInformation>;

bool Contains(const FileList& list, const FileInformation& record) {
  for (const FileInformation& other : list) {
    if (IsFileInfoEqual(other, record)) return true;
  }
  return false;
}

void AppendNew(FileList& list, const FileInformation& record) {
  if (!Contains(list, record)) list.push_back(record);
}

// A text that two records share exactly when IsFileInfoEqual calls them equal: the fields it
// compares, folded where it ignores case, each after its length.
std::u16string FileKey(const FileInformation& record) {
  std::u16string key;
  const auto add = [&key](const Processor::String& field, bool fold) {
    icu::UnicodeString text(field);
    if (fold) text.foldCase(U_FOLD_CASE_DEFAULT);
    for (char c : std::to_string(text.length())) key += static_cast<char16_t>(c);
    key += u':';
    key.append(reinterpret_cast<const char16_t*>(text.getBuffer()),
               static_cast<size_t>(text.length()));
  };
  add(record.name, true);
  add(record.platform, false);
  add(record.subdirectory, true);
  add(record.sourceDisk.path, true);
  return key;
}

// Appends the records of `records` that neither `list` nor an earlier record of `records` holds.
// The records already in `list` are few (the INF and its catalog); those of `records` meet through
// their keys, so a package of many files costs no comparison of every pair.
void AppendAllNew(FileList& list, const FileList& records) {
  const size_t before = list.size();
  std::unordered_set<std::u16string> seen;
  for (const FileInformation& record : records) {
    if (!seen.insert(FileKey(record)).second) continue;
    bool held = false;
    auto it = list.begin();
    for (size_t i = 0; i < before && !held; ++i, ++it) held = IsFileInfoEqual(*it, record);
    if (!held) list.push_back(record);
  }
}

// A defect of the INF: `pattern` formatted with `args` is traced at error level with the code
// 0x1d019a and thrown as the error's text. CreateDriverSources names the INF and the section above
// it.
[[noreturn]] void ThrowContentError(uint64_t tag, const char16_t* pattern,
                                    std::initializer_list<Processor::Variant> args) {
  const std::vector<Processor::Variant> values(args);
  const Processor::String text = Processor::FormatMessageArgs(
      Processor::String(pattern), values.data(), static_cast<int32_t>(values.size()));
  LogMessage0(Common::EventLevelError, kTraceModule, ErrInfContent, 0, text);
  throw MakeTextError(tag, ErrInfContent, text);
}

[[noreturn]] void ThrowContentError(uint64_t tag, uint32_t message,
                                    std::initializer_list<Processor::Variant> args) {
  ThrowContentError(tag, CatalogText(message), args);
}

// A name or path from the INF that is about to reach a directory, refused unless it is plain.
void RequirePlain(bool plain, const Processor::String& text) {
  if (plain) return;
  ThrowContentError(kTagNotPlain,
                    u"CreateDriverSources: '{0}' is not a plain file name or relative path.",
                    {text});
}

// The size of the folder's entry `name`; 0 when there is none.
uint64_t SizeInFolder(ri_dir& folder, const Processor::String& name) {
  Processor::String copy(name);
  RequirePlain(IsPlainName(copy.c_str()), name);
  std::unique_ptr<i_dir::iterator> entry(folder.Stat(copy.c_str()));
  if (entry == nullptr) {
    Common::DiscardError(TakeError(folder));  // a missing file has no size; that is all
    return 0;
  }
  return entry->GetSize();
}

// Leading and trailing '\', '/' and '"' removed; inner separators stay.
Processor::String TrimSourcePath(const char16_t* text) {
  if (IsNullOrEmpty(text)) return Processor::String();
  auto trimmed = [](char16_t unit) { return unit == u'\\' || unit == u'/' || unit == u'"'; };
  const int32_t length = string_len(text);
  int32_t start = 0;
  int32_t end = length;
  while (start < end && trimmed(text[start])) ++start;
  while (end > start && trimmed(text[end - 1])) --end;
  return Processor::String(text + start, end - start);
}

// Field `index` cleaned up as a folder below the driver folder: empty for a missing, empty or "."
// field; a path that is not plain is refused.
Processor::String SourcePath(const SectionEntry& entry, int32_t index) {
  const char16_t* field = entry.GetField(index);
  if (IsNullOrEmpty(field) || string_casecmp(field, u".", -1) == 0) return Processor::String();
  Processor::String path = TrimSourcePath(field);
  if (!path.IsEmpty()) RequirePlain(IsPlainRelativePath(path.c_str()), path);
  return path;
}

// The text after `prefix` when `name` is a section of that family: true with an empty decoration
// for the undecorated section, the text after the '.' for a decorated one.
bool SectionDecoration(const char16_t* name, const char16_t* prefix,
                       Processor::String& decoration) {
  if (string_len(name) < kPrefixLength || string_casecmp(name, prefix, kPrefixLength) != 0) {
    return false;
  }
  const char16_t* rest = name + kPrefixLength;
  if (*rest != u'\0' && *rest != u'.') return false;
  decoration = Processor::String(*rest == u'.' ? rest + 1 : rest);
  return true;
}

class DriverSourcesImpl : public DriverSources {
 public:
  DriverSourcesImpl(ri_dir* folder, const Inf* layout_inf, const Section* section,
                    const char16_t* platform)
      : folder_(folder), layout_inf_(layout_inf), section_(section), platform_(platform) {}

  // Builds the list; throws ErrInfContent for the INF's defects.
  void Build(const Processor::String& inf_name);

  uint32_t GetFileCount() const override { return static_cast<uint32_t>(files_.size()); }
  const FileInformation* GetFile(uint32_t index) override;
  void AddFiles(DriverSources* other) override;
  std::unique_ptr<DriverSources> Clone() const override;

 private:
  void AddInfAndCatalog(const Processor::String& inf_name);
  // The file names of one section's CopyFiles directives, in order.
  void LocateSourcesImpl(const Section& section, std::vector<Processor::String>& names) const;
  // Every description of `name` in `inf`'s SourceDisksFiles sections.
  void LocateSourceFile(const Inf& inf, const Processor::String& name, FileList& found) const;
  // The disk `disk_id` of the names section `names_section` into `record`; false when either is
  // missing.
  bool LocateSourceDisk(const Inf& inf, const Processor::String& names_section,
                        const char16_t* disk_id, FileInformation& record) const;
  // The record of one SourceDisksFiles entry, without its disk.
  FileInformation FileRecord(const SectionEntry& entry, const Processor::String& name,
                             const Processor::String& decoration) const;

  ri_dir* folder_;
  const Inf* layout_inf_;
  const Section* section_;
  FileList files_;
  int32_t cached_index_ = -1;
  FileList::iterator cached_position_;
  const char16_t* platform_;
};

void DriverSourcesImpl::Build(const Processor::String& inf_name) {
  AddInfAndCatalog(inf_name);
  std::vector<Processor::String> names;
  LocateSourcesImpl(*section_, names);
  const Inf& inf = *section_->GetInf();
  Processor::String co_installers(section_->GetName());
  co_installers.append(Processor::String(u".CoInstallers"));
  if (const Section* section = inf.FindSection(co_installers.c_str())) {
    LocateSourcesImpl(*section, names);
  }
  FileList collected;
  for (const Processor::String& name : names) {
    // Every name, whatever the SourceDisksFiles entry that describes it says.
    RequirePlain(IsPlainName(Processor::String(name).c_str()), name);
    FileList found;
    LocateSourceFile(inf, name, found);
    if (layout_inf_ != nullptr) {
      FileList from_layout;
      LocateSourceFile(*layout_inf_, name, from_layout);
      for (const FileInformation& record : from_layout) AppendNew(found, record);
    }
    if (found.empty()) {
      FileInformation bare;
      bare.name = name;
      bare.size = SizeInFolder(*folder_, name);
      collected.push_back(bare);
      continue;
    }
    collected.insert(collected.end(), found.begin(), found.end());
  }
  AppendAllNew(files_, collected);
}

void DriverSourcesImpl::AddInfAndCatalog(const Processor::String& inf_name) {
  if (!inf_name.IsEmpty()) {
    FileInformation record;
    record.name = inf_name;
    record.kind = kFileInf;
    record.size = SizeInFolder(*folder_, inf_name);
    files_.push_back(record);
  }
  const Section* version = section_->GetInf()->FindSection(u"version");
  if (version == nullptr) return;
  Processor::String catalog;
  const SectionEntry* entry = version->FindEntry(u"CatalogFile");
  if (entry != nullptr && !IsNullOrEmpty(entry->GetField(0))) {
    catalog = Processor::String(entry->GetField(0));
  } else {
    const int32_t dot = inf_name.lastIndexOf(u'.');
    if (dot < 0) return;
    Processor::ExtractSubstring(inf_name, 0, dot + 1, catalog);
    catalog.append(Processor::String(u"cat"));
  }
  Processor::String copy(catalog);
  RequirePlain(IsPlainName(copy.c_str()), catalog);
  std::unique_ptr<i_dir::iterator> found(folder_->Stat(copy.c_str()));
  if (found == nullptr) {
    Common::DiscardError(TakeError(*folder_));  // no catalog beside the INF: no record
    return;
  }
  FileInformation record;
  record.name = catalog;
  record.kind = kFileCatalog;
  record.size = found->GetSize();
  files_.push_back(record);
}

void DriverSourcesImpl::LocateSourcesImpl(const Section& section,
                                          std::vector<Processor::String>& names) const {
  const Inf& inf = *section.GetInf();
  // A list named again adds only names already there: it is read once, so that a directive naming
  // one list many times costs its mentions, not its mentions times the list.
  std::unordered_set<const Section*> read;
  for (int32_t i = 0; i < section.GetEntryCount(); ++i) {
    const SectionEntry& entry = *section.GetEntry(i);
    if (string_casecmp(entry.GetKey(), u"CopyFiles", -1) != 0) continue;
    for (int32_t f = 0; f < entry.GetFieldCount(); ++f) {
      const char16_t* value = entry.GetField(f);
      if (value[0] == u'@') {
        names.emplace_back(value + 1);
        continue;
      }
      if (value[0] == u'\0') continue;
      const Section* list = inf.FindSection(value);
      if (list == nullptr) {
        if (section.FindEntry(u"Include") != nullptr) continue;
        ThrowContentError(kTagSectionMissing, MessageId::kSourcesSectionNotFound, {value});
      }
      if (!read.insert(list).second) continue;
      for (int32_t j = 0; j < list->GetEntryCount(); ++j) {
        const SectionEntry& file = *list->GetEntry(j);
        const char16_t* source = file.GetField(1);
        const char16_t* name = !IsNullOrEmpty(source) ? source : file.GetField(0);
        if (IsNullOrEmpty(name)) {
          ThrowContentError(kTagEntryUnnamed, MessageId::kSourcesEntryUnknown, {value, j});
        }
        names.emplace_back(name);
      }
    }
  }
}

FileInformation DriverSourcesImpl::FileRecord(const SectionEntry& entry,
                                              const Processor::String& name,
                                              const Processor::String& decoration) const {
  FileInformation record;
  record.name = name;
  record.platform = decoration;
  record.subdirectory = SourcePath(entry, 1);
  const char16_t* size = entry.GetField(2);
  if (!IsNullOrEmpty(size) && ParseUInt64(record.size, size, 10)) return record;
  record.size = SizeInFolder(*folder_, name);
  if (record.size == 0) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, ErrInfContent, 0,
                Processor::String(CatalogText(MessageId::kInvalidSourceFileSize)), name);
  }
  return record;
}

void DriverSourcesImpl::LocateSourceFile(const Inf& inf, const Processor::String& name,
                                         FileList& found) const {
  Processor::String key(name);
  for (int32_t i = 0; i < inf.GetSectionCount(); ++i) {
    const Section& files = *inf.GetSection(i);
    Processor::String decoration;
    if (!SectionDecoration(files.GetName(), kFilesPrefix, decoration)) continue;
    if (!decoration.IsEmpty() && platform_[0] != u'\0' &&
        !EqualsIgnoringCase(decoration, Processor::String(platform_))) {
      continue;
    }
    const SectionEntry* entry = files.FindEntry(key.c_str());
    if (entry == nullptr) continue;
    // "name =" describes nothing: no disk, no folder, no size.
    if (entry->GetFieldCount() == 0 ||
        (entry->GetFieldCount() == 1 && IsNullOrEmpty(entry->GetField(0)))) {
      ThrowContentError(kTagFilesEntryEmpty, MessageId::kInvalidSourceDiskFiles, {name});
    }
    FileInformation record = FileRecord(*entry, name, decoration);
    const char16_t* disk_id = entry->GetField(0);
    bool located = false;
    if (decoration.IsEmpty()) {
      for (int32_t j = 0; j < inf.GetSectionCount(); ++j) {
        const Section& names = *inf.GetSection(j);
        FileInformation copy = record;
        if (!SectionDecoration(names.GetName(), kNamesPrefix, copy.platform)) continue;
        if (!LocateSourceDisk(inf, Processor::String(names.GetName()), disk_id, copy)) continue;
        found.push_back(copy);
        located = true;
      }
    } else {
      Processor::String decorated(kNamesPrefix);
      decorated.append(u'.').append(decoration);
      located = LocateSourceDisk(inf, decorated, disk_id, record) ||
                LocateSourceDisk(inf, Processor::String(kNamesPrefix), disk_id, record);
      if (located) found.push_back(record);
    }
    if (!located) {
      LogMessage1(Common::EventLevelWarning, kTraceModule, ErrInfContent, 0,
                  Processor::String(CatalogText(MessageId::kNoDiskDescription)), name);
    }
  }
}

bool DriverSourcesImpl::LocateSourceDisk(const Inf& inf, const Processor::String& names_section,
                                         const char16_t* disk_id, FileInformation& record) const {
  Processor::String section_name(names_section);
  const Section* names = inf.FindSection(section_name.c_str());
  if (names == nullptr) return false;
  const SectionEntry* disk = names->FindEntry(disk_id);
  if (disk == nullptr) return false;
  record.sourceDisk.description = Processor::String(inf.ExpandStrings(disk->GetField(0), nullptr));
  const char16_t* tag_file = disk->GetField(1);
  record.sourceDisk.tagFile = Processor::String(!IsNullOrEmpty(tag_file) ? tag_file : nullptr);
  record.sourceDisk.path = SourcePath(*disk, 3);
  return true;
}

const FileInformation* DriverSourcesImpl::GetFile(uint32_t index) {
  if (index >= files_.size()) return nullptr;
  if (cached_index_ < 0) {
    cached_index_ = 0;
    cached_position_ = files_.begin();
  }
  std::advance(cached_position_, static_cast<int64_t>(index) - cached_index_);
  cached_index_ = static_cast<int32_t>(index);
  return &*cached_position_;
}

void DriverSourcesImpl::AddFiles(DriverSources* other) {
  if (other == nullptr) return;
  const uint32_t count = other->GetFileCount();  // the list may be this one
  for (uint32_t i = 0; i < count; ++i) {
    const FileInformation record = *other->GetFile(i);
    AppendNew(files_, record);
  }
}

std::unique_ptr<DriverSources> DriverSourcesImpl::Clone() const {
  auto clone = std::make_unique<DriverSourcesImpl>(folder_, layout_inf_, section_, platform_);
  clone->files_ = files_;
  return clone;
}

}  // namespace

DriverSources::~DriverSources() = default;

bool IsFileInfoEqual(const DriverSources::FileInformation& a,
                     const DriverSources::FileInformation& b) {
  return EqualsIgnoringCase(a.name, b.name) && a.platform == b.platform &&
         EqualsIgnoringCase(a.subdirectory, b.subdirectory) &&
         EqualsIgnoringCase(a.sourceDisk.path, b.sourceDisk.path);
}

std::unique_ptr<DriverSources> CreateDriverSources(ri_dir* folder, const Inf* layout_inf,
                                                   const Section* section,
                                                   const Processor::String& inf_name,
                                                   uint32_t platform) {
  if (folder == nullptr || section == nullptr) {
    LogMessage0(Common::EventLevelError, kTraceModule, 0, 0,
                u"CreateDriverSources: Invalid arguments");
    return nullptr;
  }
  auto sources =
      std::make_unique<DriverSourcesImpl>(folder, layout_inf, section, PlatformName(platform));
  try {
    sources->Build(inf_name);
  } catch (const Common::Error& error) {
    if (error.Code() != ErrInfContent) throw;
    // The defect's own text says which entry and why; this one says where.
    Common::Error located = MakeTextError(
        kTagInfDefect, ErrInfContent,
        Processor::FormatMessage2(
            Processor::String(u"The files of section '{1}' of INF file '{0}' cannot be listed."),
            Processor::Variant(inf_name), Processor::Variant(section->GetName())));
    located.SetCause(error);
    throw located;
  }
  return sources;
}

}  // namespace Drovan
