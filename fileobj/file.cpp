#include "fileobj/file.h"

#include "fileobj/file_error.h"

namespace {

constexpr uint64_t kTagUnlock = 0x08ee8fdcc2b20734ULL;
constexpr uint64_t kTagLockShared = 0x0b0d1e049df351afULL;
constexpr uint64_t kTagLockExclusive = 0x663b38da6fea2250ULL;
constexpr uint64_t kTagReadExact = 0x82ec2ad6fb9a1d4dULL;
constexpr uint64_t kTagWriteExact = 0x8d28dc2419d9a559ULL;

// The lock defaults keep a pending error: it tells more than "not supported".
void StoreNotSupportedIfGood(file_object& object, uint64_t tag) {
  if (object.good()) object.SetError(MakeFileError(tag, FileErrNotSupported, FileMsgNotSupported));
}

}  // namespace

i_file::~i_file() = default;

sized_file::~sized_file() = default;

void raccess_file::Rewind() { SeekSet(0); }

uint64_t raccess_file::GetSize() {
  // No error test between the steps: a failed seek leaves its error for the caller to see.
  const uint64_t position = SeekCur(0);
  const uint64_t size = SeekEnd(0);
  SeekSet(static_cast<int64_t>(position));
  return size;
}

raccess_file::~raccess_file() = default;

void raccess_file::Unlock(uint64_t /*offset*/, uint64_t /*length*/) {
  StoreNotSupportedIfGood(*this, kTagUnlock);
}

si_file::~si_file() = default;

ri_file::~ri_file() = default;

void ri_file::LockShared(uint64_t /*offset*/, uint64_t /*length*/, bool /*wait*/) {
  StoreNotSupportedIfGood(*this, kTagLockShared);
}

void o_file::Flush() {}

o_file::~o_file() = default;

ro_file::~ro_file() = default;

void ro_file::LockExclusive(uint64_t /*offset*/, uint64_t /*length*/, bool /*wait*/) {
  StoreNotSupportedIfGood(*this, kTagLockExclusive);
}

rio_file::~rio_file() = default;

void ReadExact(i_file& file, void* buffer, uint32_t size) {
  uint32_t count = 0;
  file.Read(buffer, size, count);
  if (file.good() && count != size) {
    file.SetError(MakeFileError(kTagReadExact, FileErrEndOfFile, FileMsgEndOfFile));
  }
}

void WriteExact(o_file& file, const void* buffer, uint32_t size) {
  uint32_t count = 0;
  file.Write(buffer, size, count);
  if (file.good() && count != size) {
    file.SetError(MakeFileError(kTagWriteExact, FileErrDiskFull, FileMsgDiskFull));
  }
}
