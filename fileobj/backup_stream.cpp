/*
 * Turns one directory entry into typed backup streams and moves file data in blocks of at most
 * 16384 bytes. BackupEntry looks the entry up and opens its content before a stream exists;
 * WriteEntryStreams then writes attributes, data, times and the POSIX record in that order and
 * stops at the first error. Blocks come from the factory of the stream that will take them, and a
 * block is either handed over with Write or given back with Release. Errors are held inside the
 * file objects, so they are taken out while the object still lives.
 */
#include "fileobj/backup_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "fileobj/backup_record.h"
#include "fileobj/backup_support.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "fileobj/stream_utils.h"
#include "framework/endian.h"

namespace {

constexpr uint64_t kTagNoWriter = 0x3039ed9f0b4b971dULL;
constexpr uint64_t kTagNoStream = 0xaa5e6bb686e1de4eULL;
constexpr uint64_t kTagNoBlock = 0xb286cfcccfaa3840ULL;
constexpr uint64_t kTagStatFailed = 0x3a3b1e5ac3fa0f47ULL;
constexpr uint64_t kTagOpenFailed = 0x6fd6d1fb4e2a4d1bULL;
// Both copiers return FileErrCanceled when canceled, so these two tags are what tells them apart.
constexpr uint64_t kTagCopyToStreamCanceled = 0x91f0c5a2d8e4b367ULL;
constexpr uint64_t kTagCopyDataCanceled = 0x2c77be18a05f93d1ULL;
constexpr uint64_t kTagLinkTooLong = 0xe40b6d9c17f2a585ULL;

using raw_data = file_backup_raw_data_factory::raw_data;

constexpr uint32_t kDirectoryAttribute = 0x10;

// Zeros every byte of a request block, padding included: the receiver may be compiled with another
// layout in mind and must never read an unset word.
template <typename Request>
void ZeroBlock(Request& request) {
  // Filling a type with its own copy logic or a virtual table through memset would corrupt it, so
  // such a type fails to compile here.
  static_assert(std::is_trivially_copyable<Request>::value, "a request is plain data");
  std::memset(static_cast<void*>(&request), 0, sizeof(request));
}

// Opens the stream of `type`, writes `bytes` into it as one block and closes it.
Common::Error WriteStream(file_backup_writer& writer, uint32_t type, const uint8_t* bytes,
                          size_t size) {
  std::unique_ptr<file_backup_stream> stream(writer.CreateStream(type));
  if (!stream) return TakeErrorOr(writer, kTagNoStream, FileErrWrite, FileMsgWrite);
  // The cast to 32 bits loses nothing: the largest payload is a POSIX record with a full link
  // target, 20 + (65535 + 2) * 2 = 131094 bytes.
  std::unique_ptr<raw_data> block =
      NewRawData(stream->RawDataFactory(), bytes, static_cast<uint32_t>(size));
  if (!block) return MakeFileError(kTagNoBlock, FileErrNoMemory, FileMsgNoMemory);
  stream->Write(std::move(block));
  // The error sits in the stream object, so it must be fetched before the stream is destroyed on
  // return.
  if (stream->failed()) return TakeError(*stream);
  return Common::Error::kSuccess;
}

// Stream 4: the content of a regular file.
Common::Error WriteContentStream(file_backup_writer& writer, i_file& content,
                                 const RequestBackup& request) {
  std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamData));
  if (!stream) return TakeErrorOr(writer, kTagNoStream, FileErrWrite, FileMsgWrite);
  return CopyFileToStream(&content, stream.get(), request);
}

// Stream 6: owner, group and mode, with the device numbers or the link target where the type has
// them.
Common::Error WritePosixStream(file_backup_writer& writer, i_dir::iterator& entry, uint32_t type) {
  std::vector<uint8_t> record;
  if (type == EntryTypeSymlink) {
    const char16_t* target = entry.GetLinkTarget();
    // A missing target is stored like an empty one: length 0 and a NUL unit, 24 bytes in total.
    const size_t units = target != nullptr ? std::char_traits<char16_t>::length(target) : 0;
    if (units > 0xFFFF) {
      // The record counts the target in 16 bits; a longer one cannot be carried whole.
      return MakeFileError(kTagLinkTooLong, FileErrNotSupported, FileMsgNotSupported);
    }
    record = NewPosixRecord(type, static_cast<uint16_t>(units));
    uint8_t* rest = record.data() + BackupRecord::kPosixHeadSize;
    // For a target of 3 units the record has 20 + (3 + 2) * 2 = 30 bytes: the count at 20, the
    // units at 22, 24 and 26, and the NUL at 28. The NUL needs no write because NewPosixRecord
    // zero-fills the record.
    endian::Write16le(rest, static_cast<uint16_t>(units));
    for (size_t i = 0; i < units; ++i) {
      endian::Write16le(rest + BackupRecord::kPosixLinkLengthSize + 2 * i, target[i]);
    }
  } else {
    record = NewPosixRecord(type, 0);
  }
  // These three words belong to the common head, so they are filled for each type once the branch
  // above has sized the record.
  endian::Write32le(record.data() + BackupRecord::kPosixUidOffset, entry.GetUid());
  endian::Write32le(record.data() + BackupRecord::kPosixGidOffset, entry.GetGid());
  endian::Write32le(record.data() + BackupRecord::kPosixModeOffset, entry.GetMode());
  // Device records have 28 bytes, with major at 20 and minor at 24. Writing them for a type with a
  // 20-byte record would run past its end.
  if (type == EntryTypeCharDevice || type == EntryTypeBlockDevice) {
    uint8_t* rest = record.data() + BackupRecord::kPosixHeadSize;
    endian::Write32le(rest, entry.GetDeviceMajor());
    endian::Write32le(rest + 4, entry.GetDeviceMinor());
  }
  return WriteStream(writer, BackupStreamPosix, record.data(), record.size());
}

// The streams of a described entry, in the order 1, 4, 5, 6; `content` is open for types 0 and 6
// unless the request skips data.
Common::Error WriteEntryStreams(i_dir::iterator& entry, uint32_t type, i_file* content,
                                const RequestBackup& request) {
  if (request.writer == nullptr) return MakeFileError(kTagNoWriter, FileErrWrite, FileMsgWrite);
  file_backup_writer& writer = *request.writer;
  const bool metadata = (request.flags & BackupFlagSkipMetadata) == 0;

  uint32_t attributes = entry.GetAttributes();
  // Without an attribute word from the file system one is made up from the type: 0x10 for types
  // from EntryTypeDirectory upwards, otherwise 0. The check before the times stream relies on this
  // value too.
  if (attributes == kNoAttributes) {
    attributes = type >= EntryTypeDirectory ? kDirectoryAttribute : 0;
  }
  if (metadata) {
    uint8_t word[4];
    endian::Write32le(word, attributes);
    Common::Error error = WriteStream(writer, BackupStreamAttributes, word, sizeof(word));
    if (error.Code() != 0) return error;
  }
  // The test is on the open file, not on its size: an empty regular file still gets its data
  // stream, with no block written into it.
  if (content != nullptr) {
    Common::Error error = WriteContentStream(writer, *content, request);
    if (error.Code() != 0) return error;
  }
  // Directories get no times stream. For other entries two zero times count as unknown and write
  // nothing, while one nonzero time is enough to write both.
  if (metadata && (attributes & kDirectoryAttribute) == 0) {
    const uint64_t modified = entry.GetMTime();
    const uint64_t created = entry.GetCreationTime();
    if (modified != 0 || created != 0) {
      uint8_t times[16];
      endian::Write64le(times, modified);
      endian::Write64le(times + 8, created);
      Common::Error error = WriteStream(writer, BackupStreamTimes, times, sizeof(times));
      if (error.Code() != 0) return error;
    }
  }
  // Device numbers and link targets are carried nowhere else, so those types get the record even
  // when the mode is unknown. Other types need a known mode.
  const bool has_posix_record =
      (type >= EntryTypeCharDevice && type <= EntryTypeSymlink) || entry.GetMode() != kUnknownMode;
  if (metadata && has_posix_record) return WritePosixStream(writer, entry, type);
  return Common::Error::kSuccess;
}

}  // namespace

// Interfaces of the sender: anchors of their tables and type information.

file_backup_raw_data_factory::raw_data::~raw_data() = default;

file_backup_raw_data_factory::~file_backup_raw_data_factory() = default;

file_backup_stream::~file_backup_stream() = default;

void file_backup_stream::Reserved1() {}

file_backup_writer::~file_backup_writer() = default;

file_restore_source::~file_restore_source() = default;

void file_restore_source::Reserved1() {}

file_backup_callback::~file_backup_callback() = default;

// Request-block builders.

void SetRequestTag(RequestBlock& block, uint32_t tag) { block.tag = tag; }

void InitDevicePathRequest(RequestDevicePath& request) {
  // Zeroing wipes the tag as well, so it has to come before the tag is written. The other two Init
  // functions follow the same order.
  ZeroBlock(request);
  SetDevicePathTag(request);
}

void SetDevicePathTag(RequestDevicePath& request) {
  SetRequestTag(request.header, kRequestDevicePath);
}

void InitSetFileTimeRequest(RequestSetFileTimes& request) {
  ZeroBlock(request);
  SetFileTimesTag(request);
}

void SetFileTimesTag(RequestSetFileTimes& request) {
  SetRequestTag(request.header, kRequestSetFileTimes);
}

void InitSetTimeRequest(RequestSetTimes& request) {
  ZeroBlock(request);
  SetSetTimeTag(request);
}

void SetSetTimeTag(RequestSetTimes& request) { SetRequestTag(request.header, kRequestSetTimes); }

// Blocks and records.

std::unique_ptr<raw_data> NewRawData(file_backup_raw_data_factory& factory, const void* bytes,
                                     uint32_t size) {
  std::unique_ptr<raw_data> block(factory.Create(size));
  if (!block) return nullptr;
  // At this point length still means capacity. A block that cannot hold the bytes goes back to its
  // factory instead of being filled in part.
  if (block->buffer == nullptr || block->length < size) {
    factory.Release(std::move(block));
    return nullptr;
  }
  // memcpy must not be given a null pointer even for zero bytes, so an empty payload skips the
  // call and bytes may then be null.
  if (size != 0) std::memcpy(block->buffer + block->offset, bytes, size);
  block->length = size;
  return block;
}

std::vector<uint8_t> NewPosixRecord(uint32_t type, uint16_t link_units) {
  std::vector<uint8_t> record(BackupRecord::PosixRecordSize(type, link_units), 0);
  // The size word is taken from the vector itself, so the stored size and the real size cannot
  // drift apart.
  endian::Write32le(record.data() + BackupRecord::kPosixSizeOffset,
                    static_cast<uint32_t>(record.size()));
  endian::Write32le(record.data() + BackupRecord::kPosixTypeOffset, type);
  return record;
}

// Copiers.

Common::Error CopyFileToStream(i_file* source, file_backup_stream* output,
                               const RequestBackup& request, uint64_t* copied) {
  file_backup_callback* callback = request.callback;
  file_backup_raw_data_factory& factory = output->RawDataFactory();
  uint64_t total = 0;
  // Cleared before the first exit, so the caller reads 0 when the copy ends before a block was
  // written.
  if (copied != nullptr) *copied = 0;
  for (;;) {
    if (BackupCanceled(callback)) {
      return MakeFileError(kTagCopyToStreamCanceled, FileErrCanceled, FileMsgCanceled);
    }
    // Write takes the block over, so each round needs a new one. The cancel check comes first
    // because nothing has to be given back at that point.
    std::unique_ptr<raw_data> block(factory.Create(kBackupBlockSize));
    if (!block) return MakeFileError(kTagNoBlock, FileErrNoMemory, FileMsgNoMemory);
    if (block->buffer == nullptr || block->length < kBackupBlockSize) {
      factory.Release(std::move(block));
      return MakeFileError(kTagNoBlock, FileErrNoMemory, FileMsgNoMemory);
    }
    const uint32_t count = ReadSome(*source, block->buffer + block->offset, kBackupBlockSize);
    // Failure is tested before the count: a failed read of 0 bytes would otherwise pass for the
    // end of the file and report success.
    if (source->failed()) {
      factory.Release(std::move(block));
      return TakeError(*source);
    }
    if (count == 0) {
      factory.Release(std::move(block));
      return Common::Error::kSuccess;
    }
    // A short read is no end; the block just carries fewer bytes. With full reads a file of 40000
    // bytes goes out as 16384, 16384 and 7232, and progress shows 16384, 32768 and 40000.
    block->length = count;
    if (BackupCanceled(callback)) {
      factory.Release(std::move(block));
      return MakeFileError(kTagCopyToStreamCanceled, FileErrCanceled, FileMsgCanceled);
    }
    output->Write(std::move(block));
    if (output->failed()) return TakeError(*output);
    // Counted after the stream has accepted the block, so neither the total nor *copied includes
    // bytes whose write failed.
    total += count;
    if (copied != nullptr) *copied = total;
    BackupProgress(callback, total);
  }
}

Common::Error CopyStreamData(i_file* input, o_file* output, uint64_t limit,
                             file_backup_callback* callback) {
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t copied = 0;
  for (;;) {
    if (BackupCanceled(callback)) {
      return MakeFileError(kTagCopyDataCanceled, FileErrCanceled, FileMsgCanceled);
    }
    // The minimum is taken in 64 bits, so the cast cannot cut a large limit. A limit of 20000 asks
    // for 16384 and, after a full block, for 3616; a limit of 0 returns before anything is read or
    // allocated.
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(limit - copied, kBackupBlockSize));
    if (want == 0) return Common::Error::kSuccess;
    if (!buffer) buffer.reset(new uint8_t[kBackupBlockSize]);
    uint32_t count = 0;
    // The lambda answers whether to go on, hence the negation; kStopped is therefore reported as a
    // cancel.
    switch (CopyBlock(*input, *output, buffer.get(), want, count, BlockRead::kSome,
                      [callback] { return !BackupCanceled(callback); })) {
      case BlockCopy::kMoved:
        break;
      case BlockCopy::kSourceEnd:
        return Common::Error::kSuccess;
      case BlockCopy::kSourceFailed:
        return TakeError(*input);
      case BlockCopy::kTargetFailed:
        return TakeError(*output);
      case BlockCopy::kStopped:
        return MakeFileError(kTagCopyDataCanceled, FileErrCanceled, FileMsgCanceled);
    }
    copied += count;
    BackupProgress(callback, count);
    // Leaving here avoids another cancel poll, which could turn a finished copy into an error.
    if (copied >= limit) return Common::Error::kSuccess;
  }
}

// Backup of one entry.

Common::Error BackupEntry(i_dir* dir, const char16_t* name, const RequestBackup& request) {
  std::unique_ptr<i_dir::iterator> entry(name != nullptr ? dir->Stat(name) : dir->StatSelf());
  if (!entry) return TakeErrorOr(*dir, kTagStatFailed, FileErrNotFound, FileMsgNotFound);
  uint32_t type = entry->GetType();
  // Without a name the entry is the directory itself, so a lower reported type is raised. This
  // also keeps it from being opened as a regular file below.
  if (name == nullptr && type < EntryTypeDirectory) type = EntryTypeDirectory;

  std::unique_ptr<ri_file> content;
  const bool regular = type == EntryTypeRegular || type == kEntryTypeRegularAlias;
  if (regular && (request.flags & BackupFlagSkipData) == 0) {
    // Opened before the first stream is created, so a file that cannot be opened leaves the writer
    // without a half-written entry.
    content.reset(dir->OpenFile(entry.get(), true));
    if (!content) return TakeErrorOr(*dir, kTagOpenFailed, FileErrOpen, FileMsgOpen);
  }
  return WriteEntryStreams(*entry, type, content.get(), request);
}
