#include "inf/syntax/inf_cache.h"

#include <unicode/uchar.h>

#include <map>
#include <memory>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "framework/error.h"
#include "framework/string.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/syntax/inf.h"

InfCache::~InfCache() = default;

namespace {

constexpr uint64_t kTagCacheDirNotReadable = 0x6b1f93a4d20ce857ULL;

// File names in the order of ICU's default case folding, so that names differing only in case
// meet.
struct CaseInsensitiveLess {
  bool operator()(const Processor::String& a, const Processor::String& b) const {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
  }
};

class InfCacheImpl final : public InfCache {
 public:
  InfCacheImpl(ri_dir* dir, uint8_t flags) : dir_(dir), flags_(flags) {}
  ~InfCacheImpl() override;

  ri_dir* GetDir() override { return dir_; }
  const char16_t* GetName(const Inf* inf) override;
  Inf* OpenInf(const char16_t* name) override;

 private:
  std::map<Processor::String, Inf*, CaseInsensitiveLess> infs_;
  ri_dir* dir_;
  uint8_t flags_;
};

InfCacheImpl::~InfCacheImpl() {
  for (auto& [name, inf] : infs_) delete inf;
  ReleaseDir(dir_);
}

const char16_t* InfCacheImpl::GetName(const Inf* inf) {
  for (auto& [name, cached] : infs_) {
    // The key's buffer is terminated once and then stays as it is.
    if (cached == inf) return const_cast<Processor::String&>(name).c_str();
  }
  return nullptr;
}

Inf* InfCacheImpl::OpenInf(const char16_t* name) {
  if (IsNullOrEmpty(name)) return nullptr;
  const Processor::String key(name);
  const auto found = infs_.find(key);
  if (found != infs_.end()) return found->second;

  std::unique_ptr<ri_file> file(dir_->OpenFile(name, false));
  if (file == nullptr) {
    TraceError(Common::EventLevelError, TakeError(*dir_));
    return nullptr;
  }
  std::unique_ptr<Inf> inf(ParseInf(file.get(), nullptr, nullptr, flags_));
  file.reset();
  if (inf == nullptr) {
    LogMessage1(Common::EventLevelError, kTraceModule, 0, 0, u"OpenInf: Failed to parse '{0}'.",
                name);
    return nullptr;
  }
  Inf* const cached = inf.get();
  infs_.emplace(key, inf.release());
  return cached;
}

}  // namespace

std::unique_ptr<InfCache> CreateInfCache(ri_dir* directory, bool checksum) {
  if (directory == nullptr) return nullptr;
  i_dir* self = OpenSelf(static_cast<i_dir*>(directory));
  // The directory keeps its error; the cache throws a copy.
  if (self == nullptr) throw Common::Error(directory->GetError());
  ri_dir* readable = dynamic_cast<ri_dir*>(self);
  if (readable == nullptr) {
    // A directory class whose "." handle is not readable as a directory cannot serve the cache.
    ReleaseDir(self);
    throw MakeFileError(kTagCacheDirNotReadable, FileErrNotSupported, FileMsgNotSupported);
  }
  return std::make_unique<InfCacheImpl>(readable, checksum ? InfParseChecksum : 0);
}
