#pragma once
// posix_file: the library's read-write file over an open POSIX file descriptor.
//
// Only posix_dir creates it, after opening the descriptor, marking it close-on-exec and, for
// unshared openings, locking it. The object owns the descriptor and closes it when destroyed. It
// does no buffering: every read, write and seek goes straight to the system. Locks are whole-file
// advisory locks (flock) held by the open file description: they exclude other openings of the same
// file, not other users of this object.
//
// While the file holds an error, Read, Write, Flush, SetSize, the locks and Control do nothing
// (Read and Write report 0 bytes) until the caller takes the error out; the seeks run regardless.
#include <cstdint>

#include "fileobj/file.h"

class posix_file : public rio_file {
 public:
  // Adopts `descriptor`.
  explicit posix_file(int descriptor);
  ~posix_file() override;
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  // A short count without an error means the end of the file.
  void Read(void* buffer, uint32_t size, uint32_t& count) override;
  // A short count without an error means the medium is full or the file-size limit was reached.
  void Write(const void* buffer, uint32_t size, uint32_t& count) override;
  // Makes the written data durable (fsync).
  void Flush() override;
  // Each returns the new position, or 0 after storing a seek error.
  uint64_t SeekSet(int64_t offset) override;
  uint64_t SeekCur(int64_t offset) override;
  uint64_t SeekEnd(int64_t offset) override;
  void SetSize(uint64_t size) override;
  // The range is not used: the whole file is locked. A lock held elsewhere fails with 0x40014 at
  // once unless `wait` is true.
  void LockShared(uint64_t offset, uint64_t length, bool wait) override;
  void LockExclusive(uint64_t offset, uint64_t length, bool wait) override;
  void Unlock(uint64_t offset, uint64_t length) override;
  // Knows "SFTM" (set the file's times), "UIOC" (a raw ioctl) and "GSEC" (the disk sector of the
  // current position); anything else gets file_object's default.
  void Control(RequestBlock* request) override;

 private:
  enum class LockWait { kNo, kYes };

  void FlockRange(int operation, LockWait wait);
  uint64_t Seek(int64_t offset, int whence);
  void SetTimes(const struct RequestSetFileTimes& request);
  void RawIoctl(struct RequestIoctl& request);
  void FindSector(struct RequestSector& request);

  int descriptor_;
};
