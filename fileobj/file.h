#pragma once
// The file interfaces: the byte streams that directories open. i_file reads sequentially, o_file
// writes sequentially, sized_file rewinds and sizes, raccess_file seeks and unlocks; si_file,
// ri_file, ro_file and rio_file combine them.
//
// These classes are a binary interface shared with the host: their bases and the order of their
// virtual operations must not change. file_object, sized_file and raccess_file are virtual bases,
// so a rio_file holds one error, one size interface and one random-access interface whichever side
// it is reached through. Every operation records its outcome in the object's error and none throws.
// Sizes and positions are unsigned 64-bit byte counts.
#include <cstdint>

#include "fileobj/file_object.h"
#include "framework/export.h"

// Sequential reading.
class HALVANE_EXPORT i_file : public virtual file_object {
 public:
  // Reads up to `size` bytes at the current position and advances it; `count` is the number read. A
  // count below `size` without an error means the end of the file was reached (0 at the end).
  virtual void Read(void* buffer, uint32_t size, uint32_t& count) = 0;
  ~i_file() override;
};

// Rewind and size.
class HALVANE_EXPORT sized_file : public virtual file_object {
 public:
  // Moves to position 0.
  virtual void Rewind() = 0;
  // The size in bytes.
  virtual uint64_t GetSize() = 0;
  ~sized_file() override;
};

// Random access and unlocking.
class HALVANE_EXPORT raccess_file : public virtual sized_file {
 public:
  // Default: SeekSet(0).
  void Rewind() override;
  // Default: the end position, found by seeking to the end and back to where the file stood.
  uint64_t GetSize() override;
  ~raccess_file() override;
  // Each returns the new position; a failed seek stores an error.
  virtual uint64_t SeekSet(int64_t offset) = 0;
  virtual uint64_t SeekCur(int64_t offset) = 0;
  virtual uint64_t SeekEnd(int64_t offset) = 0;
  // Releases a lock on [offset, offset + length). Default: error 0x4000e while the file holds no
  // error.
  virtual void Unlock(uint64_t offset, uint64_t length);
};

// A readable stream with a size.
class HALVANE_EXPORT si_file : public i_file, public virtual sized_file {
 public:
  ~si_file() override;
};

// A randomly accessible file opened for reading.
class HALVANE_EXPORT ri_file : public si_file, public virtual raccess_file {
 public:
  ~ri_file() override;
  // Locks [offset, offset + length) against writers; with `wait` false a held lock fails at once.
  // Default: error 0x4000e while the file holds no error.
  virtual void LockShared(uint64_t offset, uint64_t length, bool wait);
};

// Sequential writing.
class HALVANE_EXPORT o_file : public virtual file_object {
 public:
  // Writes `size` bytes at the current position and advances it; `count` is the number written. A
  // count below `size` without an error means the medium is full.
  virtual void Write(const void* buffer, uint32_t size, uint32_t& count) = 0;
  // Makes the written data durable. Default: nothing.
  virtual void Flush();
  ~o_file() override;
};

// A randomly accessible file opened for writing.
class HALVANE_EXPORT ro_file : public o_file, public virtual raccess_file {
 public:
  ~ro_file() override;
  // Truncates or extends the file.
  virtual void SetSize(uint64_t size) = 0;
  // Locks [offset, offset + length) against all other openers; with `wait` false a held lock fails
  // at once. Default: error 0x4000e while the file holds no error.
  virtual void LockExclusive(uint64_t offset, uint64_t length, bool wait);
};

// A file opened for reading and writing; the ri_file side is at the start of the object. An
// implementation supplies Read, Write, SetSize, SeekSet, SeekCur and SeekEnd.
class HALVANE_EXPORT rio_file : public ri_file, public ro_file {
 public:
  ~rio_file() override;
};

// Read with `size`; when the file then holds no error but fewer bytes came, stores 0x40002 ("The
// end of the file has been reached.") in it. The caller tests the file's error afterwards.
HALVANE_EXPORT void ReadExact(i_file& file, void* buffer, uint32_t size);

// Write with `size`; when the file then holds no error but fewer bytes went, stores 0x40004 ("The
// disk is full."). For a rio_file pass its ro_file side.
HALVANE_EXPORT void WriteExact(o_file& file, const void* buffer, uint32_t size);
