/*
 * Copies the files of a source directory into a target directory in two passes.
 * CollectTreeCopyList first walks the source and builds a flat list of source and target pairs;
 * CopyFileList then adds up the sizes, creates missing target directories and runs one EntryCopy
 * per pair. An EntryCopy opens the source, decides about an existing target, creates it and moves
 * the data, and it removes a target that was left incomplete. The question, progress and cancel
 * callbacks may be null, and a missing question callback changes how failures are handled. The
 * ignore_all and lost flags live in CopyFileList and carry over from entry to entry.
 */
#include "fileobj/copy_directory_tree.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/outside_names.h"
#include "fileobj/request_block.h"
#include "fileobj/stream_utils.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/trace.h"
#include "framework/variant.h"
#include "message_ids.h"

namespace {

using Processor::FileCopyInfo;
using Processor::FileIdentifier;
using Processor::String;
using Processor::Variant;

constexpr uint64_t kTagRefusedName = 0x5ae1c0397d2b84f6ULL;
constexpr uint64_t kTagRefusedSubpath = 0xe8b3f72041d96c5aULL;

// Entry types that only hosts report: a volume's top directory, where the climb towards the root
// stops.
constexpr uint32_t kEntryTypeTopDirectory = 138;

// File data moves in larger blocks here than in the stream copies.
constexpr uint32_t kTreeCopyBlockSize = 102400;

constexpr uint32_t kProgressFlags = 0x101;
// Sent when the total size is known and the percentage therefore means something;
// TreeCopyProgress::Report picks between the two sets.
constexpr uint32_t kProgressFlagsWithTotal = 0x143;

// Puts a 1 above the low 16 bits, so 0x67 becomes 0x10067.
constexpr uint32_t QuestionEventId(uint32_t id) { return (1u << 16) | id; }

constexpr uint32_t kEventMakeDir = QuestionEventId(0x67);
constexpr uint32_t kEventOpen = QuestionEventId(0x6d);
constexpr uint32_t kEventTarget = QuestionEventId(0x6e);
constexpr uint32_t kEventRead = QuestionEventId(0x6f);
constexpr uint32_t kEventWrite = QuestionEventId(0x70);

// The answer sets offered.
constexpr uint32_t kOfferMessage = 0x80000031;
// Offered when a source cannot be opened or a target cannot be created; those callers act on
// retry, ignore all and cancel.
constexpr uint32_t kOfferRetry = 0x20e11;
constexpr uint32_t kOfferOverwrite = 0x200d1;

String CatalogString(uint32_t index) { return String(CatalogText(index)); }

// A catalog pattern filled with `args`. A subformat that fails leaves the pattern unfilled rather
// than ending the copy.
String FormatCatalog(uint32_t index, const Variant* args, int32_t count) {
  const String pattern = CatalogString(index);
  try {
    return Processor::FormatMessageArgs(pattern, args, count);
  } catch (const Common::Error& error) {
    Common::DiscardError(error);  // the unfilled pattern still names the event
    return pattern;
  } catch (const std::exception&) {
    return pattern;
  }
}

uint32_t Ask(TreeCopyQuestionCallback& callback, uint32_t event_id, uint32_t answers,
             uint32_t text_index, const std::vector<Variant>& text_args, uint32_t detail_index,
             const std::vector<Variant>& detail_args) {
  // The question lives on this stack frame, so the pointer passed to the callback is valid just
  // for the duration of the call.
  TreeCopyQuestion question;
  question.event_id = event_id;
  question.answers = answers;
  question.text =
      FormatCatalog(text_index, text_args.data(), static_cast<int32_t>(text_args.size()));
  question.detail =
      FormatCatalog(detail_index, detail_args.data(), static_cast<int32_t>(detail_args.size()));
  return callback.Ask(&question);
}

String PathOf(i_dir* dir) { return String(dir != nullptr ? dir->GetPath() : nullptr); }

// The copy leaves such an entry out on its own decision; the trace shows why it ends with false.
// The error carries the refused name as its token field.
void ReportRefusal(uint64_t tag, const char16_t* name) {
  TraceError(Common::EventLevelWarning,
             Common::Error(tag, FileErrCorrupt, CatalogText(FileMsgCorrupt),
                           name != nullptr ? name : u""));
}

// A target that a confined directory refused (it leads outside the volume, or it is a link) is
// traced: without a question callback nothing else would say why the copy failed.
void TraceRefusal(const Common::Error& error) {
  if (IsVolumeRefusal(error)) TraceError(Common::EventLevelWarning, error);
}

// The directory and parent entries that some listings report.
bool IsSelfOrParentDirectory(i_dir::iterator& entry) {
  const char16_t* name = entry.GetName();
  // The characters are tested from left to right, so a short name is not read past its NUL. Names
  // such as ".git" or "..a" do not match and are copied.
  if (entry.GetType() != EntryTypeDirectory || name == nullptr || name[0] != u'.') return false;
  return name[1] == u'\0' || (name[1] == u'.' && name[2] == u'\0');
}

// EnsureDirectory's message: {0} is the directory's own name, as the parent's OpenParent cuts it
// from the directory's path without its trailing separator.
void AskMakeDirFailed(TreeCopyQuestionCallback& callback, rio_dir& dir, rio_dir& parent,
                      uint32_t code) {
  String path = PathOf(&dir);
  if (path.length() > 0 && parent.IsSeparator(path.charAt(path.length() - 1))) {
    path.truncate(path.length() - 1);
  }
  // own_name starts out pointing into path, so path must stay alive and unchanged until the
  // question has been built.
  const char16_t* own_name = path.c_str();
  // The call is made for its effect on own_name; the directory it returns is not needed. The error
  // it may leave in parent is dropped on the next line, as the failure to report is the one in
  // code.
  delete parent.OpenParent(&own_name);
  Common::DiscardError(TakeError(parent));
  Ask(callback, kEventMakeDir, kOfferMessage, MessageId::kCreateDirectoryFailedCode,
      {Variant(own_name), Variant(PathOf(&parent)), Variant(code)},
      MessageId::kCreateFolderNoPermission, {});
}

// The state of one entry of CopyFileList.
class EntryCopy {
 public:
  // kNext also covers an entry that was skipped or failed; kStop makes CopyFileList give up and
  // return false.
  enum class Outcome { kNext, kStop };

  EntryCopy(FileCopyInfo& entry, uint32_t flags, TreeCopyQuestionCallback* question,
            TreeCopyProgress& progress, bool& ignore_all, bool& lost)
      : entry_(entry),
        flags_(flags),
        question_(question),
        progress_(progress),
        ignore_all_(ignore_all),
        lost_(lost) {}

  // Closes whatever is still open, whichever way Run ended. RemoveTarget sets target_file_ to
  // null, so the target is not deleted twice.
  ~EntryCopy() {
    delete target_file_;
    delete source_file_;
  }

  Outcome Run() {
    name_ = entry_.source->GetName();
    target_name_ = entry_.target->GetName();
    progress_.SetProgressText(name_);
    // A false return means either that this entry is skipped or that the whole copy ends; stop_
    // tells which.
    if (!OpenSource()) return stop_ ? Outcome::kStop : Outcome::kNext;
    if (!CreateTarget()) return stop_ ? Outcome::kStop : Outcome::kNext;
    return CopyData();
  }

 private:
  // Opening the source, asking while the open fails and the answer is retry.
  bool OpenSource() {
    source_file_ = entry_.source->OpenForRead();
    while (source_file_ == nullptr) {
      // With nobody to ask, the entry is passed over and the copy goes on, but lost_ makes the
      // final result false.
      if (question_ == nullptr) {
        lost_ = true;
        return false;
      }
      // After an earlier "ignore all" the entry is skipped without a question. Entries passed over
      // by such an answer do not set lost_.
      if (ignore_all_) return false;
      const uint32_t answer =
          Ask(*question_, kEventOpen, kOfferRetry, MessageId::kOpenFileInDirFailed,
              {Variant(name_), Variant(PathOf(entry_.source->GetDir()))},
              MessageId::kFileMissingOrBusy, {});
      if (answer == AnswerRetry) {
        source_file_ = entry_.source->OpenForRead();
        continue;
      }
      // The flag belongs to CopyFileList, so the answer also silences later open and create
      // failures. Questions about existing targets are still asked.
      if (answer == AnswerIgnoreAll) ignore_all_ = true;
      if (answer == AnswerCancel) stop_ = true;
      return false;
    }
    return true;
  }

  // Whether the target is to be created; false skips the entry (or stops, with stop_).
  bool DecideOverwrite() {
    // Plain overwrite needs no look at the target. With neither flag an existing target is kept,
    // and with TreeCopyAskOverwrite the callback decides, even when TreeCopyOverwrite is set too.
    if ((flags_ & TreeCopyOverwrite) != 0 && (flags_ & TreeCopyAskOverwrite) == 0) return true;
    std::unique_ptr<i_dir::iterator> existing(entry_.target->Stat());
    if (!existing) return true;
    // Asking was requested but there is nobody to ask: the existing file is kept rather than
    // replaced.
    if ((flags_ & TreeCopyAskOverwrite) == 0 || question_ == nullptr) return false;
    // The times go to the date subformat as 64-bit numbers, which it reads as milliseconds; whole
    // seconds would show every file as made in January 1970.
    std::unique_ptr<i_dir::iterator> source_status(entry_.source->Stat());
    // A source that cannot be examined shows time and size 0 in the question; the copy itself is
    // not stopped by that.
    const int64_t source_time = source_status ? static_cast<int64_t>(source_status->GetMTime()) : 0;
    const int64_t source_size = source_status ? static_cast<int64_t>(source_status->GetSize()) : 0;
    String target_path = PathOf(entry_.target->GetDir());
    target_path.append(name_);
    const uint32_t answer = Ask(*question_, kEventTarget, kOfferOverwrite, MessageId::kFileExists,
                                {Variant(target_path)}, MessageId::kOverwriteQuestion,
                                {Variant(static_cast<int64_t>(existing->GetMTime())),
                                 Variant(static_cast<int64_t>(existing->GetSize())),
                                 Variant(source_time), Variant(source_size)});
    // Keep and cancel are the answers that hold the file back; every other value counts as consent
    // to overwrite.
    if (answer == AnswerKeep) return false;
    if (answer == AnswerCancel) {
      stop_ = true;
      return false;
    }
    return true;
  }

  // Deciding on and creating the target: on a failed create ask; retry decides again.
  bool CreateTarget() {
    for (;;) {
      // Part of the loop, so a retry looks at the target again: it may have appeared or gone while
      // the question was open.
      if (!DecideOverwrite()) return false;
      target_file_ = entry_.target->Create();
      if (target_file_ != nullptr) return true;
      if (rio_dir* target_dir = entry_.target->GetRIODir()) TraceRefusal(target_dir->GetError());
      // Stricter than a source that cannot be opened: without a callback a failed create ends the
      // whole copy, not just this entry.
      if (question_ == nullptr) {
        stop_ = true;
        return false;
      }
      if (ignore_all_) return false;
      const uint32_t answer =
          Ask(*question_, kEventTarget, kOfferRetry, MessageId::kCreateFileFailed,
              {Variant(name_), Variant(PathOf(entry_.target->GetDir()))},
              MessageId::kCreateFileNoPermission, {});
      if (answer == AnswerRetry) continue;
      if (answer == AnswerIgnoreAll) ignore_all_ = true;
      if (answer == AnswerCancel) stop_ = true;
      return false;
    }
  }

  // Copying the data. Target operations use the target's own name, the one the file was created
  // under.
  Outcome CopyData() {
    const uint32_t result = CopyFileData(target_file_, source_file_, progress_);
    if (result == CopyDataDone) {
      // Done after the last write, because writing would change the modification time again, and
      // while the target is still open, because the times are sent through target_file_.
      if ((flags_ & TreeCopyPreserveAttributes) != 0) PreserveAttributes();
      return Outcome::kNext;
    }
    if (result == CopyDataCanceled) {
      RemoveTarget();
      return Outcome::kStop;
    }
    // The question here is a notice, and its answer is not used: after a read or write error the
    // copy moves on to the next entry. Without a callback nobody hears of the failure, so lost_
    // records it for the final result.
    if (question_ != nullptr) {
      const bool read = result == CopyDataReadError;
      Ask(*question_, read ? kEventRead : kEventWrite, kOfferMessage,
          read ? MessageId::kReadFileFailed : MessageId::kWriteFileFailed, {Variant(name_)},
          read ? MessageId::kReadFileNoPermission : MessageId::kWriteFileNoPermission, {});
    } else {
      lost_ = true;
    }
    // A file cut off in the middle must not stay behind looking like a finished copy.
    RemoveTarget();
    return Outcome::kNext;
  }

  // The source's attribute word and times; what the target makes of them is not examined.
  void PreserveAttributes() {
    std::unique_ptr<i_dir::iterator> status(entry_.source->Stat());
    if (!status) return;
    rio_dir* target_dir = entry_.target->GetRIODir();
    const uint32_t attributes = status->GetAttributes();
    if (attributes != kNoAttributes && target_dir != nullptr) {
      static_cast<o_dir*>(target_dir)->SetAttributes(target_name_.c_str(), attributes);
      // Taken out and dropped, so that a refused attribute does not linger in the directory object
      // and pass for the error of a later operation.
      Common::DiscardError(TakeError(*target_dir));
    }
    // A creation time of 0 counts as unknown, and then none of the three times is sent.
    if (status->GetCreationTime() != 0) {
      RequestSetFileTimes request;
      request.modification_time = static_cast<int64_t>(status->GetMTime());
      request.creation_time = static_cast<int64_t>(status->GetCreationTime());
      request.access_time = static_cast<int64_t>(status->GetATime());
      target_file_->Control(&request.header);
    }
  }

  // Closes and removes a partly written target.
  void RemoveTarget() {
    // Closed before it is unlinked, since some systems refuse to remove an open file. The null
    // pointer keeps the destructor from deleting it again.
    delete target_file_;
    target_file_ = nullptr;
    rio_dir* target_dir = entry_.target->GetRIODir();
    if (target_dir == nullptr) return;
    static_cast<o_dir*>(target_dir)->Unlink(target_name_.c_str());
    Common::DiscardError(TakeError(*target_dir));
  }

  FileCopyInfo& entry_;
  const uint32_t flags_;
  TreeCopyQuestionCallback* question_;
  TreeCopyProgress& progress_;
  // This flag and lost_ refer to variables of CopyFileList and so outlive this object.
  bool& ignore_all_;
  bool& lost_;
  String name_;
  String target_name_;
  ri_file* source_file_ = nullptr;
  ro_file* target_file_ = nullptr;
  // Set when the copy as a whole must end; Run reads it after a step has returned false.
  bool stop_ = false;
};

}  // namespace

// Callback interfaces

TreeCopyQuestionCallback::~TreeCopyQuestionCallback() = default;
void TreeCopyQuestionCallback::Reserved() {}
TreeCopyProgressSink::~TreeCopyProgressSink() = default;
void TreeCopyProgressSink::Reserved() {}
TreeCopyCancel::~TreeCopyCancel() = default;
void TreeCopyCancel::Reserved1() {}
void TreeCopyCancel::Reserved2() {}

// The pair owns both identifiers, so dropping a TreeCopyList frees them with its entries.
Processor::FileCopyInfo::~FileCopyInfo() {
  delete source;
  delete target;
}

// TreeCopyProgress

void TreeCopyProgress::AddDone(uint64_t bytes) noexcept {
  // Without a total there is no percentage to compute, so the count stays untouched.
  if (total_ != 0) done_ += bytes;
}

void TreeCopyProgress::Report() {
  if (sink_ == nullptr) return;
  // The test also guards the division. The product is formed first because done_ / total_ alone
  // would round to 0 until the end: 102400 of 409600 bytes gives 10240000 / 409600 = 25.
  if (total_ != 0) {
    report_.flags = kProgressFlagsWithTotal;
    report_.percent = static_cast<uint32_t>(done_ * 100 / total_);
  } else {
    report_.flags = kProgressFlags;
    report_.percent = 0;
  }
  sink_->OnProgress(&report_);
}

bool TreeCopyProgress::IsCanceled() { return cancel_ != nullptr && cancel_->IsCanceled(); }

void TreeCopyProgress::SetProgressText(const Processor::String& text) {
  // The text stays in report_, so the later reports for moved blocks repeat it until the next
  // entry sets its own.
  report_.text = text;
  Report();
}

// The copy

bool CopyDirectoryTree(rio_dir* target_root, const Processor::String& subpath, i_dir* source,
                       uint32_t flags, TreeCopyQuestionCallback* question,
                       TreeCopyProgressSink* progress, TreeCopyCancel* cancel) {
  if (target_root == nullptr || source == nullptr) return false;
  // Checked before the path reaches OpenDir, so a subpath that is not a plain relative one opens
  // nothing. An empty subpath means target_root itself.
  if (!subpath.IsEmpty() &&
      !IsPlainRelativePath(subpath.GetBuffer(), static_cast<size_t>(subpath.length()),
                           *target_root)) {
    String refused(subpath);
    ReportRefusal(kTagRefusedSubpath, refused.c_str());
    return false;
  }
  std::unique_ptr<rio_dir> target(
      subpath.IsEmpty() ? OpenSelf(target_root) : target_root->OpenDir(String(subpath).c_str()));
  if (!target) return false;
  TreeCopyList list;
  // The list is complete before anything is created, so directories made by this copy cannot turn
  // up in it. A listing with gaps does not stop the copy; what was found is still copied and the
  // result is false.
  const bool collected = CollectTreeCopyList(list, target.get(), source, flags);
  if (!EnsureDirectory(target.get(), question)) return false;
  const bool copied = CopyFileList(list, flags, question, progress, cancel);
  return copied && collected;
}

bool CollectTreeCopyList(TreeCopyList& list, rio_dir* target, i_dir* source, uint32_t flags) {
  if (target == nullptr || source == nullptr) return false;
  std::unique_ptr<i_dir::iterator> entry(source->Enumerate());
  if (!entry) return false;
  bool complete = true;
  for (; entry->good(); entry->Next()) {
    const char16_t* name = entry->GetName();
    if (IsSelfOrParentDirectory(*entry)) continue;
    // The name is about to be used in the target, so it has to be plain by the target's rules. A
    // refused one is traced and left out, and the result turns false.
    if (!IsPlainName(name, *target)) {
      ReportRefusal(kTagRefusedName, name);
      complete = false;
      continue;
    }
    if ((flags & TreeCopyRecursive) != 0 && entry->GetType() == EntryTypeDirectory) {
      // The target subdirectory need not exist yet; EnsureDirectory creates it when the first file
      // below it is copied.
      std::unique_ptr<rio_dir> target_sub(target->OpenDir(name));
      std::unique_ptr<i_dir> source_sub(source->OpenDir(entry.get()));
      if (!target_sub || !source_sub) {
        complete = false;
        continue;
      }
      // The call stands to the left of && so that it still runs when complete is already false;
      // the other way round, one gap would leave out all later subdirectories.
      complete = CollectTreeCopyList(list, target_sub.get(), source_sub.get(), flags) && complete;
      continue;
    }
    auto info = std::make_unique<Processor::FileCopyInfo>();
    info->target = new FileIdentifier();
    Processor::NewFileIdentifierRIO(*info->target, target, String(name));
    info->source = new FileIdentifier();
    Processor::NewFileIdentifierI(*info->source, source, entry.get());
    list.push_back(std::move(info));
  }
  // A listing that failed part way has left files out.
  return complete && AtEnd(*entry);
}

bool EnsureDirectory(rio_dir* dir, TreeCopyQuestionCallback* question) {
  if (dir == nullptr) return false;
  // Returning early for a directory that exists ends the climb. If only /a exists, a call for
  // /a/b/c goes up to /a and then makes /a/b and /a/b/c on the way back.
  if (std::unique_ptr<i_dir::iterator>(dir->StatSelf())) return true;
  std::unique_ptr<rio_dir> parent(dir->OpenDir(u".."));
  if (!parent) return false;
  {
    std::unique_ptr<i_dir::iterator> parent_status(parent->StatSelf());
    if (parent_status && parent_status->GetType() == kEntryTypeTopDirectory) return true;
  }
  // A directory that is its own parent is the root. Without this test the recursion would not end
  // there.
  if (parent->Compare(dir) == 0) return true;
  // The parent has to exist before MakeDir can work in it. A failure further up returns here
  // without a second question, so the user is asked once, by the level that failed.
  if (!EnsureDirectory(parent.get(), question)) return false;

  const char16_t* path = dir->GetPath();
  // Stands as the reported code when the directory has no path and MakeDir is not tried.
  uint32_t code = FileErrNotSupported;
  if (path != nullptr) {
    static_cast<o_dir*>(parent.get())->MakeDir(path, nullptr);
    const Common::Error error = TakeError(*parent);
    TraceRefusal(error);
    code = error.Code();
    // "Exists" is success too: the directory may have been made by someone else since the check at
    // the top.
    if (code == 0 || code == FileErrExists) return true;
  }
  if (question != nullptr) AskMakeDirFailed(*question, *dir, *parent, code);
  return false;
}

bool CopyFileList(TreeCopyList& list, uint32_t flags, TreeCopyQuestionCallback* question,
                  TreeCopyProgressSink* progress_sink, TreeCopyCancel* cancel) {
  TreeCopyProgress progress(progress_sink, cancel);
  // Reported before the sizes are added up, so the sink has a text to show while a long list is
  // being examined.
  progress.SetProgressText(CatalogString(MessageId::kFileCopying));
  uint64_t total = 0;
  for (const auto& entry : list) {
    std::unique_ptr<i_dir::iterator> status(entry->source->Stat());
    // A source that cannot be examined adds nothing to the total but stays in the list; opening it
    // later decides what happens to it.
    if (status) total += status->GetSize();
  }
  progress.SetTotal(total);

  bool ignore_all = false;
  bool lost = false;
  for (const auto& entry : list) {
    // Run for each entry because the list holds files from many directories and this is where
    // missing subdirectories are made. A failure ends the copy, while a failed file may just be
    // skipped.
    if (!EnsureDirectory(entry->target->GetRIODir(), question)) return false;
    // Created inside the loop, so both files of an entry are closed before the next one is opened.
    EntryCopy copy(*entry, flags, question, progress, ignore_all, lost);
    if (copy.Run() == EntryCopy::Outcome::kStop) return false;
  }
  return !lost;
}

uint32_t CopyFileData(o_file* target, i_file* source, TreeCopyProgress& progress) {
  std::vector<char> buffer;
  try {
    buffer.resize(kTreeCopyBlockSize);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as a read error instead of letting the exception leave the
    // copy; EntryCopy then removes the empty target.
    return CopyDataReadError;
  }
  for (;;) {
    // Polled once per block, so a cancel takes effect after at most 102400 more bytes.
    if (progress.IsCanceled()) return CopyDataCanceled;
    uint32_t moved = 0;
    switch (CopyBlock(*source, *target, buffer.data(), kTreeCopyBlockSize, moved)) {
      case BlockCopy::kMoved:
        break;
      case BlockCopy::kSourceFailed:
        return CopyDataReadError;
      case BlockCopy::kTargetFailed:
        return CopyDataWriteError;
      // The end of the source arrives here and is the normal way out; an empty file gets here in
      // the first round.
      default:
        return CopyDataDone;
    }
    // Added before the report, so the percentage includes the block just moved.
    progress.AddDone(moved);
    progress.Report();
  }
}
