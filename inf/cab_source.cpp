#include "inf/cab_source.h"

#include <mspack.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "framework/message_catalog.h"
#include "fileobj/stream_utils.h"
#include "framework/string.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/engine_error.h"
#include "inf/outside_names.h"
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

int AdapterRead(mspack_file* handle, void* buffer, int bytes) {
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

// The decompressor and structure that one extraction uses: the CAB source's cached pair or a pair
// of its own.
struct Engine {
  mspack_system_ex* system = nullptr;
  mscab_decompressor* decompressor = nullptr;
};

// A cabinet open in a decompressor, closed when it goes. libmspack keeps the name it was opened by
// and opens the cabinet by it again to extract, so the name lives (at a fixed place) as long as
// the cabinet.
class OpenCabinet {
 public:
  OpenCabinet() = default;
  OpenCabinet(mscab_decompressor* decompressor, const std::string& name)
      : decompressor_(decompressor), name_(std::make_unique<std::string>(name)) {
    cabinet_ = decompressor_->open(decompressor_, name_->c_str());
  }
  ~OpenCabinet() { Close(); }
  OpenCabinet(const OpenCabinet&) = delete;
  OpenCabinet& operator=(const OpenCabinet&) = delete;
  OpenCabinet& operator=(OpenCabinet&& other) noexcept {
    if (this != &other) {
      Close();
      decompressor_ = other.decompressor_;
      cabinet_ = other.cabinet_;
      name_ = std::move(other.name_);
      other.cabinet_ = nullptr;
    }
    return *this;
  }

  mscabd_cabinet* get() const { return cabinet_; }

 private:
  void Close() {
    if (cabinet_ != nullptr) decompressor_->close(decompressor_, cabinet_);
    cabinet_ = nullptr;
  }

  mscab_decompressor* decompressor_ = nullptr;
  std::unique_ptr<std::string> name_;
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

// The newest member of the name found so far, in the cabinet that holds it.
struct BestMember {
  OpenCabinet cabinet;
  mscabd_file* member = nullptr;
  Processor::String archive;
  Stamp stamp;
};

bool IsCabinetName(const char16_t* name) {
  const int length = string_len(name);
  return length >= kCabSuffixLength &&
         string_casecmp(name + length - kCabSuffixLength, kCabSuffix, -1) == 0;
}

mscabd_file* FindMember(mscabd_cabinet& cabinet, const std::string& name) {
  for (mscabd_file* member = cabinet.files; member != nullptr; member = member->next) {
    if (member->filename != nullptr && string_casecmp(member->filename, name.c_str(), -1) == 0) {
      return member;
    }
  }
  return nullptr;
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
  ~CabSourceImpl() override { cached_decompressor_.reset(); }

  bool Extract(const char16_t* file_name, rio_dir* target_dir, const char16_t* target_name,
               ri_dir* source_dir) override;

 private:
  bool MakeEngine(ri_dir* source_dir, rio_dir* target_dir, Engine& engine,
                  std::unique_ptr<mspack_system_ex>& own_system, Decompressor& own_decompressor);
  // Walks the folder's archives for the newest member named `name`.
  void FindNewest(ri_dir& source_dir, const char16_t* file_name, const std::string& name,
                  Engine& engine, BestMember& best);
  bool ExtractMember(BestMember& best, const char16_t* file_name, const char16_t* target_name,
                     const std::string& output, rio_dir& target_dir, Engine& engine);

  WinSources* win_sources_;
  Decompressor cached_decompressor_;
  std::unique_ptr<mspack_system_ex> cached_system_;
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

  Engine engine;
  std::unique_ptr<mspack_system_ex> own_system;
  Decompressor own_decompressor;
  if (!MakeEngine(source_dir, target_dir, engine, own_system, own_decompressor)) return false;
  BestMember best;
  FindNewest(*source_dir, file_name, name, engine, best);
  if (best.member == nullptr) return false;
  if (!ExtractMember(best, file_name, target_name, output, *target_dir, engine)) return false;
  extracted_.insert(key);
  return true;
}

bool CabSourceImpl::MakeEngine(ri_dir* source_dir, rio_dir* target_dir, Engine& engine,
                               std::unique_ptr<mspack_system_ex>& own_system,
                               Decompressor& own_decompressor) {
  rio_dir* cache = win_sources_ != nullptr ? win_sources_->GetDriverCacheDir() : nullptr;
  if (cache != nullptr && source_dir->Compare(cache) == 0) {
    if (cached_decompressor_ == nullptr) {
      std::unique_ptr<mspack_system_ex> system =
          CreateMspackSystem(cache, win_sources_->GetDriversDir());
      if (system == nullptr) return false;
      Decompressor decompressor(CreateDecompressor(*system));
      if (decompressor == nullptr) return false;
      cached_system_ = std::move(system);
      cached_decompressor_ = std::move(decompressor);
    }
    cached_system_->target = target_dir;
    engine.system = cached_system_.get();
    engine.decompressor = cached_decompressor_.get();
    return true;
  }
  own_system = CreateMspackSystem(source_dir, target_dir);
  if (own_system == nullptr) return false;
  own_decompressor.reset(CreateDecompressor(*own_system));
  if (own_decompressor == nullptr) return false;
  engine.system = own_system.get();
  engine.decompressor = own_decompressor.get();
  return true;
}

void CabSourceImpl::FindNewest(ri_dir& source_dir, const char16_t* file_name,
                               const std::string& name, Engine& engine, BestMember& best) {
  std::unique_ptr<i_dir::iterator> entry(source_dir.Enumerate());
  for (; entry != nullptr && entry->good(); entry->Next()) {
    if (entry->GetType() == EntryTypeDirectory) continue;
    const char16_t* archive = entry->GetName();
    if (archive == nullptr || !IsCabinetName(archive)) continue;
    LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0,
                u"CopyFiles({0}): Search driver in '{1}'.", file_name, archive);
    std::string narrow_archive;
    if (!Narrow(archive, narrow_archive)) continue;
    OpenCabinet cabinet(engine.decompressor, narrow_archive);
    RethrowPending(*engine.system);
    if (cabinet.get() == nullptr) continue;
    mscabd_file* member = FindMember(*cabinet.get(), name);
    if (member == nullptr) continue;
    LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0,
                u"CopyFiles({0}): File in '{1}' found.", file_name, archive);
    const Stamp stamp = Stamp::Of(*member);
    if (best.member != nullptr && !stamp.IsNewerThan(best.stamp)) continue;
    best.cabinet = std::move(cabinet);
    best.member = member;
    best.archive = Processor::String(archive);
    best.stamp = stamp;
  }
}

bool CabSourceImpl::ExtractMember(BestMember& best, const char16_t* file_name,
                                  const char16_t* target_name, const std::string& output,
                                  rio_dir& target_dir, Engine& engine) {
  mspack_system_ex& system = *engine.system;
  system.target_created = false;
  system.target_failed = false;
  const int result = engine.decompressor->extract(engine.decompressor, best.member, output.c_str());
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
