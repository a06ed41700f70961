#include "fileobj/stream_utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/trace.h"
#include "framework/variant.h"
#include "message_ids.h"

namespace {

constexpr uint64_t kTagCopyStreamNoSource = 0x8e3f0c2b61d94a57ULL;
constexpr uint64_t kTagCopyStreamNoTarget = 0x2a7d5e19c04b83f6ULL;
constexpr uint64_t kTagCopyStreamNoMemory = 0xc61b9f470d3e2a85ULL;
constexpr uint64_t kTagCopyNoSourceDir = 0x57e2a0d9b18c4f63ULL;
constexpr uint64_t kTagCopySourceMissing = 0x0f94c3b7e25a1d68ULL;
constexpr uint64_t kTagCopySourceNotOpened = 0xd3286e1fa97b04c5ULL;
constexpr uint64_t kTagCopyCannotCreate = 0x6b0d47e3c5f2918aULL;
constexpr uint64_t kTagCopyCannotWrite = 0xa45c81f06e3b27d9ULL;

constexpr char16_t kCarriageReturn = 0x0D;
constexpr char16_t kLineFeed = 0x0A;

// Gives back what was read beyond the start of the next line (`next_start` bytes into what was
// read) and returns the line's length; 0 when the seek fails, the file then holding the error.
int32_t GiveBack(ri_file* file, uint32_t length, uint64_t next_start, uint32_t bytes_read) {
  const int64_t difference = static_cast<int64_t>(next_start) - int64_t{bytes_read};
  if (difference != 0) {
    file->SeekCur(difference);
    if (file->failed()) return 0;
  }
  return static_cast<int32_t>(length);
}

// The file-copy error with catalog entry `message` filled with the target name and `cause` as its
// cause, traced at level 5, as it is before every throw.
Common::Error MakeTracedCopyError(uint64_t tag, uint32_t message, const char16_t* target_name,
                                  const Common::Error& cause) {
  Processor::String text = Processor::FormatMessage1(Processor::String(CatalogText(message)),
                                                     Processor::Variant(target_name));
  Common::Error error(tag, ErrFileCopy, text.c_str());
  error.SetCause(cause);
  TraceError(Common::EventLevelSevere, error);
  return error;
}

// The directory's error when it has one; a directory that gives no file without saying why gets
// the open error, so the copy is not taken for done.
Common::Error TakeOpenError(i_dir& dir) {
  Common::Error error = TakeError(dir);
  if (error.Code() != 0) return error;
  return MakeFileError(kTagCopySourceNotOpened, FileErrOpen, FileMsgOpen);
}

}  // namespace

template <typename Unit>
int32_t ReadLine(ri_file* file, Unit* buffer, uint32_t capacity) {
  // The largest read the interface can ask for whose length the result can still report.
  constexpr uint32_t kMaxUnits = std::min<uint32_t>(
      std::numeric_limits<uint32_t>::max() / sizeof(Unit), std::numeric_limits<int32_t>::max());
  constexpr uint64_t kUnitSize = sizeof(Unit);
  const uint32_t asked = std::min(capacity, kMaxUnits);
  uint32_t bytes = 0;
  file->Read(buffer, asked * static_cast<uint32_t>(kUnitSize), bytes);
  if (file->failed() || bytes == 0) return -1;

  const uint32_t units = bytes / static_cast<uint32_t>(kUnitSize);
  // Only a stray byte at the end of a UTF-16 file came: it stays read, and the file is at its end.
  if (units == 0) return -1;

  constexpr Unit kCr = static_cast<Unit>(kCarriageReturn);
  constexpr Unit kLf = static_cast<Unit>(kLineFeed);
  // Each unit is looked at together with the one after it.
  uint32_t at = 0;
  for (; at + 1 < units; ++at) {
    if (buffer[at] == kCr && buffer[at + 1] == kLf) {
      return GiveBack(file, at, (at + 2) * kUnitSize, bytes);
    }
    if (buffer[at] == kLf) return GiveBack(file, at, (at + 1) * kUnitSize, bytes);
  }
  // The last unit read: an LF ends the line there, and nothing is given back (a stray byte after
  // it at the end of a UTF-16 file stays read). Otherwise the line is everything read.
  if (buffer[at] == kLf) return static_cast<int32_t>(at);
  return GiveBack(file, units, units * kUnitSize, bytes);
}

template <typename Unit>
int32_t ReadLineGrow(ri_file* file, Unit** buffer, uint32_t* capacity) {
  if (*capacity == 0) return 0;
  uint32_t length = 0;
  Unit* write_at = *buffer;
  for (;;) {
    const uint32_t asked = *capacity - length - 1;
    const int32_t result = ReadLine(file, write_at, asked);
    if (result == 0) {
      (*buffer)[length] = 0;
      return static_cast<int32_t>(length);
    }
    if (result < 0) {
      if (length == 0) return -1;
      (*buffer)[length] = 0;
      return static_cast<int32_t>(length);
    }
    const uint32_t got = static_cast<uint32_t>(result);
    if (got < asked) {
      (*buffer)[length + got] = 0;
      return static_cast<int32_t>(length + got);
    }
    // The buffer is full and the line may go on.
    if (*capacity > (static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - 1) / 2) {
      throw std::bad_alloc();
    }
    const uint32_t grown = 2 * *capacity + 1;
    Unit* const larger = new Unit[grown];
    std::memcpy(larger, *buffer, (size_t{length} + got) * sizeof(Unit));
    delete[] * buffer;
    *buffer = larger;
    *capacity = grown;
    length += got;
    write_at = larger + length;
  }
}

template int32_t ReadLine<char>(ri_file*, char*, uint32_t);
template int32_t ReadLine<char16_t>(ri_file*, char16_t*, uint32_t);
template int32_t ReadLineGrow<char>(ri_file*, char**, uint32_t*);
template int32_t ReadLineGrow<char16_t>(ri_file*, char16_t**, uint32_t*);

BlockCopy CopyBlock(i_file& source, o_file& target, void* buffer, uint32_t size, uint32_t& moved,
                    BlockRead read, const std::function<bool()>& proceed) {
  moved = 0;
  uint32_t count = 0;
  if (read == BlockRead::kExact) {
    ReadExact(source, buffer, size);
    count = source.good() ? size : 0;
  } else {
    source.Read(buffer, size, count);
    count = std::min(count, size);
  }
  if (source.failed()) {
    if (read != BlockRead::kSomeUntilEndError || !AtEnd(source)) return BlockCopy::kSourceFailed;
  }
  if (count == 0) return BlockCopy::kSourceEnd;
  if (proceed && !proceed()) return BlockCopy::kStopped;
  WriteExact(target, buffer, count);
  if (target.failed()) return BlockCopy::kTargetFailed;
  moved = count;
  return BlockCopy::kMoved;
}

Common::Error CopyStream(i_file* source, o_file* target, uint64_t* copied) {
  uint64_t count = 0;
  if (copied != nullptr) *copied = 0;
  if (source == nullptr) return MakeFileError(kTagCopyStreamNoSource, FileErrRead, FileMsgRead);
  if (target == nullptr) return MakeFileError(kTagCopyStreamNoTarget, FileErrWrite, FileMsgWrite);

  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlockSize]);
  if (buffer == nullptr) {
    return MakeFileError(kTagCopyStreamNoMemory, FileErrNoMemory, FileMsgNoMemory);
  }
  for (;;) {
    uint32_t moved = 0;
    switch (CopyBlock(*source, *target, buffer.get(), kCopyBlockSize, moved)) {
      case BlockCopy::kMoved:
        break;
      case BlockCopy::kSourceFailed:
        return TakeError(*source);
      case BlockCopy::kTargetFailed:
        return TakeError(*target);
      default:
        return Common::Error::kSuccess;
    }
    count += moved;
    if (copied != nullptr) *copied = count;
  }
}

Common::Error CopyStream(i_file* source, o_file* target) {
  return CopyStream(source, target, nullptr);
}

Common::Error CopyFileBetweenDirs(i_dir* source_dir, const char16_t* source_name,
                                  rio_dir* target_dir, const char16_t* target_name) {
  if (source_dir == nullptr) return MakeFileError(kTagCopyNoSourceDir, FileErrOpen, FileMsgOpen);
  const std::unique_ptr<i_dir::iterator> entry(source_dir->Stat(source_name));
  if (entry == nullptr) {
    return MakeFileError(kTagCopySourceMissing, FileErrNotFound, FileMsgNotFound);
  }
  // An entry without an identifier (a host's iterator may give none) is opened by its name.
  const std::unique_ptr<file_identifier> id(entry->GetIdentifier());
  const std::unique_ptr<ri_file> source(id != nullptr ? source_dir->OpenFile(id.get(), false)
                                                      : source_dir->OpenFile(source_name, false));
  if (source == nullptr) return TakeOpenError(*source_dir);
  return CopyToFile(target_dir, target_name, source.get());
}

Common::Error CopyToFile(rio_dir* target_dir, const char16_t* target_name, ri_file* source) {
  const std::unique_ptr<rio_file> target(target_dir->CreateFileRW(target_name, false, nullptr));
  if (target == nullptr) {
    throw MakeTracedCopyError(kTagCopyCannotCreate, MessageId::kCannotCreateTargetFile, target_name,
                              TakeError(*target_dir));
  }
  char buffer[kCopyBlockSize];
  uint32_t moved = 0;
  while (source->good() &&
         CopyBlock(*source, *target, buffer, sizeof buffer, moved) == BlockCopy::kMoved) {
  }
  if (source->failed()) return TakeError(*source);
  if (target->failed()) {
    throw MakeTracedCopyError(kTagCopyCannotWrite, MessageId::kCannotWriteTargetFile, target_name,
                              TakeError(*target));
  }
  return Common::Error::kSuccess;
}
