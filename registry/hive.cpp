// The hive file: opening and validating the base block, and reading and writing byte ranges of the
// file's data and of the bins held in memory.
#include "registry/hive.h"

#include <cstring>

#include "registry/hive_file.h"
#include "registry/hive_format.h"

namespace registry {

using namespace registry_format;

Hive::Hive(std::unique_ptr<HiveFile> file, uint64_t& root_offset, bool read_only)
    : file_(std::move(file)), read_only_(read_only) {
  root_offset = 0;
  if (file_ == nullptr) return;
  if (!Validate(root_offset)) {
    root_offset = 0;
    file_.reset();
  }
}

Hive::~Hive() = default;

uint32_t Hive::HiveChecksum(const uint8_t* base_block) {
  uint32_t sum = 0;
  for (uint32_t at = 0; at < kBaseChecksum; at += 4) sum ^= Le32(base_block + at);
  if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
  if (sum == 0) return 1;
  return sum;
}

// Checks the base block in the order that decides which fault a damaged file reports, and for a
// read-write hive cuts or extends the file to the length the base block gives.
bool Hive::Validate(uint64_t& root_offset) {
  uint64_t size = 0;
  if (!file_->GetSize(size) || size % kPageSize != 0 || size < kBaseBlockSize) return false;
  file_size_ = size;
  uint8_t base[kBaseBlockSize];
  if (!file_->ReadAt(0, base, sizeof base)) return false;
  if (HiveChecksum(base) != Le32(base + kBaseChecksum)) return false;
  const uint32_t minor = Le32(base + kBaseMinor);
  if (std::memcmp(base + kBaseSignature, "regf", 4) != 0 || Le32(base + kBaseMajor) != 1 ||
      minor < 1 || minor > 5 || Le32(base + kBaseFormat) != 1) {
    return false;
  }
  if (Le32(base + kBaseSequence1) != Le32(base + kBaseSequence2)) return false;
  // The length decides the file's size below and bounds every cell offset: it must be whole pages
  // that cell offsets can address.
  const uint32_t length = Le32(base + kBaseLength);
  if (length % kPageSize != 0 || !RangeFits(0, length, kMaxCellOffset)) return false;
  if (!read_only_) {
    const uint64_t wanted = uint64_t{length} + kBaseBlockSize;
    if (!file_->SetSize(wanted)) return false;
    file_size_ = wanted;
  }
  const uint32_t root = Le32(base + kBaseRootCell);
  if (root > kMaxCellOffset) return false;
  minor_ = minor;
  root_offset = root;
  return true;
}

uint64_t Hive::DataEnd(bool full) const {
  if (took_over_ && !full) return file_size_ - kPageSize;
  return file_size_;
}

bool Hive::HoldsRange(uint64_t position, uint64_t length) const {
  if (file_ == nullptr) return false;
  if (RangeFits(position, length, DataEnd(false))) return true;
  for (const auto& bin : pending_) {
    const uint64_t start = BinToFileOffset(bin->offset);
    if (position >= start && RangeFits(position - start, length, bin->size)) return true;
  }
  return false;
}

uint64_t Hive::DataSize() const {
  if (file_ == nullptr) return 0;
  uint64_t size = DataEnd(false) - kBaseBlockSize;
  for (const auto& bin : pending_) size += bin->size;
  return size;
}

// Copies between a range of file positions and the one pending bin that holds it whole. Cells never
// cross bins, so a range that does not fit one bin comes from a damaged hive and is refused rather
// than copied in part.
bool Hive::CopyPending(uint64_t position, uint8_t* buffer, uint32_t count, bool to_pending) const {
  for (const auto& bin : pending_) {
    const uint64_t start = BinToFileOffset(bin->offset);
    if (position < start || !RangeFits(position - start, count, bin->size)) continue;
    uint8_t* at = bin->bytes.get() + (position - start);
    if (to_pending) {
      std::memcpy(at, buffer, count);
    } else {
      std::memcpy(buffer, at, count);
    }
    return true;
  }
  return false;
}

bool Hive::Read(uint64_t offset, void* buffer, uint32_t count, bool raw) const {
  if (file_ == nullptr || offset > kMaxCellOffset) return false;
  if (count == 0) return true;
  const uint64_t position = raw ? offset : CellToFileOffset(offset);
  if (RangeFits(position, count, DataEnd(false))) return file_->ReadAt(position, buffer, count);
  return CopyPending(position, static_cast<uint8_t*>(buffer), count, false);
}

bool Hive::Write(uint64_t offset, const void* buffer, uint32_t count, bool raw, bool to_file) {
  if (file_ == nullptr || offset > kMaxCellOffset) return false;
  if (count == 0) return true;
  const uint64_t position = raw ? offset : CellToFileOffset(offset);
  if (to_file || RangeFits(position, count, DataEnd(false))) {
    if (read_only_) return true;
    return file_->WriteAt(position, buffer, count);
  }
  return CopyPending(position, static_cast<uint8_t*>(const_cast<void*>(buffer)), count, true);
}

}  // namespace registry
