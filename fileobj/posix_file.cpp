/*
 * Performs file operations directly on one POSIX descriptor, which the object takes over and
 * closes at its end. Reads and writes loop until the request is met or the system gives no more;
 * the seeks share one helper and the locks another. Where a failed system call becomes the
 * object's error, MakeErrnoError reads errno, so no other call may come between the two. Control
 * passes a request to one of three private handlers by its tag.
 */
#include "fileobj/posix_file.h"

#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "fileobj/file_error.h"
#include "fileobj/posix_error.h"
#include "fileobj/request_block.h"

namespace {

constexpr uint64_t kTagRead = 0xc9edd5dfd1e0d8bdULL;
constexpr uint64_t kTagWrite = 0xa3b2d7be70128a38ULL;
constexpr uint64_t kTagFlush = 0xe4d95defda98ab3bULL;
constexpr uint64_t kTagSeek = 0x6b1f0e5f2d3c4a71ULL;
constexpr uint64_t kTagSetSize = 0x1d7a4c29e80b95f3ULL;
constexpr uint64_t kTagLock = 0x93c05e7ab1d24f68ULL;
constexpr uint64_t kTagSetTimes = 0x4e2b97d1c6a0f35eULL;
constexpr uint64_t kTagBlockSize = 0xb85d13f4a7e2069cULL;
constexpr uint64_t kTagBlockMap = 0x27f6c9a0d35e81b4ULL;
constexpr uint64_t kTagNoSectors = 0x5a0e3d8c71f4b926ULL;
constexpr uint64_t kTagSectorPosition = 0x0c8e5b7f3a19d642ULL;
constexpr uint64_t kTagHole = 0xd41a9e6c20f7b358ULL;

constexpr uint32_t kSectorShift = 9;  // 512-byte sectors

}  // namespace

posix_file::posix_file(int descriptor) : descriptor_(descriptor) {}

posix_file::~posix_file() {
  // Not retried on EINTR: Linux releases the descriptor even then, and a retry could close a
  // descriptor that another thread has just been given.
  close(descriptor_);
}

// Repeats read until `size` bytes have arrived, since one call may give fewer even before the end
// of the file: 10000 bytes may come as 4096, 4096 and 1808. On an error `count` still tells how
// many bytes arrived before it.
void posix_file::Read(void* buffer, uint32_t size, uint32_t& count) {
  count = 0;
  if (failed()) return;
  char* bytes = static_cast<char*>(buffer);
  while (count < size) {
    const ssize_t got =
        RetryOnInterrupt([&] { return read(descriptor_, bytes + count, size - count); });
    if (got == 0) return;
    if (got < 0) {
      SetError(MakeErrnoError(kTagRead, FileErrRead, FileMsgRead));
      return;
    }
    count += static_cast<uint32_t>(got);
  }
}

// Loops as Read does, because write may accept only part of the data; `count` grows with each
// accepted part.
void posix_file::Write(const void* buffer, uint32_t size, uint32_t& count) {
  count = 0;
  if (failed()) return;
  const char* bytes = static_cast<const char*>(buffer);
  while (count < size) {
    const ssize_t put =
        RetryOnInterrupt([&] { return write(descriptor_, bytes + count, size - count); });
    if (put == 0) return;
    if (put < 0) {
      // A full medium or the file-size limit shows only as the short count (WriteExact turns it
      // into "disk full").
      if (errno == EFBIG || errno == ENOSPC) return;
      SetError(MakeErrnoError(kTagWrite, FileErrWrite, FileMsgWrite));
      return;
    }
    count += static_cast<uint32_t>(put);
  }
}

void posix_file::Flush() {
  if (failed()) return;
  if (RetryOnInterrupt([&] { return fsync(descriptor_); }) != 0) {
    SetError(MakeErrnoError(kTagFlush, FileErrWrite, FileMsgWrite));
  }
}

// A returned 0 may be the start of the file or a failure, so the caller must check the error. A
// refused seek leaves the position where it was.
uint64_t posix_file::Seek(int64_t offset, int whence) {
  const off64_t position = lseek64(descriptor_, offset, whence);
  if (position < 0) {
    SetError(MakeErrnoError(kTagSeek, FileErrSeek, FileMsgSeek));
    return 0;
  }
  return static_cast<uint64_t>(position);
}

uint64_t posix_file::SeekSet(int64_t offset) { return Seek(offset, SEEK_SET); }

uint64_t posix_file::SeekCur(int64_t offset) { return Seek(offset, SEEK_CUR); }

uint64_t posix_file::SeekEnd(int64_t offset) { return Seek(offset, SEEK_END); }

// The position does not move, so after a cut it may lie beyond the end. A size above the signed
// 64-bit maximum turns negative in the cast, and ftruncate64 refuses it.
void posix_file::SetSize(uint64_t size) {
  if (failed()) return;
  const off64_t length = static_cast<off64_t>(size);
  if (RetryOnInterrupt([&] { return ftruncate64(descriptor_, length); }) != 0) {
    SetError(MakeErrnoError(kTagSetSize, FileErrWrite, FileMsgWrite));
  }
}

// On Linux, flock changes a held lock by dropping the old one first, so a failed change from
// shared to exclusive can leave the file unlocked.
void posix_file::FlockRange(int operation, LockWait wait) {
  if (failed()) return;
  if (wait == LockWait::kNo) operation |= LOCK_NB;
  if (RetryOnInterrupt([&] { return flock(descriptor_, operation); }) != 0) {
    // A lock held elsewhere gives EWOULDBLOCK, which keeps the default "access denied".
    SetError(MakeErrnoError(kTagLock, FileErrAccessDenied, FileMsgAccessDenied));
    return;
  }
  ClearError();
}

void posix_file::LockShared(uint64_t /*offset*/, uint64_t /*length*/, bool wait) {
  FlockRange(LOCK_SH, wait ? LockWait::kYes : LockWait::kNo);
}

void posix_file::LockExclusive(uint64_t /*offset*/, uint64_t /*length*/, bool wait) {
  FlockRange(LOCK_EX, wait ? LockWait::kYes : LockWait::kNo);
}

void posix_file::Unlock(uint64_t /*offset*/, uint64_t /*length*/) {
  FlockRange(LOCK_UN, LockWait::kNo);
}

// The tag alone decides how the block is viewed, so the sender must pass the full struct that
// belongs to it.
void posix_file::Control(RequestBlock* request) {
  if (failed() || request == nullptr) return;
  switch (request->tag) {
    case kRequestSetFileTimes:
      SetTimes(*RequestAs<RequestSetFileTimes>(request));
      return;
    case kRequestIoctl:
      RawIoctl(*RequestAs<RequestIoctl>(request));
      return;
    case kRequestSector:
      FindSector(*RequestAs<RequestSector>(request));
      return;
    default:
      file_object::Control(request);
      return;
  }
}

// futimes wants the access time first, the reverse of the request's order.
void posix_file::SetTimes(const RequestSetFileTimes& request) {
  // The creation time has no POSIX counterpart.
  const timeval times[2] = {MillisecondsToTimeval(request.access_time),
                            MillisecondsToTimeval(request.modification_time)};
  if (futimes(descriptor_, times) != 0) {
    SetError(MakeErrnoError(kTagSetTimes, FileErrWrite, FileMsgWrite));
  }
}

void posix_file::RawIoctl(RequestIoctl& request) {
  request.result =
      ioctl(descriptor_, static_cast<unsigned long>(request.request), request.argument);
  if (request.result != 0) request.error_number = errno;
}

// Finds the device block under the current position and counts in 512-byte sectors. With 4096-byte
// blocks (8 sectors each) and position 10000, the file sector is 19, which is sector 3 of file
// block 2. If that block is device block 500, the answer is 8 * 500 + 3 = 4003.
void posix_file::FindSector(RequestSector& request) {
  int block_size = 0;
  if (ioctl(descriptor_, FIGETBSZ, &block_size) != 0) {
    SetError(MakeErrnoError(kTagBlockSize, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  const uint32_t sectors_per_block = static_cast<uint32_t>(block_size) >> kSectorShift;
  if (sectors_per_block == 0) {
    // Blocks smaller than a sector have no sector of their own.
    SetError(MakeFileError(kTagNoSectors, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  const int64_t position = lseek64(descriptor_, 0, SEEK_CUR);
  if (position < 0) {
    SetError(MakeErrnoError(kTagSectorPosition, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  const int64_t file_sector = position / 512;
  int block = static_cast<int>(file_sector / sectors_per_block);
  const uint32_t sector_in_block = static_cast<uint32_t>(file_sector % sectors_per_block);
  // FIBMAP works in place: `block` goes in as a block number within the file and comes back as one
  // on the device.
  if (ioctl(descriptor_, FIBMAP, &block) != 0) {
    SetError(MakeErrnoError(kTagBlockMap, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  if (block == 0) {
    // A hole: no block on the device. No system call failed, so there is no errno to attach.
    SetError(MakeFileError(kTagHole, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  request.sector = sectors_per_block * static_cast<uint32_t>(block) + sector_in_block;
  request.reserved = 0;
  request.reserved_byte = 0;
}
