// Byte stores under a hive: the in-memory one. The one over the file-object layer is in
// hive_file_object.cpp.
#include "registry/hive/hive_file.h"

#include <cstring>

#include "registry/hive/hive_format.h"

namespace registry {

HiveFile::~HiveFile() = default;

MemoryHiveFile::MemoryHiveFile(std::shared_ptr<std::vector<uint8_t>> bytes,
                               int writes_before_failure)
    : bytes_(std::move(bytes)), writes_left_(writes_before_failure) {}

MemoryHiveFile::~MemoryHiveFile() = default;

bool MemoryHiveFile::ReadAt(uint64_t position, void* buffer, uint32_t count) {
  if (!registry_format::RangeFits(position, count, bytes_->size())) return false;
  if (count != 0) std::memcpy(buffer, bytes_->data() + position, count);
  return true;
}

bool MemoryHiveFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) {
  if (writes_left_ == 0) return false;
  if (writes_left_ > 0) --writes_left_;
  // Positions are bounded by the hive's cell offsets, far below what a vector can hold.
  if (position + count > bytes_->size()) bytes_->resize(position + count);
  if (count != 0) std::memcpy(bytes_->data() + position, buffer, count);
  return true;
}

bool MemoryHiveFile::GetSize(uint64_t& size) {
  size = bytes_->size();
  return true;
}

bool MemoryHiveFile::SetSize(uint64_t size) {
  bytes_->resize(size);
  return true;
}

bool MemoryHiveFile::Flush() { return writes_left_ != 0; }

}  // namespace registry
