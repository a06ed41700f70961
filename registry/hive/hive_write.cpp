// Writing a hive back at close: the changed ranges of the file's data, the pending bins, then the
// base block that counts them.
//
// The order matters for a crash or a failed write in between: a base block whose length counts bins
// that are not in the file makes a hive that strict readers refuse, while bins beyond the old
// length are cut off again when the file is next opened read-write. So everything else is written
// and made durable before the base block is touched, and a failure at any step is reported.
#include <algorithm>
#include <cstring>

#include "framework/endian.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/hive_format.h"
#include "registry/hive/subkey_index.h"

namespace registry {

using namespace registry_format;

// Each changed byte goes out once: the ranges are sorted and those that touch are joined.
bool Hive::WriteChanges() {
  std::sort(changed_.begin(), changed_.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  size_t i = 0;
  while (i < changed_.size()) {
    uint64_t start = changed_[i].start;
    uint64_t end = changed_[i].end;
    for (++i; i < changed_.size() && changed_[i].start <= end; ++i) {
      end = std::max(end, changed_[i].end);
    }
    if (!file_->WriteAt(start, image_.data() + start, static_cast<uint32_t>(end - start))) {
      return false;
    }
  }
  changed_.clear();
  return true;
}

bool Hive::WriteBins() {
  for (const auto& bin : pending_) {
    if (!file_->WriteAt(BinToFileOffset(bin->offset), bin->bytes.get(), bin->size)) return false;
  }
  return file_->Flush();
}

bool Hive::WriteBaseBlock() {
  uint8_t base[kBaseBlockSize];
  std::memcpy(base, image_.data(), sizeof base);
  const Bin& last = *pending_.back();
  endian::Write32le(base + kBaseLength, last.offset + last.size);
  const uint64_t stamp = endian::Read64le(base + kBaseTimeStamp);
  if (stamp != 0) endian::Write64le(base + kBaseTimeStamp, stamp + 1);
  endian::Write32le(base + kBaseChecksum, HiveChecksum(base));
  return file_->WriteAt(0, base, sizeof base);
}

bool Hive::Flush() {
  bool written = WriteChanges();
  if (written && !pending_.empty()) written = WriteBins() && WriteBaseBlock();
  pending_.clear();
  took_over_ = false;
  return written;
}

bool Hive::Close() {
  if (file_ == nullptr) return true;
  bool written = true;
  if (!read_only_) {
    written = Flush();
    written = file_->Flush() && written;
  }
  pending_.clear();
  changed_.clear();
  subkey_lookup_cache_.reset();
  file_.reset();
  image_.Release();
  return written;
}

}  // namespace registry
