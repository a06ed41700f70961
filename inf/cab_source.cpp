#include "inf/cab_source.h"

#include <mspack.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/outside_names.h"
#include "fileobj/stream_utils.h"
#include "framework/message_catalog.h"
#include "framework/string.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/engine_error.h"
#include "inf/win_sources.h"
#include "message_ids.h"

namespace {

constexpr uint64_t kTagOpenSource = 0x71c4e0a9b35d2f18ULL;
constexpr uint64_t kTagCreateTarget = 0x0e93b6d74a1c58f2ULL;
constexpr uint64_t kTagReadSource = 0xc25a17f08e6b94d3ULL;
constexpr uint64_t kTagWriteTarget = 0x9b03f5e2c7a6184dULL;
constexpr uint64_t kTagSeek = 0x4f8d2a61b0e3c975ULL;
constexpr uint64_t kTagTell = 0xe6175c3d92a0fb48ULL;

constexpr const char16_t* kCabSuffix = u".cab";
constexpr int kCabSuffixLength = 4;

// libmspack's I/O structure, followed by the directories in which its files are opened. libmspack
// only ever sees the leading mspack_system and hands it back to open and alloc.
struct mspack_system_ex {
  mspack_system system;
  ri_dir* source;   // read-mode opens (borrowed)
  rio_dir* target;  // write-mode opens (borrowed, may be null)
  // What the adapter learnt during one libmspack call: whether it created the target file (so a
  // failed extraction can remove it), whether writing or closing it failed, and an exception that
  // must not cross libmspack's C frames and is rethrown once libmspack has returned.
  bool target_created = false;
  bool target_failed = false;
  std::exception_ptr pending;
};

enum FileKind : int { kWriteFile = 0, kReadFile = 1 };

// An open file of the adapter.
struct mspack_file_ex {
  int kind;
  std::unique_ptr<ri_file> reader;
  std::unique_ptr<rio_file> writer;
  std::string name;  // as libmspack named it
  mspack_system_ex* owner;
};

mspack_file_ex* Ex(mspack_file* file) { return reinterpret_cast<mspack_file_ex*>(file); }

// Each byte becomes the unit of the same value.
std::u16string Widen(const char* name) {
  std::u16string wide;
  for (const char* c = name; *c != '\0'; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return wide;
}

// The 8-bit form of a name for libmspack; false when a unit does not fit in a byte (cutting it to
// its low byte could make a separator of it).
bool Narrow(const char16_t* name, std::string& narrow) {
  narrow.clear();
  for (const char16_t* unit = name; *unit != 0; ++unit) {
    if (*unit > 0xFF) return false;
    narrow.push_back(static_cast<char>(*unit));
  }
  return true;
}

// Runs an adapter entry so that nothing it throws crosses libmspack: the exception is kept in the
// structure and `failed` is returned instead.
template <typename Result, typename Body>
Result Guarded(mspack_system_ex* owner, Result failed, Body body) {
  try {
    return body();
  } catch (...) {
    if (!owner->pending) owner->pending = std::current_exception();
    return failed;
  }
}

// The adapter's traced report of a failed step on `name`.
void Report(Common::EventLevel level, uint64_t tag, uint32_t message, const std::string& name,
            const Common::Error& cause) {
  TraceError(level, MakeCatalogError(tag, ErrFileCopy, message, {Processor::Variant(name.c_str())},
                                     cause));
}

mspack_file* AdapterOpen(mspack_system* self, const char* filename, int mode) {
  auto* owner = reinterpret_cast<mspack_system_ex*>(self);
  return Guarded<mspack_file*>(owner, nullptr, [&]() -> mspack_file* {
    auto file = std::make_unique<mspack_file_ex>();
    file->name = filename;
    file->owner = owner;
    const std::u16string wide = Widen(filename);
    if (mode == MSPACK_SYS_OPEN_READ) {
      file->kind = kReadFile;
      file->reader.reset(owner->source->OpenFile(wide.c_str(), false));
      if (file->reader == nullptr) {
        Report(Common::EventLevelError, kTagOpenSource, MessageId::kCannotOpenCabSource, file->name,
               TakeError(*owner->source));
        return nullptr;
      }
    } else if (mode == MSPACK_SYS_OPEN_WRITE) {
      if (owner->target == nullptr) return nullptr;
      file->kind = kWriteFile;
      file->writer.reset(owner->target->CreateFileRW(wide.c_str(), false, nullptr));
      if (file->writer == nullptr) {
        Report(Common::EventLevelSevere, kTagCreateTarget, MessageId::kCannotCreateTargetFile,
               file->name, TakeError(*owner->target));
        return nullptr;
      }
      owner->target_created = true;
    } else {
      return nullptr;  // libmspack's CAB reader never updates or appends
    }
    return reinterpret_cast<mspack_file*>(file.release());
  });
}

void AdapterClose(mspack_file* handle) {
  if (handle == nullptr) return;
  std::unique_ptr<mspack_file_ex> file(Ex(handle));
  mspack_system_ex* owner = file->owner;
  Guarded<int>(owner, 0, [&] {
    if (file->writer == nullptr) return 0;
    // Data that cannot be made durable is not a finished extraction.
    static_cast<ro_file&>(*file->writer).Flush();
    if (file->writer->failed()) {
      owner->target_failed = true;
      Report(Common::EventLevelSevere, kTagWriteTarget, MessageId::kCannotWriteTargetFile,
             file->name, TakeError(*file->writer));
    }
    return 0;
  });
}

// libmspack keeps a folder's input handle between extractions, and after a cabinet that it could
// not open again that handle is null: every I/O entry point of the adapter answers a null handle
// with an error instead of reaching through it.

int AdapterRead(mspack_file* handle, void* buffer, int bytes) {
  if (handle == nullptr) return -1;
  mspack_file_ex* file = Ex(handle);
  if (file->kind != kReadFile || bytes < 1) return 0;
  return Guarded<int>(file->owner, -1, [&] {
    uint32_t count = 0;
    file->reader->Read(buffer, static_cast<uint32_t>(bytes), count);
    if (file->reader->failed()) {
      Report(Common::EventLevelError, kTagReadSource, MessageId::kCannotReadCabSource, file->name,
             TakeError(*file->reader));
      return -1;  // a failed read must not pass for the end of the data
    }
    return static_cast<int>(count);
  });
}

int AdapterWrite(mspack_file* handle, void* buffer, int bytes) {
  if (handle == nullptr) return -1;
  mspack_file_ex* file = Ex(handle);
  if (file->kind != kWriteFile || bytes <= 0) return 0;
  return Guarded<int>(file->owner, -1, [&] {
    uint32_t count = 0;
    static_cast<ro_file&>(*file->writer).Write(buffer, static_cast<uint32_t>(bytes), count);
    if (file->writer->failed()) {
      file->owner->target_failed = true;
      Report(Common::EventLevelSevere, kTagWriteTarget, MessageId::kCannotWriteTargetFile,
             file->name, TakeError(*file->writer));
    }
    return static_cast<int>(count);
  });
}

int AdapterSeek(mspack_file* handle, off_t offset, int mode) {
  if (handle == nullptr) return -1;
  mspack_file_ex* file = Ex(handle);
  if (file->kind != kReadFile) return -1;
  return Guarded<int>(file->owner, -1, [&] {
    ri_file& reader = *file->reader;
    switch (mode) {
      case MSPACK_SYS_SEEK_START:
        reader.SeekSet(offset);
        break;
      case MSPACK_SYS_SEEK_CUR:
        reader.SeekCur(offset);
        break;
      case MSPACK_SYS_SEEK_END:
        reader.SeekEnd(offset);
        break;
      default:
        return -1;
    }
    if (!reader.failed()) return 0;
    Report(Common::EventLevelError, kTagSeek, MessageId::kCannotFindPosition, file->name,
           TakeError(reader));
    return -1;
  });
}

off_t AdapterTell(mspack_file* handle) {
  if (handle == nullptr) return -1;
  mspack_file_ex* file = Ex(handle);
  if (file->kind != kReadFile) return 0;
  return Guarded<off_t>(file->owner, -1, [&] {
    const uint64_t position = file->reader->SeekCur(0);
    if (file->reader->failed()) {
      Report(Common::EventLevelError, kTagTell, MessageId::kCannotSetPosition, file->name,
             TakeError(*file->reader));
      return off_t{-1};
    }
    return static_cast<off_t>(position);
  });
}

void AdapterMessage(mspack_file*, const char*, ...) {}  // libmspack's own messages are dropped
void* AdapterAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void AdapterFree(void* pointer) { std::free(pointer); }
void AdapterCopy(void* source, void* destination, size_t bytes) {
  std::memcpy(destination, source, bytes);
}

// An I/O structure over `source` and `target`; none without a source directory.
std::unique_ptr<mspack_system_ex> CreateMspackSystem(ri_dir* source, rio_dir* target) {
  if (source == nullptr) return nullptr;
  auto system = std::make_unique<mspack_system_ex>();
  system->system = mspack_system{AdapterOpen, AdapterClose, AdapterRead,    AdapterWrite,
                                 AdapterSeek, AdapterTell,  AdapterMessage, AdapterAlloc,
                                 AdapterFree, AdapterCopy,  nullptr};
  system->source = source;
  system->target = target;
  return system;
}

// Whether libmspack was built with the same file offsets as this library; a decompressor of a
// library that reads positions of another width would misplace every seek.
bool LibmspackMatches() {
  static const bool matches = [] {
    int result = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(result);
    return result == MSPACK_ERR_OK;
  }();
  return matches;
}

// A decompressor over `system`, or null.
mscab_decompressor* CreateDecompressor(mspack_system_ex& system) {
  if (!LibmspackMatches()) return nullptr;
  return mspack_create_cab_decompressor(&system.system);
}

struct DecompressorDeleter {
  void operator()(mscab_decompressor* decompressor) const {
    mspack_destroy_cab_decompressor(decompressor);
  }
};
using Decompressor = std::unique_ptr<mscab_decompressor, DecompressorDeleter>;

// A cabinet open in a decompressor, closed when it goes. libmspack keeps the name it was opened by
// and opens the cabinet by it again to extract, so the name lives (at a fixed place) as long as
// the cabinet.
class OpenCabinet {
 public:
  OpenCabinet(mscab_decompressor* decompressor, const std::string& name)
      : decompressor_(decompressor), name_(std::make_unique<std::string>(name)) {
    cabinet_ = decompressor_->open(decompressor_, name_->c_str());
  }
  ~OpenCabinet() { Close(); }
  OpenCabinet(const OpenCabinet&) = delete;
  OpenCabinet& operator=(const OpenCabinet&) = delete;

  mscabd_cabinet* get() const { return cabinet_; }

 private:
  void Close() {
    if (cabinet_ != nullptr) decompressor_->close(decompressor_, cabinet_);
    cabinet_ = nullptr;
  }

  mscab_decompressor* const decompressor_;
  const std::unique_ptr<std::string> name_;
  mscabd_cabinet* cabinet_ = nullptr;
};

// A member's time stamp, compared field by field from the year down.
struct Stamp {
  int fields[6] = {0, 0, 0, 0, 0, 0};

  static Stamp Of(const mscabd_file& member) {
    Stamp stamp;
    const int values[6] = {member.date_y, member.date_m, member.date_d,
                           member.time_h, member.time_m, member.time_s};
    std::memcpy(stamp.fields, values, sizeof(values));
    return stamp;
  }
  bool IsNewerThan(const Stamp& other) const {
    for (int i = 0; i < 6; ++i) {
      if (fields[i] != other.fields[i]) return fields[i] > other.fields[i];
    }
    return false;
  }
};

bool IsCabinetName(const char16_t* name) {
  const int length = string_len(name);
  return length >= kCabSuffixLength &&
         string_casecmp(name + length - kCabSuffixLength, kCabSuffix, -1) == 0;
}

// Member names in the order of their case-insensitive comparison.
struct NarrowLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return string_casecmp(a.c_str(), b.c_str(), -1) < 0;
  }
};

// The newest member of one name among a folder's archives.
struct IndexedMember {
  mscabd_file* member = nullptr;
  Processor::String archive;
  Stamp stamp;
};

// The archives of one source folder, each opened once, and the newest member of every name they
// hold. Members are destroyed in reverse: the cabinets close before their decompressor goes.
struct FolderIndex {
  DirHandle own_source;  // the index's own handle, when one was had
  std::unique_ptr<mspack_system_ex> system;
  Decompressor decompressor;
  std::deque<OpenCabinet> cabinets;
  std::map<std::string, IndexedMember, NarrowLess> newest;
};

// Enters the members of `cabinet` into `newest`: a name's first member in this cabinet, when it
// is newer than what an earlier archive holds (equal stamps stay with the earlier archive).
void AddMembers(mscabd_cabinet& cabinet, const Processor::String& archive,
                std::map<std::string, IndexedMember, NarrowLess>& newest) {
  std::set<std::string, NarrowLess> seen;
  for (mscabd_file* member = cabinet.files; member != nullptr; member = member->next) {
    if (member->filename == nullptr) continue;
    const std::string name(member->filename);
    if (!seen.insert(name).second) continue;
    const Stamp stamp = Stamp::Of(*member);
    const auto [held, added] = newest.try_emplace(name);
    if (!added && !stamp.IsNewerThan(held->second.stamp)) continue;
    held->second = IndexedMember{member, archive, stamp};
  }
}

void RethrowPending(mspack_system_ex& system) {
  if (!system.pending) return;
  std::exception_ptr pending = system.pending;
  system.pending = nullptr;
  std::rethrow_exception(pending);
}

}  // namespace

namespace Drovan {

namespace {

class CabSourceImpl : public CabSource {
 public:
  explicit CabSourceImpl(WinSources* sources) : win_sources_(sources) {}
  bool Extract(const char16_t* file_name, rio_dir* target_dir, const char16_t* target_name,
               ri_dir* source_dir) override;

 private:
  // The index of `source_dir`, built on the first request for the folder (`file_name` names the
  // request in the traces); null when no decompressor can be had. A folder without a path gets an
  // index of this request only, in `unkept`.
  FolderIndex* IndexOf(ri_dir& source_dir, const char16_t* file_name,
                       std::unique_ptr<FolderIndex>& unkept);
  std::unique_ptr<FolderIndex> BuildIndex(ri_dir& source_dir, const char16_t* file_name);
  bool ExtractMember(const IndexedMember& best, const char16_t* file_name,
                     const char16_t* target_name, const std::string& output, rio_dir& target_dir,
                     FolderIndex& index);

  WinSources* win_sources_;
  // Each folder's archives are read once per source, so that a file list naming many files costs
  // one pass over the archives' directories, not one per file.
  std::map<Processor::String, std::unique_ptr<FolderIndex>> indexes_;
  std::set<Processor::String> extracted_;
};

bool CabSourceImpl::Extract(const char16_t* file_name, rio_dir* target_dir,
                            const char16_t* target_name, ri_dir* source_dir) {
  if (source_dir == nullptr && win_sources_ != nullptr)
    source_dir = win_sources_->GetDriverCacheDir();
  if (target_dir == nullptr && win_sources_ != nullptr) target_dir = win_sources_->GetDriversDir();
  if (target_name == nullptr) target_name = file_name;
  if (source_dir == nullptr || target_dir == nullptr) return false;
  // Both names come from INF files: each must be one plain component that libmspack can be given.
  std::string name;
  std::string output;
  if (!IsPlainName(file_name) || !IsPlainName(target_name) || !Narrow(file_name, name) ||
      !Narrow(target_name, output)) {
    return false;
  }
  Processor::String key(target_dir->GetPath());
  key.append(Processor::String(target_name));
  if (extracted_.count(key) != 0) return true;

  std::unique_ptr<FolderIndex> unkept;
  FolderIndex* const index = IndexOf(*source_dir, file_name, unkept);
  if (index == nullptr) return false;
  const auto found = index->newest.find(name);
  if (found == index->newest.end()) return false;
  LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0, u"CopyFiles({0}): File in '{1}' found.",
              file_name, found->second.archive.c_str());
  if (!ExtractMember(found->second, file_name, target_name, output, *target_dir, *index)) {
    return false;
  }
  extracted_.insert(key);
  return true;
}

FolderIndex* CabSourceImpl::IndexOf(ri_dir& source_dir, const char16_t* file_name,
                                    std::unique_ptr<FolderIndex>& unkept) {
  const char16_t* const path = source_dir.GetPath();
  if (path == nullptr) {
    unkept = BuildIndex(source_dir, file_name);
    return unkept.get();
  }
  // The path and the class: views of different classes may show one folder differently.
  Processor::String key(typeid(source_dir).name());
  key.append(u'|').append(Processor::String(path));
  const auto found = indexes_.find(key);
  if (found != indexes_.end()) return found->second.get();
  std::unique_ptr<FolderIndex> index = BuildIndex(source_dir, file_name);
  if (index == nullptr) return nullptr;
  if (index->own_source == nullptr) {
    // Without a handle of its own the index cannot outlive the caller's directory object.
    unkept = std::move(index);
    return unkept.get();
  }
  FolderIndex* const kept = index.get();
  indexes_.emplace(key, std::move(index));
  return kept;
}

std::unique_ptr<FolderIndex> CabSourceImpl::BuildIndex(ri_dir& source_dir,
                                                       const char16_t* file_name) {
  auto index = std::make_unique<FolderIndex>();
  ri_dir* source = &source_dir;
  index->own_source.reset(OpenSelf(static_cast<i_dir*>(&source_dir)));
  if (auto* own = dynamic_cast<ri_dir*>(index->own_source.get())) {
    source = own;
  } else {
    if (index->own_source == nullptr) Common::DiscardError(TakeError(source_dir));
    index->own_source.reset();
  }
  index->system = CreateMspackSystem(source, nullptr);
  if (index->system == nullptr) return nullptr;
  index->decompressor.reset(CreateDecompressor(*index->system));
  if (index->decompressor == nullptr) return nullptr;

  std::unique_ptr<i_dir::iterator> entry(source->Enumerate());
  for (; entry != nullptr && entry->good(); entry->Next()) {
    if (entry->GetType() == EntryTypeDirectory) continue;
    const char16_t* archive = entry->GetName();
    if (archive == nullptr || !IsCabinetName(archive)) continue;
    LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0,
                u"CopyFiles({0}): Search driver in '{1}'.", file_name, archive);
    std::string narrow_archive;
    if (!Narrow(archive, narrow_archive)) continue;
    OpenCabinet& cabinet = index->cabinets.emplace_back(index->decompressor.get(), narrow_archive);
    RethrowPending(*index->system);
    if (cabinet.get() == nullptr) {
      index->cabinets.pop_back();
      continue;
    }
    AddMembers(*cabinet.get(), Processor::String(archive), index->newest);
  }
  return index;
}

bool CabSourceImpl::ExtractMember(const IndexedMember& best, const char16_t* file_name,
                                  const char16_t* target_name, const std::string& output,
                                  rio_dir& target_dir, FolderIndex& index) {
  mspack_system_ex& system = *index.system;
  system.target = &target_dir;
  system.target_created = false;
  system.target_failed = false;
  mscab_decompressor* const decompressor = index.decompressor.get();
  const int result = decompressor->extract(decompressor, best.member, output.c_str());
  system.target = nullptr;
  const bool extracted = result == MSPACK_ERR_OK && !system.target_failed && !system.pending;
  // A target that was not completed must not be found later as a file already in place.
  if (!extracted && system.target_created) {
    target_dir.Unlink(target_name);
    const Common::Error removal = TakeError(target_dir);
    if (removal.Code() != 0) TraceError(Common::EventLevelError, removal);
  }
  RethrowPending(system);
  LogMessage3(extracted ? Common::EventLevelInfo : Common::EventLevelWarning, kTraceModule,
              static_cast<uint32_t>(result), 0,
              Processor::String(CatalogText(MessageId::kDriverExtracted)), file_name, best.archive,
              static_cast<int32_t>(extracted ? 1 : 0));
  return extracted;
}

}  // namespace

CabSource::~CabSource() = default;

std::unique_ptr<CabSource> CreateCabSource(WinSources* sources) {
  return std::make_unique<CabSourceImpl>(sources);
}

}  // namespace Drovan
