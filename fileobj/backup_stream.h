#pragma once
// Backup of one file-system entry into a sequence of typed streams, the objects through which the
// sender of a "BKUP" or "RSTR" request carries those streams, the copiers between files and
// streams, and the builders of the request blocks that this code and the tree copy send.
//
// The library never builds a "BKUP" or "RSTR" request itself: this code runs only when a holder of
// a posix_dir sends one through Control (fileobj/posix_backup.h). The sender supplies a writer that
// opens one output stream per type (backup), a source that hands out one input stream after the
// other (restore, fileobj/restore_stream.h) and a callback for progress, cancellation and one
// question. These interfaces are a binary interface shared with the sender: the order of their
// virtual operations must not change, and only the operations declared here are called.
//
// Stream payloads are little-endian:
//   1 attributes   u32 attribute word (0x10 marks a directory)
//   2 Windows      a sequence of WIN32_STREAM_ID headers with their data (restore only)
//   4 data         the raw content of a regular file
//   5 times        u64 modification time, u64 creation time (milliseconds since the epoch)
//   6 POSIX        the POSIX record (fileobj/backup_record.h)
//   7 attributes   extended attribute records (fileobj/xattr_stream.h)
#include <cstdint>
#include <memory>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/file_object.h"
#include "fileobj/request_block.h"
#include "framework/error.h"
#include "framework/export.h"

class i_dir;

// The stream types. A backup writes 1, 4, 5, 6 and (on POSIX) 7; a restore reads all of them and
// skips any other type.
enum BackupStreamType : uint32_t {
  BackupStreamAttributes = 1,
  BackupStreamWin32Backup = 2,
  BackupStreamData = 4,
  BackupStreamTimes = 5,
  BackupStreamPosix = 6,
  BackupStreamXAttrs = 7,
};

// The size of the blocks in which the copiers move data.
constexpr uint32_t kBackupBlockSize = 16384;

// Hands out the blocks that a backup stream takes. Each file_backup_stream reaches its factory
// through RawDataFactory(); a sender's stream typically holds it as a member object.
// Virtual operations: 1. Create  2. Release  3. destructor.
class HALVANE_EXPORT file_backup_raw_data_factory {
 public:
  // One block. Its first word (the virtual table) is the sender's; this code reads and writes only
  // the three fields: the buffer, the block length in bytes (the capacity when the block is made;
  // the copier stores the number of bytes it filled) and the offset inside the buffer at which the
  // payload starts.
  struct HALVANE_EXPORT raw_data {
    raw_data() = default;
    raw_data(const raw_data&) = delete;
    raw_data& operator=(const raw_data&) = delete;
    virtual ~raw_data();

    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
  };

  file_backup_raw_data_factory() = default;
  file_backup_raw_data_factory(const file_backup_raw_data_factory&) = delete;
  file_backup_raw_data_factory& operator=(const file_backup_raw_data_factory&) = delete;

  // A block with room for `size` payload bytes, owned by the caller; null when none can be made.
  virtual raw_data* Create(uint32_t size) = 0;
  // Gives back a block that was not written.
  virtual void Release(std::unique_ptr<raw_data> block) = 0;
  virtual ~file_backup_raw_data_factory();
};

#if defined(__i386__)
static_assert(sizeof(file_backup_raw_data_factory::raw_data) == 16,
              "raw_data: table word, buffer, length, offset");
#endif

// The output stream of one type. Its errors are held in its own file_object part.
// Virtual operations: 1. destructor (closes the stream)  2. Reserved1 (not called here)  3. Write.
class HALVANE_EXPORT file_backup_stream : public virtual file_object {
 public:
  // `factory` must outlive the stream.
  explicit file_backup_stream(file_backup_raw_data_factory& factory) : factory_(&factory) {}
  file_backup_stream(const file_backup_stream&) = delete;
  file_backup_stream& operator=(const file_backup_stream&) = delete;

  ~file_backup_stream() override;
  // A place of the binary interface that this code never calls. Default: nothing.
  virtual void Reserved1();
  // Appends one block (its `length` bytes from `offset`) and takes it over.
  virtual void Write(std::unique_ptr<file_backup_raw_data_factory::raw_data> block) = 0;

  // The factory of the blocks that this stream takes.
  file_backup_raw_data_factory& RawDataFactory() const { return *factory_; }

 private:
  file_backup_raw_data_factory* factory_;
};

// Opens the output streams of a backup.
// Virtual operations: 1. CreateStream  2. destructor.
class HALVANE_EXPORT file_backup_writer : public virtual file_object {
 public:
  file_backup_writer() = default;
  file_backup_writer(const file_backup_writer&) = delete;
  file_backup_writer& operator=(const file_backup_writer&) = delete;

  // Opens the output stream of `type` (a BackupStreamType). The caller owns the stream and deletes
  // it, which closes it. Null on failure, with the writer's error set.
  virtual file_backup_stream* CreateStream(uint32_t type) = 0;
  ~file_backup_writer() override;
};

// Hands out the input streams of a restore, one after the other.
// Virtual operations: 1. destructor  2. Reserved1 (not called here)  3. NextStream.
class HALVANE_EXPORT file_restore_source {
 public:
  file_restore_source() = default;
  file_restore_source(const file_restore_source&) = delete;
  file_restore_source& operator=(const file_restore_source&) = delete;

  virtual ~file_restore_source();
  // A place of the binary interface that this code never calls. Default: nothing.
  virtual void Reserved1();
  // The next input stream, owned by the caller, and its type in *type; null at the end.
  virtual i_file* NextStream(uint8_t* type) = 0;
};

// Progress, cancellation and the one question of a restore. A request may carry none: then nothing
// is ever canceled, no progress is reported and the question is answered 0.
// Virtual operations: 1. destructor  2. Progress  3. IsCanceled  4. Ask.
class HALVANE_EXPORT file_backup_callback {
 public:
  file_backup_callback() = default;
  file_backup_callback(const file_backup_callback&) = delete;
  file_backup_callback& operator=(const file_backup_callback&) = delete;

  virtual ~file_backup_callback();
  // CopyFileToStream reports the running total of the stream; CopyStreamData and
  // RestoreWin32BackupData report the bytes of each block.
  virtual void Progress(uint64_t bytes) = 0;
  // Polled before each block; true stops the operation with 0x4000f ("Canceled.").
  virtual bool IsCanceled() = 0;
  // Asked once at the end of a restore whose owner or mode could not be applied, with kind 0 and
  // an empty text. 2 means: keep the entry and report success.
  virtual uint32_t Ask(uint32_t kind, const char16_t* text) = 0;
};

// The answer to Ask that accepts a restored entry whose metadata could not be applied.
constexpr uint32_t kBackupAnswerKeep = 2;

// Request-block builders. Each Init* writes the tag (SetRequestTag) and zeros every later field;
// each Set*Tag writes the tag alone.
void SetRequestTag(RequestBlock& block, uint32_t tag);
void InitDevicePathRequest(RequestDevicePath& request);
void SetDevicePathTag(RequestDevicePath& request);
void InitSetFileTimeRequest(RequestSetFileTimes& request);
void SetFileTimesTag(RequestSetFileTimes& request);
void InitSetTimeRequest(RequestSetTimes& request);
void SetSetTimeTag(RequestSetTimes& request);

// A new block from `factory` holding a copy of the `size` bytes; null when the factory made none
// (or one without room for them, which is given back).
std::unique_ptr<file_backup_raw_data_factory::raw_data> NewRawData(
    file_backup_raw_data_factory& factory, const void* bytes, uint32_t size);

// Copies `source` to its end into `output` in blocks of kBackupBlockSize, polling the request's
// callback before each block and after each read and reporting the running total. Errors: the
// source's or the stream's own (taken out of them), 0x4000f when canceled. `copied`, when given,
// receives the number of bytes written into the stream.
[[nodiscard]] Common::Error CopyFileToStream(i_file* source, file_backup_stream* output,
                                             const RequestBackup& request,
                                             uint64_t* copied = nullptr);

// No limit for CopyStreamData.
constexpr uint64_t kCopyNoLimit = 0x7FFFFFFFFFFFFFFFULL;

// Copies from `input` into `output` until the input ends or `limit` bytes were copied, in pieces of
// at most kBackupBlockSize. `callback` may be null. Errors: the input's or the output's (taken out
// of them), 0x4000f when canceled.
[[nodiscard]] Common::Error CopyStreamData(i_file* input, o_file* output, uint64_t limit,
                                           file_backup_callback* callback);

// Writes the streams of one entry of `dir` (null name: the directory itself) into the request's
// writer, honouring BackupFlagSkipData and BackupFlagSkipMetadata. The first error ends the backup.
[[nodiscard]] Common::Error BackupEntry(i_dir* dir, const char16_t* name,
                                        const RequestBackup& request);
