#pragma once
// Restore of one file-system entry from the typed streams of a backup (fileobj/backup_stream.h):
// the chunk processors that read the streams, the restorer that creates the entry, and the restore
// of a Windows backup stream with sparse blocks.
//
// Stream contents are outside data: every size and count read from a stream is checked before it is
// used, and a record that does not fit its stream or its own stated size is refused with 0x4000d
// ("The file is corrupted.") before anything is created from it.
#include <cstdint>
#include <memory>

#include "fileobj/backup_record.h"
#include "fileobj/backup_stream.h"
#include "fileobj/file.h"
#include "fileobj/request_block.h"
#include "framework/error.h"

class o_dir;

// Restores a Windows backup stream (a sequence of 20-byte WIN32_STREAM_ID headers: u32 stream id,
// u32 attributes, u64 size, u32 name size in bytes, each followed by its name and data) into
// `output`, which must be empty and positioned at 0. Data (id 1) and sparse blocks (id 9) are
// written at their offsets, the holes between them skipped by seeking; other streams are read over.
// The file reaches the end of the last block, also when that block is an empty one. Errors: 0x40002
// for a header cut short, 0x4000d for a block that goes backwards or is malformed, 0x4000f when
// canceled, and the errors of the input and output (taken out of them).
[[nodiscard]] Common::Error RestoreWin32BackupData(i_file* input, ro_file* output,
                                                   file_backup_callback* callback);

namespace RestoreHelpers {

// Creates one entry of a directory, once, and applies its metadata. Its error is sticky: once set,
// every later step does nothing and fails. Destruction closes the output file and, when something
// other than a directory was created and the restorer holds an error, removes the entry.
class EasyFileRestorer {
 public:
  // The kinds: nothing yet, or the EntryType created.
  static constexpr int32_t kNothing = -1;

  // `dir` and `name` are not owned and must outlive the restorer.
  EasyFileRestorer(o_dir* dir, const char16_t* name);
  ~EasyFileRestorer();
  EasyFileRestorer(const EasyFileRestorer&) = delete;
  EasyFileRestorer& operator=(const EasyFileRestorer&) = delete;

  // The creating steps. Each fails with 0x4000d when an entry of another kind was already created
  // and succeeds at once when one of the same kind was. True on success.
  void RemoveSymlinkInTheWay();
  bool MakeFile();
  bool MakeDir();
  bool MakeNode(uint32_t type, uint32_t mode, uint32_t major, uint32_t minor);
  bool Symlink(const char16_t* target);
  // A regular file when nothing was created yet.
  bool EnsureCreated();

  // Metadata, applied only while the restorer holds no error.
  void SetAttributes(uint32_t attributes);
  // a: modification, b: creation, c: access. A zero a becomes b, a zero c becomes a.
  void SetTimes(uint64_t a, uint64_t b, uint64_t c);
  void Chown(uint32_t uid, uint32_t gid);
  void Chmod(uint32_t mode);

  int32_t Kind() const { return kind_; }
  // The output file of a regular file, null otherwise.
  ro_file* File() const { return file_; }
  const Common::Error& GetError() const { return error_; }
  void SetError(const Common::Error& error) { error_ = error; }
  void ClearError() { error_ = Common::Error::kSuccess; }
  bool failed() const { return error_.Code() != 0; }

 private:
  // Whether a step that creates `kind` may run: false (with 0x4000d for another kind) when
  // something was created already or the restorer holds an error; `*done` is true when the same
  // kind exists.
  bool MayCreate(int32_t kind, bool* done);
  // Takes the directory's error after a call; an empty one or `tolerated` is success.
  bool TakeDirResult(uint32_t tolerated);
  bool Created(int32_t kind, uint32_t tolerated);

  int32_t kind_ = kNothing;
  o_dir* dir_;
  const char16_t* name_;
  ro_file* file_ = nullptr;
  Common::Error error_;
};

// Reads the streams of one entry and restores it.
// Virtual operations: 1. destructor  2. ProcessChunk  3. Restore.
class RestoreChunkProcessor {
 public:
  RestoreChunkProcessor() = default;
  RestoreChunkProcessor(const RestoreChunkProcessor&) = delete;
  RestoreChunkProcessor& operator=(const RestoreChunkProcessor&) = delete;
  virtual ~RestoreChunkProcessor();
  // Handles one input stream of `type`; the caller keeps the stream.
  [[nodiscard]] virtual Common::Error ProcessChunk(uint8_t type, std::unique_ptr<i_file>& input,
                                                   const RequestRestore& request) = 0;
  // Restores the entry from every stream of the request's source.
  [[nodiscard]] virtual Common::Error Restore(const RequestRestore& request) = 0;
};

// The restore of streams 1 to 6. Times, the attribute word and the POSIX head are collected while
// the streams come and applied after the last one, so those streams may come in any order; a
// content stream before the POSIX record creates a regular file.
class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
 public:
  // `dir` and `name` are not owned and must outlive the processor.
  CommonRestoreChunkProcessor(o_dir* dir, const char16_t* name);
  ~CommonRestoreChunkProcessor() override;

  Common::Error ProcessChunk(uint8_t type, std::unique_ptr<i_file>& input,
                             const RequestRestore& request) override;
  Common::Error Restore(const RequestRestore& request) override;

 protected:
  EasyFileRestorer& Restorer() { return *restorer_; }

 private:
  Common::Error ReadAttributes(i_file& input);
  Common::Error CopyContent(uint8_t type, i_file& input, const RequestRestore& request);
  Common::Error ReadTimes(i_file& input, const RequestRestore& request);
  Common::Error ReadPosixRecord(i_file& input);
  Common::Error CreateFromPosixRecord(const std::vector<uint8_t>& rest);
  // Steps 2 to 5 of Restore, after the last stream.
  Common::Error Finish(const RequestRestore& request);

  uint64_t first_time_ = 0;
  uint64_t second_time_ = 0;
  uint32_t attributes_ = 0xFFFFFFFF;  // none
  BackupRecord::PosixRecordHead posix_;
  std::unique_ptr<EasyFileRestorer> restorer_;
};

}  // namespace RestoreHelpers
