#pragma once
// CopyDirectoryTree: copies the file entries of a source directory object into a target directory
// object, optionally with its subdirectories, overwriting or asking before it overwrites, keeping
// attributes and times, reporting progress, honouring a cancel request and asking a caller-supplied
// callback what to do when something fails. It works only through the directory and file
// interfaces, so source and target may be any implementation.
//
// The copy runs in two phases: it collects the whole tree into a list of (target, source) file
// identifiers, then copies the list in order, creating each target directory on demand.
//
// Entry names come from the source's listing and are never trusted as target names: a name that
// is empty, "." or "..", holds a separator of either kind or of the target, a NUL or a drive prefix
// is left out and reported, and the copy then ends with false (its file was not copied).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/file_identifier_handle.h"
#include "framework/string.h"

class i_file;
class o_file;

// Flags of CopyDirectoryTree, any combination.
enum TreeCopyFlags : uint32_t {
  // After a file has been copied, apply the source's attribute word and times to the target.
  TreeCopyPreserveAttributes = 1,
  // Create (and so truncate) the target without looking whether it exists, unless 4 is set too.
  TreeCopyOverwrite = 2,
  // When the target exists, ask the question callback; without a callback the file is skipped.
  TreeCopyAskOverwrite = 4,
  // Descend into subdirectories of the source.
  TreeCopyRecursive = 8,
};
// Without TreeCopyOverwrite and TreeCopyAskOverwrite an existing target stays unchanged.

// The answers a question callback returns. The sets of answers offered carry further bits that the
// copy never tests.
enum TreeCopyAnswer : uint32_t {
  AnswerKeep = 0x80,
  AnswerRetry = 0x200,
  AnswerIgnore = 0x400,
  AnswerIgnoreAll = 0x800,
  AnswerCancel = 0x20000,
};

// What the progress sink is handed.
struct TreeCopyProgressReport {
  // 0x101, or 0x143 when the total is known (not 0).
  uint32_t flags = 0;
  // done * 100 / total when the total is known, else 0.
  uint32_t percent = 0;
  uint32_t reserved = 0;
  Processor::String unused;
  // The current activity: "File copying..." at the start, then the name of the file being copied.
  Processor::String text;
};

// What the question callback is asked.
struct TreeCopyQuestion {
  uint32_t reserved = 0;
  // (1 << 16) | n.
  uint32_t event_id = 0;
  // The question or message, and an explanation.
  Processor::String text;
  Processor::String detail;
  // The answers offered (TreeCopyAnswer bits and others).
  uint32_t answers = 0;
  Processor::String unused[4];
  std::map<uint32_t, std::string> unused_numbered;
  std::map<std::string, Processor::String> unused_named;
};

// Callback interfaces, implemented by the caller; the copy calls one operation of each, on the
// caller's thread, and never deletes them. The operations before it are the implementer's.
class TreeCopyQuestionCallback {
 public:
  virtual ~TreeCopyQuestionCallback();
  virtual void Reserved();
  // One of TreeCopyAnswer; for a message the answer is not read.
  virtual uint32_t Ask(TreeCopyQuestion* question) = 0;
};

class TreeCopyProgressSink {
 public:
  virtual ~TreeCopyProgressSink();
  virtual void Reserved();
  // The result is not read.
  virtual uint32_t OnProgress(TreeCopyProgressReport* report) = 0;
};

class TreeCopyCancel {
 public:
  virtual ~TreeCopyCancel();
  virtual void Reserved1();
  virtual void Reserved2();
  // Seen before each block of data.
  virtual bool IsCanceled() = 0;
};

namespace Processor {

// One file to copy. Both identifiers are owned; the source is deleted first.
struct FileCopyInfo {
  FileCopyInfo() = default;
  FileCopyInfo(const FileCopyInfo&) = delete;
  FileCopyInfo& operator=(const FileCopyInfo&) = delete;
  ~FileCopyInfo();

  FileIdentifier* target = nullptr;  // by name in the target directory, read-write
  FileIdentifier* source = nullptr;  // from the source's entry, read-only
};

}  // namespace Processor

// The files of one copy, in collection order (depth first, in the order of the iterators).
using TreeCopyList = std::vector<std::unique_ptr<Processor::FileCopyInfo>>;

// The progress and cancel state of one copy.
class TreeCopyProgress {
 public:
  TreeCopyProgress(TreeCopyProgressSink* sink, TreeCopyCancel* cancel) noexcept
      : sink_(sink), cancel_(cancel) {}

  void SetTotal(uint64_t total) noexcept { total_ = total; }
  // Counts only while the total is known.
  void AddDone(uint64_t bytes) noexcept;
  // Hands the report, with its flags and percentage brought up to date, to the sink, if any.
  void Report();
  // The cancel object's answer; false without one.
  bool IsCanceled();
  // Stores the text in the report, then Report.
  void SetProgressText(const Processor::String& text);

  const TreeCopyProgressReport& GetReport() const noexcept { return report_; }

 private:
  TreeCopyProgressSink* sink_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  TreeCopyProgressReport report_;
  TreeCopyCancel* cancel_;
};

// Copies the files of `source` into the directory `subpath` of `target_root` (the root itself
// when `subpath` is empty), which is created with its missing parents. `subpath` must be a
// relative path without empty, "." or ".." components. The callbacks may be null: without a
// question callback nothing is asked, without a sink nothing is reported, without a cancel object
// the copy is not cancelled.
//
// True when every entry was dealt with: copied, skipped as the flags or the answers say, or
// reported to the question callback. False when the target directory cannot be made, a file was
// lost without a callback to tell (its source could not be opened or read, its target not created
// or written), files were left out of the collection (see CollectTreeCopyList), the copy is
// cancelled, or an answer was AnswerCancel.
bool CopyDirectoryTree(rio_dir* target_root, const Processor::String& subpath, i_dir* source,
                       uint32_t flags, TreeCopyQuestionCallback* question,
                       TreeCopyProgressSink* progress, TreeCopyCancel* cancel);

// Appends the files of `source` (with TreeCopyRecursive also those of its subdirectories, each
// into the target's subdirectory of the same name) to `list`. False when files were left out: a
// name was refused, a directory could not be listed to its end or a subdirectory not opened.
bool CollectTreeCopyList(TreeCopyList& list, rio_dir* target, i_dir* source, uint32_t flags);

// Makes sure `dir` exists, creating missing ancestors first. On a failure the question callback,
// if any, gets one message.
bool EnsureDirectory(rio_dir* dir, TreeCopyQuestionCallback* question);

// The second phase. False, at once, when a target directory cannot be made, a target file cannot
// be created without a callback to ask, or the copy is cancelled; false after the last entry when
// a file was lost without a callback to tell.
bool CopyFileList(TreeCopyList& list, uint32_t flags, TreeCopyQuestionCallback* question,
                  TreeCopyProgressSink* progress, TreeCopyCancel* cancel);

// What CopyFileData gives.
enum CopyDataResult : uint32_t {
  CopyDataDone = 0,
  CopyDataCanceled = 1,
  CopyDataReadError = 2,
  CopyDataWriteError = 3,
};

// Copies the rest of `source` into `target` in blocks of 102400 bytes, looking at the cancel
// request before each block and reporting progress after each.
uint32_t CopyFileData(o_file* target, i_file* source, TreeCopyProgress& progress);
