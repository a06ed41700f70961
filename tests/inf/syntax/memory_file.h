#pragma once
// A readable random-access file over a byte string, for the parser's tests and fuzz target. Reads
// and seeks can be made to fail, and it counts its reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "fileobj/file.h"
#include "fileobj/file_error.h"

namespace halvane_test {

class MemoryFile : public ri_file {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    count = 0;
    if (reads_ == failing_read_) {
      SetError(Common::Error(1, FileErrRead));
      return;
    }
    ++reads_;
    const uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    count = static_cast<uint32_t>(std::min<uint64_t>(size, available));
    if (count != 0) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    ClearError();
  }
  uint64_t SeekSet(int64_t offset) override { return Seek(offset); }
  uint64_t SeekCur(int64_t offset) override {
    return Seek(static_cast<int64_t>(position_) + offset);
  }
  uint64_t SeekEnd(int64_t offset) override {
    return Seek(static_cast<int64_t>(bytes_.size()) + offset);
  }

  // The read with this 0-based number, and every read after it, fails.
  void FailFromRead(int read) { failing_read_ = read; }
  void FailSeeks() { fail_seeks_ = true; }
  int reads() const { return reads_; }

 private:
  uint64_t Seek(int64_t offset) {
    if (fail_seeks_ || offset < 0) {
      SetError(Common::Error(2, FileErrSeek));
      return position_;
    }
    position_ = static_cast<uint64_t>(offset);
    ClearError();
    return position_;
  }

  std::string bytes_;
  uint64_t position_ = 0;
  int reads_ = 0;
  int failing_read_ = -1;
  bool fail_seeks_ = false;
};

}  // namespace halvane_test
