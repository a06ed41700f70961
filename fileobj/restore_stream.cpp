/*
 * Restores one directory entry from a series of typed streams. The chunk processor pulls streams
 * from the source and reads attributes, times and the POSIX record into its fields, while content
 * is copied straight into the file; the restorer creates the entry as soon as a stream shows its
 * kind. Metadata waits until the streams are used up, because writing content would change the
 * times again. A failure kept in the restorer stops further work, and its destructor then removes
 * an entry it made, unless that is a directory.
 */
#include "fileobj/restore_stream.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "fileobj/backup_support.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "fileobj/stream_utils.h"
#include "framework/endian.h"

namespace {

constexpr uint64_t kTagWin32ShortHeader = 0x8c41f0e3b7d2a619ULL;
constexpr uint64_t kTagWin32ShortSparse = 0x57e2a9c40d1b6f38ULL;
constexpr uint64_t kTagWin32Backwards = 0xd3196b7e2fa845c0ULL;
constexpr uint64_t kTagWin32Canceled = 0x1fa7c3e95b0d6482ULL;
constexpr uint64_t kTagRestoreCanceled = 0x6b0e4d2791fc35a8ULL;
constexpr uint64_t kTagNoSource = 0xa29d57c1e3840bf6ULL;
constexpr uint64_t kTagStreamType3 = 0x4e8f1b26d7a930c5ULL;
constexpr uint64_t kTagKindConflict = 0xc7352ae0f4196db8ULL;
constexpr uint64_t kTagCreateNull = 0x0bd4e6a3578c21f9ULL;
constexpr uint64_t kTagPosixTooLarge = 0x93a06f5d2ce1b847ULL;
constexpr uint64_t kTagPosixShort = 0x28f9c14b6e07d35aULL;
constexpr uint64_t kTagPosixDevice = 0xe51d7a0839bc46f2ULL;
constexpr uint64_t kTagPosixLink = 0x7c6a2f91d0e5b834ULL;

constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kNoAttributeWord = 0xFFFFFFFF;

// WIN32_STREAM_ID: u32 stream id, u32 attributes, u64 size, u32 name size in bytes.
constexpr uint32_t kWin32HeaderSize = 20;
// The fields lie without gaps: two 4-byte words put the size at 8, and its 8 bytes put the name
// size at 16.
constexpr size_t kWin32SizeOffset = 8;
constexpr size_t kWin32NameSizeOffset = 16;
constexpr uint32_t kWin32StreamData = 1;
constexpr uint32_t kWin32StreamSparseBlock = 9;
constexpr uint64_t kWin32SparseOffsetSize = 8;  // a sparse block's data starts with its offset

Common::Error Corrupt(uint64_t tag) { return MakeFileError(tag, FileErrCorrupt, FileMsgCorrupt); }

Common::Error Canceled(uint64_t tag) {
  return MakeFileError(tag, FileErrCanceled, FileMsgCanceled);
}

// Reads `size` bytes of a record. A stream that ends inside the record means that the record
// claims more than its stream holds: 0x4000d. Other read errors are the input's own.
Common::Error ReadRecordBytes(i_file& input, uint8_t* buffer, size_t size, uint64_t tag) {
  ReadExact(input, buffer, static_cast<uint32_t>(size));
  if (input.good()) return Common::Error::kSuccess;
  Common::Error error = TakeError(input);
  if (error.Code() == FileErrEndOfFile) return Corrupt(tag);
  return error;
}

// Reads over `count` bytes of the input in pieces, polling the callback before each.
Common::Error SkipInput(i_file& input, uint64_t count, file_backup_callback* callback,
                        uint8_t* buffer) {
  // `count` can be any 64-bit value that a header claims. Working in pieces bounds the memory
  // used, and a claim beyond the real data ends in the input's own read error.
  while (count > 0) {
    if (BackupCanceled(callback)) return Canceled(kTagWin32Canceled);
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kBackupBlockSize));
    ReadExact(input, buffer, piece);
    if (input.failed()) return TakeError(input);
    count -= piece;
  }
  return Common::Error::kSuccess;
}

// Copies `count` bytes from the input to the output in pieces.
Common::Error CopyStreamBytes(i_file& input, ro_file& output, uint64_t count,
                              file_backup_callback* callback, uint8_t* buffer) {
  const auto proceed = [callback] { return !BackupCanceled(callback); };
  while (count > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kBackupBlockSize));
    if (BackupCanceled(callback)) return Canceled(kTagWin32Canceled);
    uint32_t moved = 0;
    switch (CopyBlock(input, output, buffer, piece, moved, BlockRead::kExact, proceed)) {
      case BlockCopy::kMoved:
        break;
      case BlockCopy::kStopped:
        return Canceled(kTagWin32Canceled);
      case BlockCopy::kTargetFailed:
        return TakeError(output);
      default:  // an exact read that gave nothing has failed
        return TakeError(input);
    }
    BackupProgress(callback, piece);
    count -= piece;
  }
  return Common::Error::kSuccess;
}

// Makes the file reach `end` when its last block ended beyond what was written: one zero byte at
// the last position.
Common::Error ExtendTo(ro_file& output, int64_t position, int64_t end) {
  // With 100 bytes written and an end of 4096, the seek goes on by 3995 to offset 4095, and the
  // one zero byte makes the size 4096.
  if (end <= position) return Common::Error::kSuccess;
  output.SeekCur(end - position - 1);
  if (output.failed()) return TakeError(output);
  const uint8_t zero = 0;
  WriteExact(output, &zero, 1);
  if (output.failed()) return TakeError(output);
  return Common::Error::kSuccess;
}

// The UTF-16 target of a link record's rest: u16 length n, n units, a NUL unit. A target that is
// cut short, lacks its NUL or holds a NUL inside would not be the link that was backed up.
bool ParseLinkTarget(const std::vector<uint8_t>& rest, std::u16string& target) {
  const size_t length_size = BackupRecord::kPosixLinkLengthSize;
  if (rest.size() < length_size) return false;
  const size_t units = endian::Read16le(rest.data());
  // The NUL needs a unit of its own: a target of 2 units takes 3 after the length, so `rest` must
  // hold at least 2 + 6 = 8 bytes. Bytes behind the NUL are ignored.
  if ((rest.size() - length_size) / 2 < units + 1) return false;
  const uint8_t* text = rest.data() + length_size;
  if (endian::Read16le(text + 2 * units) != 0) return false;
  target.resize(units);
  for (size_t i = 0; i < units; ++i) {
    target[i] = static_cast<char16_t>(endian::Read16le(text + 2 * i));
    if (target[i] == u'\0') return false;
  }
  return true;
}

}  // namespace

// Turns a sequence of WIN32_STREAM_ID records back into file content. An unnamed data record
// starts at offset 0 and an unnamed sparse record at its stored offset; other records are read
// over. Seeks are relative, so the output must stand at its start. For example, after 100 bytes of
// data, a sparse block of 4096 bytes at 65536 seeks on by 65436, and `position` and `end` both
// become 69632.
Common::Error RestoreWin32BackupData(i_file* input, ro_file* output,
                                     file_backup_callback* callback) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBackupBlockSize]);
  int64_t position = 0;  // how far the output has been written
  int64_t end = 0;       // the end of the last block
  for (;;) {
    uint8_t header[kWin32HeaderSize];
    const uint32_t count = ReadSome(*input, header, kWin32HeaderSize);
    if (input->failed()) return TakeError(*input);
    // Only an input that ends exactly between two records is complete; part of a header is an
    // error.
    if (count == 0) return ExtendTo(*output, position, end);
    if (count < kWin32HeaderSize) {
      return MakeFileError(kTagWin32ShortHeader, FileErrEndOfFile, FileMsgEndOfFile);
    }
    const uint32_t id = endian::Read32le(header);
    const uint64_t size = endian::Read64le(header + kWin32SizeOffset);
    const uint32_t name_size = endian::Read32le(header + kWin32NameSizeOffset);

    int64_t offset = 0;
    uint64_t length = size;
    if (id == kWin32StreamSparseBlock && name_size == 0) {
      // The size counts the offset field too: a sparse record of size 4104 carries 4096 bytes of
      // content.
      if (size < kWin32SparseOffsetSize) return Corrupt(kTagWin32ShortSparse);
      uint8_t stored_offset[kWin32SparseOffsetSize];
      ReadExact(*input, stored_offset, sizeof(stored_offset));
      if (input->failed()) return TakeError(*input);
      offset = static_cast<int64_t>(endian::Read64le(stored_offset));
      length = size - kWin32SparseOffsetSize;
    } else if (id != kWin32StreamData || name_size != 0) {
      // The name stands between the header and the data, so it is skipped first.
      Common::Error error = SkipInput(*input, name_size, callback, buffer.get());
      if (error.Code() == 0) error = SkipInput(*input, size, callback, buffer.get());
      if (error.Code() != 0) return error;
      continue;
    }

    // Offsets and lengths are signed on the medium: a negative one, one before the previous end, or
    // an end beyond the largest offset is a block going backwards.
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // `end` is never negative, so the first test also rejects negative offsets and the cast in the
    // second sees only valid ones. A plain data record after a non-empty block fails here as well,
    // since its offset 0 lies before `end`.
    if (offset < end || length > kMaxOffset - static_cast<uint64_t>(offset)) {
      return Corrupt(kTagWin32Backwards);
    }
    end = offset + static_cast<int64_t>(length);
    // `end` has moved but `position` has not, so an empty sparse block at the end of the input
    // still sets the file's length through ExtendTo.
    if (length == 0) continue;
    if (position < offset) {
      output->SeekCur(offset - position);
      if (output->failed()) return TakeError(*output);
    }
    Common::Error error = CopyStreamBytes(*input, *output, length, callback, buffer.get());
    if (error.Code() != 0) return error;
    position = end;
  }
}

namespace RestoreHelpers {

// EasyFileRestorer

EasyFileRestorer::EasyFileRestorer(o_dir* dir, const char16_t* name) : dir_(dir), name_(name) {}

// A failed restore is undone here: the entry this object made is unlinked after its file has been
// closed. Whoever wants to keep a partly restored entry must clear the error first, as Finish
// does.
EasyFileRestorer::~EasyFileRestorer() {
  delete file_;
  file_ = nullptr;
  // A directory may have held entries before; it is never removed.
  if (kind_ != kNothing && kind_ != static_cast<int32_t>(EntryTypeDirectory) && failed()) {
    dir_->Unlink(name_);
    // The removal's own error is dropped, as the failure that led here is the one to report, and
    // the directory must not carry it into its next use.
    Common::DiscardError(TakeError(*dir_));
  }
}

// False means that nothing may be created. True with `done` set means that this object has already
// made an entry of this kind, and true with it clear tells the caller to make one. One restorer
// makes one entry, so streams that ask for a file and then a directory are corrupt.
bool EasyFileRestorer::MayCreate(int32_t kind, bool* done) {
  *done = false;
  if (failed()) return false;
  if (kind_ == kind) {
    *done = true;
    return true;
  }
  if (kind_ != kNothing) {
    error_ = Corrupt(kTagKindConflict);
    return false;
  }
  return true;
}

// Moves the directory's error into error_, which leaves the directory ready for the next call.
// `tolerated` names one code that counts as success; 0 names none.
bool EasyFileRestorer::TakeDirResult(uint32_t tolerated) {
  Common::Error error = TakeError(*dir_);
  if (error.Code() == 0 || (tolerated != 0 && error.Code() == tolerated)) {
    error_ = Common::Error::kSuccess;
    return true;
  }
  error_ = error;
  return false;
}

// kind_ changes only on success. The destructor unlinks by it, so setting it after a failed
// creation could remove an entry that stood there before.
bool EasyFileRestorer::Created(int32_t kind, uint32_t tolerated) {
  if (!TakeDirResult(tolerated)) return false;
  kind_ = kind;
  return true;
}

// Opening a name for writing follows a symbolic link that already stands there, so a stream that
// first restores a link and then a file of the same name would write wherever the link points,
// possibly outside the target folder. Such a link is removed first; the file takes its place.
void EasyFileRestorer::RemoveSymlinkInTheWay() {
  i_dir* readable = dynamic_cast<i_dir*>(dir_);  // a write-only target cannot be looked at
  if (readable == nullptr) return;
  std::unique_ptr<i_dir::iterator> entry(readable->Stat(name_));
  const bool is_link = entry != nullptr && entry->GetType() == EntryTypeSymlink;
  entry.reset();
  // A name that does not exist yet is the normal case, so the error of looking it up is dropped.
  Common::DiscardError(TakeError(*readable));
  if (!is_link) return;
  dir_->Unlink(name_);
  Common::DiscardError(TakeError(*dir_));
}

bool EasyFileRestorer::MakeFile() {
  bool done = false;
  if (!MayCreate(EntryTypeRegular, &done)) return false;
  if (done) return true;
  RemoveSymlinkInTheWay();
  ro_file* file = dir_->CreateFileForWrite(name_, false, nullptr);
  if (!TakeDirResult(0)) {
    delete file;
    return false;
  }
  if (file == nullptr) {
    error_ = MakeFileError(kTagCreateNull, FileErrCreate, FileMsgCreate);
    return false;
  }
  file_ = file;
  kind_ = EntryTypeRegular;
  return true;
}

bool EasyFileRestorer::MakeDir() {
  bool done = false;
  if (!MayCreate(EntryTypeDirectory, &done)) return false;
  if (done) return true;
  dir_->MakeDir(name_, nullptr);
  // FileErrExists is accepted, so a restore into a folder that is already there goes on.
  return Created(EntryTypeDirectory, FileErrExists);
}

bool EasyFileRestorer::MakeNode(uint32_t type, uint32_t mode, uint32_t major, uint32_t minor) {
  bool done = false;
  if (!MayCreate(static_cast<int32_t>(type), &done)) return false;
  if (done) return true;
  dir_->MakeNode(name_, type, mode, major, minor);
  return Created(static_cast<int32_t>(type), 0);
}

bool EasyFileRestorer::Symlink(const char16_t* target) {
  bool done = false;
  if (!MayCreate(EntryTypeSymlink, &done)) return false;
  if (done) return true;
  dir_->Symlink(name_, target, EntryTypeSymlink, 0);
  return Created(EntryTypeSymlink, 0);
}

// When no stream has told the kind of the entry, it becomes a regular file.
bool EasyFileRestorer::EnsureCreated() {
  if (failed()) return false;
  if (kind_ != kNothing) return true;
  return MakeFile();
}

void EasyFileRestorer::SetAttributes(uint32_t attributes) {
  if (failed()) return;
  dir_->SetAttributes(name_, attributes);
  // A target without such attributes is no reason to fail the restore.
  TakeDirResult(FileErrNotSupported);
}

// The parameters are the modification, creation and access times, and 0 means not given. A missing
// `a` takes `b` before a missing `c` takes `a`, so the order of the two lines matters: (0, 5000,
// 0) sets all three to 5000, while (7000, 5000, 0) gives 7000, 5000 and 7000.
void EasyFileRestorer::SetTimes(uint64_t a, uint64_t b, uint64_t c) {
  if (failed()) return;
  if (a == 0) a = b;
  if (c == 0) c = a;
  // An open file gets the request itself, and here a not-supported answer counts as a failure,
  // unlike on the directory path below.
  if (file_ != nullptr) {
    RequestSetFileTimes request;
    InitSetFileTimeRequest(request);
    request.modification_time = static_cast<int64_t>(a);
    request.creation_time = static_cast<int64_t>(b);
    request.access_time = static_cast<int64_t>(c);
    file_->Control(&request.header);
    error_ = TakeError(*file_);
    return;
  }
  RequestSetTimes request;
  InitSetTimeRequest(request);
  request.name = name_;
  request.modification_time = static_cast<int64_t>(a);
  request.creation_time = static_cast<int64_t>(b);
  request.access_time = static_cast<int64_t>(c);
  dir_->Control(&request.header);
  TakeDirResult(FileErrNotSupported);
}

void EasyFileRestorer::Chown(uint32_t uid, uint32_t gid) {
  if (failed()) return;
  dir_->Chown(name_, uid, gid);
  TakeDirResult(FileErrNotSupported);
}

void EasyFileRestorer::Chmod(uint32_t mode) {
  if (failed()) return;
  dir_->Chmod(name_, mode);
  TakeDirResult(FileErrNotSupported);
}

// RestoreChunkProcessor

RestoreChunkProcessor::~RestoreChunkProcessor() = default;

// CommonRestoreChunkProcessor

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(o_dir* dir, const char16_t* name)
    : restorer_(new EasyFileRestorer(dir, name)) {}

CommonRestoreChunkProcessor::~CommonRestoreChunkProcessor() = default;

// Errors leave by two routes. A returned error ends Restore at once, without Finish. A failure to
// create or fill the entry is kept in the restorer while this returns success; Restore's loop then
// stops and Finish runs, where the callback may still accept the entry. Stream types not listed
// are skipped.
Common::Error CommonRestoreChunkProcessor::ProcessChunk(uint8_t type,
                                                        std::unique_ptr<i_file>& input,
                                                        const RequestRestore& request) {
  if (!input) return Common::Error::kSuccess;
  switch (type) {
    case BackupStreamAttributes:
      return ReadAttributes(*input);
    case BackupStreamWin32Backup:
    case BackupStreamData:
      return CopyContent(type, *input, request);
    case 3:
      // Its meaning needs an entry to exist already.
      if (restorer_->Kind() == EasyFileRestorer::kNothing) {
        return MakeFileError(kTagStreamType3, FileErrNotSupported, FileMsgNotSupported);
      }
      return Common::Error::kSuccess;
    case BackupStreamTimes:
      return ReadTimes(*input, request);
    case BackupStreamPosix:
      return ReadPosixRecord(*input);
    default:
      return Common::Error::kSuccess;
  }
}

Common::Error CommonRestoreChunkProcessor::ReadAttributes(i_file& input) {
  uint8_t word[4];
  ReadExact(input, word, sizeof(word));
  if (input.failed()) return TakeError(input);
  attributes_ = endian::Read32le(word);
  // The directory must be made now: a content stream that came next would otherwise create a
  // regular file under this name.
  if ((attributes_ & kDirectoryAttribute) != 0) restorer_->MakeDir();
  return Common::Error::kSuccess;
}

Common::Error CommonRestoreChunkProcessor::CopyContent(uint8_t type, i_file& input,
                                                       const RequestRestore& request) {
  // A directory or node has no content to take: the stream is skipped.
  if (!restorer_->EnsureCreated() || restorer_->File() == nullptr) return Common::Error::kSuccess;
  ro_file& file = *restorer_->File();
  const Common::Error result = type == BackupStreamData
                                   ? CopyStreamData(&input, &file, kCopyNoLimit, request.callback)
                                   : RestoreWin32BackupData(&input, &file, request.callback);
  restorer_->SetError(result);
  if (result.Code() == 0) {
    // Flushing here brings out late write errors while they can still fail the restore.
    file.Flush();
    restorer_->SetError(TakeError(file));
  }
  return Common::Error::kSuccess;
}

Common::Error CommonRestoreChunkProcessor::ReadTimes(i_file& input, const RequestRestore& request) {
  if ((request.flags & RestoreFlagSkipTimes) != 0) return Common::Error::kSuccess;
  uint8_t times[16];
  ReadExact(input, times, sizeof(times));
  if (input.failed()) return TakeError(input);
  first_time_ = endian::Read64le(times);
  second_time_ = endian::Read64le(times + 8);
  return Common::Error::kSuccess;
}

Common::Error CommonRestoreChunkProcessor::ReadPosixRecord(i_file& input) {
  uint8_t head[BackupRecord::kPosixHeadSize];
  Common::Error error = ReadRecordBytes(input, head, sizeof(head), kTagPosixShort);
  if (error.Code() != 0) return error;
  const BackupRecord::PosixRecordHead parsed = BackupRecord::LoadPosixHead(head);
  // Checked before the vector below is allocated, so that a damaged size field cannot ask for an
  // arbitrary amount of memory.
  if (parsed.size > BackupRecord::kMaxPosixRecordSize) return Corrupt(kTagPosixTooLarge);
  // The record's size includes its head. A size smaller than the head gives an empty rest, where a
  // plain subtraction would wrap round to a huge number.
  std::vector<uint8_t> rest(parsed.size > sizeof(head) ? parsed.size - sizeof(head) : 0);
  if (!rest.empty()) {
    error = ReadRecordBytes(input, rest.data(), rest.size(), kTagPosixShort);
    if (error.Code() != 0) return error;
  }
  posix_ = parsed;
  return CreateFromPosixRecord(rest);
}

Common::Error CommonRestoreChunkProcessor::CreateFromPosixRecord(const std::vector<uint8_t>& rest) {
  switch (posix_.type) {
    case EntryTypeRegular:
    case kEntryTypeRegularAlias:
      restorer_->MakeFile();
      break;
    case EntryTypeCharDevice:
    case EntryTypeBlockDevice:
      if (rest.size() < BackupRecord::kPosixDeviceRestSize) return Corrupt(kTagPosixDevice);
      // The device's major number comes first in the rest, then the minor, each as a little-endian
      // 32-bit word.
      restorer_->MakeNode(posix_.type, posix_.mode, endian::Read32le(rest.data()),
                          endian::Read32le(rest.data() + 4));
      break;
    case EntryTypeFifo:
    case EntryTypeSocket:
      restorer_->MakeNode(posix_.type, posix_.mode, 0, 0);
      break;
    case EntryTypeSymlink: {
      std::u16string target;
      if (!ParseLinkTarget(rest, target)) return Corrupt(kTagPosixLink);
      restorer_->Symlink(target.c_str());
      break;
    }
    case EntryTypeDirectory:
      restorer_->MakeDir();
      break;
    default:
      // An unlisted type still yields an entry: the one already made, or else a regular file.
      restorer_->EnsureCreated();
      break;
  }
  return Common::Error::kSuccess;
}

Common::Error CommonRestoreChunkProcessor::Restore(const RequestRestore& request) {
  EasyFileRestorer& restorer = *restorer_;
  if (request.source == nullptr) {
    restorer.SetError(MakeFileError(kTagNoSource, FileErrRead, FileMsgRead));
    return restorer.GetError();
  }
  while (!restorer.failed()) {
    if (BackupCanceled(request.callback)) {
      restorer.SetError(Canceled(kTagRestoreCanceled));
      return restorer.GetError();
    }
    uint8_t type = 0;
    std::unique_ptr<i_file> input(request.source->NextStream(&type));
    // No further stream is the normal end, and the collected metadata is applied next.
    if (!input) break;
    Common::Error error = ProcessChunk(type, input, request);
    if (error.Code() != 0) {
      restorer.SetError(error);
      return error;
    }
  }
  return Finish(request);
}

Common::Error CommonRestoreChunkProcessor::Finish(const RequestRestore& request) {
  EasyFileRestorer& restorer = *restorer_;
  // A source without any streams still leaves an entry, an empty regular file.
  if (!restorer.failed() && !restorer.EnsureCreated()) return restorer.GetError();
  if (attributes_ != kNoAttributeWord) restorer.SetAttributes(attributes_);
  if (first_time_ != 0 || second_time_ != 0) restorer.SetTimes(first_time_, second_time_, 0);
  if (posix_.size >= BackupRecord::kPosixHeadSize) {
    // The owner is set before the mode because on Linux a change of owner can clear the
    // set-user-ID and set-group-ID bits, which Chmod then puts back.
    restorer.Chown(posix_.uid, posix_.gid);
    restorer.Chmod(posix_.mode);
    if (restorer.failed()) {
      // The failure may come from any earlier step, such as the content copy, because the setters
      // above do nothing once an error is stored.
      const uint32_t answer = request.callback != nullptr ? request.callback->Ask(0, u"") : 0;
      if (answer == kBackupAnswerKeep) {
        // The caller accepts the entry as it is: keep it rather than remove it on destruction.
        restorer.ClearError();
        return Common::Error::kSuccess;
      }
    }
  }
  return restorer.GetError();
}

}  // namespace RestoreHelpers
