// The hive file: opening and validating the base block, loading the file into memory, and reading
// and writing byte ranges of that image and of the bins held in memory.
#include "registry/hive/hive.h"

#include <algorithm>
#include <cstring>

#include "framework/endian.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/hive_format.h"
#include "registry/hive/subkey_index.h"

namespace registry {

using namespace registry_format;

namespace {

// Cells are never read past this file position (the last cell offset, its size word and a cell of
// one page), so a longer read-only file is loaded only this far.
constexpr uint64_t kMaxImageSize = kMaxCellOffset + kBaseBlockSize + kPageSize;
// The file is read in pieces of this size, so that no single transfer is huge.
constexpr uint32_t kLoadChunk = 1u << 24;

}  // namespace

const char* DescribeHiveOpenError(HiveOpenError error) {
  switch (error) {
    case HiveOpenError::kNone:
      return "no error";
    case HiveOpenError::kCannotOpen:
      return "cannot be opened";
    case HiveOpenError::kCannotRead:
      return "cannot be read";
    case HiveOpenError::kTooShort:
      return "too short to be a hive (less than a 4096-byte base block)";
    case HiveOpenError::kNotAHive:
      return "not a hive (no regf signature)";
    case HiveOpenError::kNotWholePages:
      return "size is not a whole number of 4096-byte pages";
    case HiveOpenError::kBadChecksum:
      return "bad base block checksum";
    case HiveOpenError::kUnsupportedFormat:
      return "unsupported hive version or format";
    case HiveOpenError::kDirty:
      return "dirty hive (sequence numbers differ; its log was not applied)";
    case HiveOpenError::kBadLength:
      return "bad data length in the base block";
    case HiveOpenError::kCannotResize:
      return "cannot be resized to its data length";
    case HiveOpenError::kTooLarge:
      return "too large to be held in memory";
  }
  return "cannot be opened";
}

Hive::Hive(std::unique_ptr<HiveFile> file, uint64_t& root_offset, bool read_only)
    : file_(std::move(file)), read_only_(read_only) {
  root_offset = 0;
  if (file_ == nullptr) {
    open_error_ = HiveOpenError::kCannotOpen;
    return;
  }
  open_error_ = Validate(root_offset);
  if (open_error_ != HiveOpenError::kNone) {
    root_offset = 0;
    file_.reset();
    image_.Release();
  }
}

Hive::~Hive() = default;

uint32_t Hive::HiveChecksum(const uint8_t* base_block) {
  uint32_t sum = 0;
  for (uint32_t at = 0; at < kBaseChecksum; at += 4) sum ^= endian::Read32le(base_block + at);
  if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
  if (sum == 0) return 1;
  return sum;
}

// Checks the base block, so that a file that is no hive at all says so before its checksum or
// size is looked at, then for a read-write hive cuts or extends the file to the length the base
// block gives, and reads the file into memory.
HiveOpenError Hive::Validate(uint64_t& root_offset) {
  uint64_t size = 0;
  if (!file_->GetSize(size)) return HiveOpenError::kCannotRead;
  if (size < kBaseBlockSize) return HiveOpenError::kTooShort;
  uint8_t base[kBaseBlockSize];
  if (!file_->ReadAt(0, base, sizeof base)) return HiveOpenError::kCannotRead;
  if (std::memcmp(base + kBaseSignature, "regf", 4) != 0) return HiveOpenError::kNotAHive;
  if (size % kPageSize != 0) return HiveOpenError::kNotWholePages;
  if (HiveChecksum(base) != endian::Read32le(base + kBaseChecksum)) {
    return HiveOpenError::kBadChecksum;
  }
  const uint32_t minor = endian::Read32le(base + kBaseMinor);
  if (endian::Read32le(base + kBaseMajor) != 1 || minor < 1 || minor > 5 ||
      endian::Read32le(base + kBaseFormat) != 1) {
    return HiveOpenError::kUnsupportedFormat;
  }
  if (endian::Read32le(base + kBaseSequence1) != endian::Read32le(base + kBaseSequence2)) {
    return HiveOpenError::kDirty;
  }
  // The length decides the file's size below and bounds every cell offset: it must be whole pages
  // that cell offsets can address.
  const uint32_t length = endian::Read32le(base + kBaseLength);
  if (length % kPageSize != 0 || !RangeFits(0, length, kMaxCellOffset)) {
    return HiveOpenError::kBadLength;
  }
  if (!read_only_) {
    const uint64_t wanted = uint64_t{length} + kBaseBlockSize;
    if (!file_->SetSize(wanted)) return HiveOpenError::kCannotResize;
    size = wanted;
  }
  const uint32_t root = endian::Read32le(base + kBaseRootCell);
  if (root > kMaxCellOffset) return HiveOpenError::kBadLength;
  const HiveOpenError loaded = Load(std::min(size, kMaxImageSize));
  if (loaded != HiveOpenError::kNone) return loaded;
  minor_ = minor;
  root_offset = root;
  return HiveOpenError::kNone;
}

HiveOpenError Hive::Load(uint64_t size) {
  if (!image_.Allocate(size)) return HiveOpenError::kTooLarge;
  for (uint64_t at = 0; at < size; at += kLoadChunk) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kLoadChunk, size - at));
    if (!file_->ReadAt(at, image_.data() + at, count)) return HiveOpenError::kCannotRead;
  }
  return HiveOpenError::kNone;
}

uint64_t Hive::DataEnd(bool full) const {
  if (took_over_ && !full) return image_.size() - kPageSize;
  return image_.size();
}

const Hive::Bin* Hive::FindPending(uint64_t position, uint64_t count) const {
  if (pending_.empty() || position < kBaseBlockSize) return nullptr;
  const uint64_t offset = position - kBaseBlockSize;
  // The last bin that starts at or before the position.
  auto it = std::upper_bound(
      pending_.begin(), pending_.end(), offset,
      [](uint64_t at, const std::unique_ptr<Bin>& bin) { return at < bin->offset; });
  if (it == pending_.begin()) return nullptr;
  const Bin* bin = std::prev(it)->get();
  if (!RangeFits(offset - bin->offset, count, bin->size)) return nullptr;
  return bin;
}

bool Hive::HoldsRange(uint64_t position, uint64_t length) const {
  if (file_ == nullptr) return false;
  if (RangeFits(position, length, DataEnd(false))) return true;
  return FindPending(position, length) != nullptr;
}

uint64_t Hive::DataSize() const {
  if (file_ == nullptr) return 0;
  // The pending bins continue the file's data without a gap.
  if (pending_.empty()) return DataEnd(false) - kBaseBlockSize;
  return uint64_t{pending_.back()->offset} + pending_.back()->size;
}

// Cells never cross bins, so a range that does not fit the file's data or one bin comes from a
// damaged hive and is refused rather than served in part.
const uint8_t* Hive::View(uint64_t position, uint64_t length) const {
  if (file_ == nullptr) return nullptr;
  if (RangeFits(position, length, DataEnd(false))) return image_.data() + position;
  const Bin* bin = FindPending(position, length);
  if (bin == nullptr) return nullptr;
  return bin->bytes.get() + (position - kBaseBlockSize - bin->offset);
}

bool Hive::Read(uint64_t offset, void* buffer, uint32_t count, bool raw) const {
  if (file_ == nullptr || offset > kMaxCellOffset) return false;
  if (count == 0) return true;
  const uint8_t* bytes = View(raw ? offset : CellToFileOffset(offset), count);
  if (bytes == nullptr) return false;
  std::memcpy(buffer, bytes, count);
  return true;
}

void Hive::MarkChanged(uint64_t position, uint64_t count) {
  // Consecutive writes to one cell are common (a key node, then its neighbour); they are joined
  // here so that the list stays short. The rest are merged at the close.
  if (!changed_.empty() && changed_.back().start <= position + count &&
      position <= changed_.back().end) {
    changed_.back().start = std::min(changed_.back().start, position);
    changed_.back().end = std::max(changed_.back().end, position + count);
    return;
  }
  changed_.push_back({position, position + count});
}

bool Hive::Write(uint64_t offset, const void* buffer, uint32_t count, bool raw) {
  if (file_ == nullptr || offset > kMaxCellOffset) return false;
  if (count == 0) return true;
  const uint64_t position = raw ? offset : CellToFileOffset(offset);
  if (RangeFits(position, count, DataEnd(false))) {
    if (read_only_) return true;
    std::memmove(image_.data() + position, buffer, count);
    MarkChanged(position, count);
    return true;
  }
  const Bin* bin = FindPending(position, count);
  if (bin == nullptr) return false;
  std::memmove(bin->bytes.get() + (position - kBaseBlockSize - bin->offset), buffer, count);
  return true;
}

}  // namespace registry
