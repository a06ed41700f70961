// Writing a hive back at close: the pending bins first, then the base block that counts them.
//
// The order matters for a crash or a failed write in between: a base block whose length counts bins
// that are not in the file makes a hive that strict readers refuse, while bins beyond the old length
// are cut off again when the file is next opened read-write. So the bins are written and made
// durable before the base block is touched, and a failure at any step is reported.
#include <cstring>

#include "registry/hive.h"
#include "registry/hive_file.h"
#include "registry/hive_format.h"

namespace registry {

using namespace registry_format;

bool Hive::WriteBins() {
  for (const auto& bin : pending_) {
    if (!Write(BinToFileOffset(bin->offset), bin->bytes.get(), bin->size, true, true)) return false;
  }
  return file_->Flush();
}

bool Hive::WriteBaseBlock() {
  uint8_t base[kBaseBlockSize];
  if (!file_->ReadAt(0, base, sizeof base)) return false;
  const Bin& last = *pending_.back();
  PutLe32(base + kBaseLength, last.offset + last.size);
  const uint64_t stamp = Le64(base + kBaseTimeStamp);
  if (stamp != 0) PutLe64(base + kBaseTimeStamp, stamp + 1);
  PutLe32(base + kBaseChecksum, HiveChecksum(base));
  return Write(0, base, sizeof base, true, true);
}

bool Hive::Flush() {
  if (pending_.empty()) return true;
  const bool written = WriteBins() && WriteBaseBlock();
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
  file_.reset();
  return written;
}

}  // namespace registry
