// The directory tree copy between real folders, with diff -r and find as the oracles of what was
// copied. Failures that a real folder cannot be made to show (a refused open, a short write, a
// read error) come from FaultyDir, a posix_dir whose chosen files fail.
#include "fileobj/copy_directory_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "fileobj/request_block.h"
#include "fileobj/the_identifier.h"
#include "framework/date_format.h"
#include "framework/message_catalog.h"
#include "framework/variant.h"
#include "message_ids.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/minimal_objects.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::Narrow;
using halvane_test::Quoted;
using halvane_test::ReadWholeFile;
using halvane_test::ScratchDir;
using halvane_test::Wide;
using halvane_test::WriteWholeFile;
using Processor::String;

// The catalog texts the copy asks and reports with, as the shipped catalog holds them.
void InstallTreeCopyCatalogTexts() {
  static const struct {
    uint32_t index;
    const char16_t* text;
  } kTexts[] = {
      {MessageId::kCreateDirectoryFailedCode,
       u"Failed to create directory '{0}' in '{1}' with error code: {2}."},
      {MessageId::kCreateFolderNoPermission,
       u"Failed to create the folder. You probably do not have enough permission to perform "
       u"this operation."},
      {MessageId::kCreateFileNoPermission,
       u"Failed to create the file. You probably do not have enough permission to perform "
       u"this operation or the file (folder) is read-only."},
      {MessageId::kCreateFileFailed, u"Failed to create file '{0}' in '{1}'."},
      {MessageId::kFileExists, u"File '{0}' already exists."},
      {MessageId::kOverwriteQuestion,
       u"File already exists.\nDo you want to overwrite it?\n\n<table><row><col>Old file:</col>"
       u"<col>{0, date_time, short}</col><col>{1} bytes</col></row><row><col>New file:</col>"
       u"<col>{2, choice, 0#N/A|0<{2, date_time, short}}</col><col>{3, choice, 0#N/A|0<{3} "
       u"bytes}</col></row></table>"},
      {MessageId::kReadFileNoPermission,
       u"Failed to read the file. You probably do not have enough permission to perform this "
       u"operation."},
      {MessageId::kReadFileFailed, u"Failed to read file '{0}'."},
      {MessageId::kWriteFileNoPermission,
       u"Failed to write to the file. You probably do not have enough permission to perform "
       u"this operation."},
      {MessageId::kWriteFileFailed, u"Failed to write file '{0}'."},
      {MessageId::kFileMissingOrBusy,
       u"Maybe the file does not exist or it is being used by another process."},
      {MessageId::kOpenFileInDirFailed, u"Failed to open file '{0}' in '{1}'."},
      {MessageId::kFileCopying, u"File copying..."},
  };
  for (const auto& entry : kTexts) {
    // Only empty entries are filled, so texts installed earlier win and running this before each
    // test changes nothing further. The catalog keeps bare pointers, which is fine for string
    // literals because they live as long as the program.
    if (MessageCatalog[entry.index] == nullptr) MessageCatalog[entry.index] = entry.text;
  }
}

std::string Utf8(const String& text) {
  std::string out;
  WideToUtf8(out, text.GetBuffer(), text.length());
  return out;
}

// The short date and time of `milliseconds`, as the date subformat of the questions writes it.
std::string ShortDateTime(double milliseconds) {
  // The expected date is produced by DateFormat instead of being spelled out, so the tests contain
  // no literal that depends on how a date is written locally.
  std::unique_ptr<Processor::DateFormat> format(Processor::DateFormat::CreateDateTime(0));
  String text;
  format->Format(text, Processor::Date(milliseconds));
  return Utf8(text);
}

std::string Block(size_t size, char seed) {
  std::string content(size, '\0');
  // i * 31 alone repeats every 256 bytes, and a copy block of 102400 bytes is a multiple of that,
  // so swapped blocks would look alike. Adding i / 977 makes the pattern drift: the second block
  // starts 104 steps further on.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + i * 31 + i / 977);
  return content;
}

// What FaultyDir objects opened from one another make fail. Keys are entry names.
struct Faults {
  std::set<std::string> fail_open;
  std::map<std::string, int> fail_create;  // remaining failures; -1 for always
  std::set<std::string> fail_read;         // after the first block
  // The number of bytes a file accepts in total before its writes fall short.
  std::map<std::string, uint32_t> write_limit;
  bool report_times = false;  // Stat by identifier answers a creation time
  // Counts refused and successful calls alike, across all directories that share this object.
  int create_attempts = 0;
  std::vector<std::string> made_dirs;
};

// A file that fails its reads after the first one, or takes only so many bytes.
class FaultyFile : public rio_file {
 public:
  // Takes ownership of inner. The write limit is copied, so each newly created file starts with
  // its full allowance.
  FaultyFile(rio_file* inner, bool fail_read, uint32_t write_limit)
      : inner_(inner), fail_read_(fail_read), write_room_(write_limit) {}
  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    count = 0;
    // The counter is compared before it is incremented: the first read sees 0 and passes, and each
    // later one fails with a count of 0. A file that is not meant to fail never reaches the
    // increment.
    if (fail_read_ && reads_++ > 0) {
      SetError(Common::Error(0x7e57, FileErrRead));
      return;
    }
    inner_->Read(buffer, size, count);
    // An error is recorded on the object that the caller used. It is therefore moved from the
    // inner file to this one, where the copy looks for it.
    SetError(TakeError(*inner_));
  }
  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    ro_file& out = *inner_;
    // With a limit of 1000, a write of 102400 bytes reports 1000 and later ones report 0, without
    // an error being set here. The copy has to notice the short count by itself.
    out.Write(buffer, std::min(size, write_room_), count);
    write_room_ -= count;
    SetError(TakeError(*inner_));
  }
  void SetSize(uint64_t size) override { inner_->SetSize(size); }
  uint64_t SeekSet(int64_t offset) override { return inner_->SeekSet(offset); }
  uint64_t SeekCur(int64_t offset) override { return inner_->SeekCur(offset); }
  uint64_t SeekEnd(int64_t offset) override { return inner_->SeekEnd(offset); }
  void Control(RequestBlock* request) override {
    inner_->Control(request);
    SetError(TakeError(*inner_));
  }

 private:
  std::unique_ptr<rio_file> inner_;
  bool fail_read_;
  uint32_t write_room_;
  int reads_ = 0;
};

// A status that also answers a creation time (its modification time) and an attribute word, as
// hosts' iterators do.
class TimedStatus : public i_dir::iterator {
 public:
  explicit TimedStatus(i_dir::iterator* inner) : inner_(inner) {}
  void Next() override { inner_->Next(); }
  file_identifier* GetIdentifier() override { return inner_->GetIdentifier(); }
  const char16_t* GetName() override { return inner_->GetName(); }
  uint64_t GetSize() override { return inner_->GetSize(); }
  uint32_t GetType() override { return inner_->GetType(); }
  uint64_t GetMTime() override { return inner_->GetMTime(); }
  uint64_t GetATime() override { return inner_->GetATime(); }
  // The modification time serves as the creation time as well, so a test controls both by touching
  // the file once.
  uint64_t GetCreationTime() override { return inner_->GetMTime(); }
  uint32_t GetAttributes() override { return 0x20; }

 private:
  std::unique_ptr<i_dir::iterator> inner_;
};

class FaultyDir : public posix_dir {
 public:
  FaultyDir(const std::string& path, std::shared_ptr<Faults> faults)
      : posix_dir(path), faults_(std::move(faults)) {}

  using posix_dir::OpenFile;
  using posix_dir::Stat;

  // Subdirectories are wrapped again on their way out. Without this the faults would act only in
  // the top folder, since posix_dir hands out plain directories.
  rio_dir* OpenDir(const char16_t* name) override { return Rewrap(posix_dir::OpenDir(name)); }
  rio_dir* OpenDir(i_dir::iterator* entry) override { return Rewrap(posix_dir::OpenDir(entry)); }
  rio_dir* OpenDir(const file_identifier* id) override { return Rewrap(posix_dir::OpenDir(id)); }

  // Only the overload by identifier is intercepted. The using declarations above keep the other
  // overloads callable, which this override would otherwise hide.
  ri_file* OpenFile(const file_identifier* id, bool shared) override {
    // An identifier of another kind gives a null pointer here. The name is then empty and matches
    // no fault a test has set.
    const the_identifier* own = AsTheIdentifier(id);
    const std::string name = own != nullptr ? Narrow(own->GetName()) : "";
    if (faults_->fail_open.count(name) != 0) {
      // A failure consists of two parts, an error on the directory and a null result. The copy
      // needs both, one to notice the failure and the other to explain it.
      SetError(Common::Error(0x7e57, FileErrOpen));
      return nullptr;
    }
    ri_file* file = posix_dir::OpenFile(id, shared);
    if (file == nullptr || faults_->fail_read.count(name) == 0) return file;
    // The wrapper takes over the opened file. The largest 32-bit number as write limit leaves
    // writing unrestricted for the sizes used here, so only the reads fail.
    return new FaultyFile(dynamic_cast<rio_file*>(file), true, UINT32_MAX);
  }

  i_dir::iterator* Stat(const file_identifier* id) override {
    i_dir::iterator* status = posix_dir::Stat(id);
    if (status == nullptr || !faults_->report_times) return status;
    return new TimedStatus(status);
  }

  rio_file* CreateFileRW(const char16_t* name, bool shared,
                         const FileAttributes* attributes) override {
    // Counting comes before the fault is looked up; otherwise refused attempts would be missing
    // from the number the retry test checks.
    ++faults_->create_attempts;
    auto failing = faults_->fail_create.find(Narrow(name));
    if (failing != faults_->fail_create.end() && failing->second != 0) {
      // A positive number counts down, so with 2 the first two calls fail and the third creates
      // the file. A value of -1 is never changed and fails forever.
      if (failing->second > 0) --failing->second;
      SetError(Common::Error(0x7e57, FileErrCreate));
      return nullptr;
    }
    rio_file* file = posix_dir::CreateFileRW(name, shared, attributes);
    auto limit = faults_->write_limit.find(Narrow(name));
    if (file == nullptr || limit == faults_->write_limit.end()) return file;
    return new FaultyFile(file, false, limit->second);
  }

  void MakeDir(const char16_t* name, const FileAttributes* attributes) override {
    // The name is recorded before the attempt, so a directory that could not be made is listed
    // too.
    faults_->made_dirs.push_back(Narrow(name));
    posix_dir::MakeDir(name, attributes);
  }

 private:
  rio_dir* Rewrap(rio_dir* dir) {
    // Takes ownership of dir. The path has to be read before dir is deleted; the new object shares
    // the same faults, so counts and limits stay common to the whole tree. Null passes through,
    // and the error remains on this directory.
    if (dir == nullptr) return nullptr;
    auto* plain = dynamic_cast<posix_dir*>(dir);
    auto* wrapped = new FaultyDir(plain->NarrowPath(), faults_);
    delete dir;
    return wrapped;
  }

  std::shared_ptr<Faults> faults_;
};

struct Asked {
  uint32_t event_id;
  uint32_t answers;
  std::string text;
  std::string detail;
};

// Records every question and answers it with `answer` (AnswerIgnore without one).
class ScriptedQuestions : public TreeCopyQuestionCallback {
 public:
  std::function<uint32_t(const Asked&, size_t index)> answer;
  std::vector<Asked> asked;

  uint32_t Ask(TreeCopyQuestion* question) override {
    // Texts are converted and copied while the call is running, so the record does not depend on
    // the question object afterwards.
    asked.push_back(
        Asked{question->event_id, question->answers, Utf8(question->text), Utf8(question->detail)});
    // The question is stored before it is answered, so the first one gets index 0 and the answer
    // function can already look at it in the list.
    return answer ? answer(asked.back(), asked.size() - 1) : AnswerIgnore;
  }
};

struct Reported {
  uint32_t flags;
  uint32_t percent;
  std::string text;
};

class RecordingSink : public TreeCopyProgressSink {
 public:
  std::vector<Reported> reports;
  uint32_t OnProgress(TreeCopyProgressReport* report) override {
    // The sink copies what it needs from the report and returns 0 each time, so recording does not
    // influence the copy. Stopping a copy is tested through TreeCopyCancel.
    reports.push_back(Reported{report->flags, report->percent, Utf8(report->text)});
    return 0;
  }
};

class CallbackCancel : public TreeCopyCancel {
 public:
  // Has to be set before the copy starts, since calling an empty std::function throws.
  std::function<bool()> canceled;
  bool IsCanceled() override { return canceled(); }
};

class TreeCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    InstallTreeCopyCatalogTexts();
    ASSERT_FALSE(scratch_.path().empty());
    // Only the source folder is created here. A test that needs an existing target makes it
    // itself; in the others the copy has to create it.
    source_ = scratch_ / "source";
    target_ = scratch_ / "target";
    ASSERT_EQ(0, mkdir(source_.c_str(), 0755));
  }

  void Put(const std::string& path, const std::string& content) {
    ASSERT_TRUE(WriteWholeFile(path, content)) << path;
  }
  void MakeDirectory(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

  // The copy from source_ into target_ through FaultyDir objects sharing faults_.
  bool Copy(uint32_t flags, TreeCopyQuestionCallback* question = nullptr,
            TreeCopyProgressSink* progress = nullptr, TreeCopyCancel* cancel = nullptr,
            const std::string& subpath = "") {
    FaultyDir source(source_, faults_);
    // The copy gets the folder above the target and a relative path such as "target" or
    // "target/p/q", so making the missing folders is part of what is tested.
    FaultyDir target_parent(scratch_.path(), faults_);
    const std::string relative = subpath.empty() ? "target" : "target/" + subpath;
    return CopyDirectoryTree(&target_parent, String(Wide(relative).c_str()), &source, flags,
                             question, progress, cancel);
  }

  // The names of the files of source_ in the order the copy takes them.
  std::vector<std::string> CopyOrder(uint32_t flags = TreeCopyRecursive) {
    // The listing order is up to the file system. Tests that depend on which file comes first
    // collect the list here and assign their faults by position instead of by name.
    posix_dir source(source_);
    posix_dir target(target_);
    TreeCopyList list;
    CollectTreeCopyList(list, &target, &source, flags);
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(Utf8(entry->source->GetName()));
    return names;
  }

  std::string Diff() {
    // diff prints nothing for equal trees. Its error output is merged in, so a missing target
    // folder gives text as well and cannot pass for equality.
    return CommandOutput("diff -r " + Quoted(source_) + " " + Quoted(target_) + " 2>&1");
  }
  std::vector<std::string> FindAll(const std::string& root) {
    std::vector<std::string> lines;
    // find lists in file system order, so the result is sorted to make it comparable. -mindepth 1
    // leaves out the root itself.
    std::string out = CommandOutput("find " + Quoted(root) + " -mindepth 1 | sort");
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      // Cuts the root and the slash after it from each line, so "/tmp/x/s/b" under "/tmp/x"
      // becomes "s/b".
      lines.push_back(out.substr(start + root.size() + 1, end - start - root.size() - 1));
    }
    return lines;
  }

  ScratchDir scratch_;
  std::string source_;
  std::string target_;
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
};

TEST_F(TreeCopyTest, ARecursiveCopyWithoutCallbacksMatchesItsSource) {
  MakeDirectory(source_ + "/s");
  MakeDirectory(source_ + "/s/t");
  Put(source_ + "/a", "a");
  Put(source_ + "/s/b", Block(5, 'b'));
  Put(source_ + "/s/t/big", Block(250000, 'x'));
  Put(source_ + "/empty", "");
  MakeDirectory(target_);
  // The old content is longer than the new one, so a copy that wrote over it without shortening
  // the file would leave a tail for diff to find.
  Put(target_ + "/a", "an older a that is longer");

  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive));
  EXPECT_EQ("", Diff());
}

TEST_F(TreeCopyTest, TheTargetIsMadeWithItsMissingParents) {
  Put(source_ + "/a", "a");
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive, nullptr, nullptr, nullptr, "p/q"));
  EXPECT_EQ("a", ReadWholeFile(target_ + "/p/q/a"));
  // Parents are made from the outside in, each under its own full path, because a folder can only
  // be created in one that already exists.
  EXPECT_EQ((std::vector<std::string>{target_ + "/", target_ + "/p/", target_ + "/p/q/"}),
            faults_->made_dirs);
}

TEST_F(TreeCopyTest, AnEmptySourceMakesOnlyTheTarget) {
  MakeDirectory(source_ + "/only-dirs");
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive));
  EXPECT_EQ(std::vector<std::string>{}, FindAll(target_)) << "no entry, no target directory";
  struct stat status;
  // A listing of a missing folder would be empty as well, so stat is what proves that the target
  // was made.
  EXPECT_EQ(0, stat(target_.c_str(), &status));
}

TEST_F(TreeCopyTest, WithoutRecursionSubdirectoriesAreNotEntered) {
  MakeDirectory(source_ + "/s");
  Put(source_ + "/s/b", "b");
  Put(source_ + "/a", "a");
  // The subdirectory is attempted as a file, which cannot be read: without a callback to tell,
  // the copy does not claim success.
  EXPECT_FALSE(Copy(TreeCopyOverwrite));
  EXPECT_EQ(std::vector<std::string>{"a"}, FindAll(target_));
}

TEST_F(TreeCopyTest, ExistingTargetsStayUnlessOverwriteIsAsked) {
  Put(source_ + "/a", "new");
  MakeDirectory(target_);
  // Asking was requested in the second round, but there is no callback to ask. The existing file
  // stays, and the copy still counts as successful.
  for (uint32_t flags : {0u, static_cast<uint32_t>(TreeCopyAskOverwrite)}) {
    Put(target_ + "/a", "old");
    EXPECT_TRUE(Copy(flags | TreeCopyRecursive)) << flags;
    EXPECT_EQ("old", ReadWholeFile(target_ + "/a")) << flags;
  }
}

TEST_F(TreeCopyTest, TheOverwriteQuestionDecides) {
  Put(source_ + "/a", "new");
  MakeDirectory(target_);
  const struct {
    uint32_t answer;
    bool result;
    const char* content;
  } kCases[] = {
      {AnswerKeep, true, "old"},
      {0x40, true, "new"},
      {AnswerCancel, false, "old"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    // An earlier case may have replaced the file, so the old content and its date are restored for
    // each answer.
    Put(target_ + "/a", "old");
    ASSERT_EQ(0, system(("touch -d '2001-02-03 04:05:06 UTC' " + Quoted(target_ + "/a")).c_str()));
    ScriptedQuestions questions;
    questions.answer = [&](const Asked&, size_t) { return c.answer; };
    EXPECT_EQ(c.result,
              Copy(TreeCopyAskOverwrite | TreeCopyOverwrite | TreeCopyRecursive, &questions));
    EXPECT_EQ(c.content, ReadWholeFile(target_ + "/a"));
    ASSERT_EQ(1u, questions.asked.size());
    // A failed create uses the same event id. The offered answers tell the two apart: 0x200d1 here
    // and 0x20e11 when the file could not be created.
    EXPECT_EQ(0x1006eu, questions.asked[0].event_id);
    EXPECT_EQ(0x200d1u, questions.asked[0].answers);
    EXPECT_EQ("File '" + target_ + "/a' already exists.", questions.asked[0].text);
    const std::string& detail = questions.asked[0].detail;
    // The touched date is 981173106 seconds after the epoch, given here in milliseconds, and "old"
    // has 3 bytes. Only the old file's part of the table is compared, since the new file carries
    // the time of the test run.
    EXPECT_NE(std::string::npos,
              detail.find("<col>" + ShortDateTime(981173106000.0) + "</col><col>3 bytes</col>"))
        << detail;
  }
}

TEST_F(TreeCopyTest, AnUnopenableSourceIsSkippedButNotReportedAsSuccess) {
  Put(source_ + "/good", "g");
  // A dangling link appears in the listing but cannot be opened, which gives a real open failure
  // without an injected fault.
  ASSERT_EQ(0, symlink("nowhere", (source_ + "/dangling").c_str()));
  EXPECT_FALSE(Copy(TreeCopyOverwrite | TreeCopyRecursive));
  EXPECT_EQ(std::vector<std::string>{"good"}, FindAll(target_));
}

TEST_F(TreeCopyTest, RetryingTheOpenCopiesTheFileOnceItCanBeOpened) {
  ASSERT_EQ(0, symlink("real", (source_ + "/link").c_str()));
  ScriptedQuestions questions;
  // The first retry changes nothing and must fail again. The link's target is created while the
  // second question is being answered, so the open after that succeeds. From the third question on
  // the answer would be to ignore, which keeps a broken retry from looping.
  questions.answer = [&](const Asked&, size_t index) -> uint32_t {
    if (index == 1) Put(source_ + "/real", "now here");
    return index < 2 ? AnswerRetry : AnswerIgnore;
  };
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive, &questions));
  ASSERT_EQ(2u, questions.asked.size()) << "asked again while the open still failed";
  EXPECT_EQ(0x1006du, questions.asked[0].event_id);
  EXPECT_EQ(0x20e11u, questions.asked[0].answers);
  EXPECT_EQ("Failed to open file 'link' in '" + source_ + "/'.", questions.asked[0].text);
  EXPECT_EQ("now here", ReadWholeFile(target_ + "/link"));
}

TEST_F(TreeCopyTest, IgnoreAllSkipsLaterFailuresWithoutAsking) {
  for (const char* name : {"f0", "f1", "f2", "f3"}) Put(source_ + "/" + name, name);
  const std::vector<std::string> order = CopyOrder();
  ASSERT_EQ(4u, order.size());
  // The first file raises the question, the second fails in the same way and the third fails at
  // its create. One answer therefore has to silence failures of a different kind as well, and only
  // the fourth file arrives.
  faults_->fail_open = {order[0], order[1]};
  faults_->fail_create[order[2]] = -1;
  ScriptedQuestions questions;
  questions.answer = [](const Asked&, size_t) { return AnswerIgnoreAll; };
  // Failures the user chose to ignore do not spoil the result. Without a callback the same
  // failures would make it false.
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive, &questions));
  ASSERT_EQ(1u, questions.asked.size());
  EXPECT_EQ(0x1006du, questions.asked[0].event_id);
  EXPECT_EQ(std::vector<std::string>{order[3]}, FindAll(target_));
}

TEST_F(TreeCopyTest, ACreateRetriedTwiceThenIgnoredIsAttemptedThreeTimes) {
  Put(source_ + "/x", "x");
  faults_->fail_create["x"] = -1;
  ScriptedQuestions questions;
  // Two retries and one ignore give three questions and, with the first try, three attempts. The
  // fault never runs out, so only the answer ends the loop.
  questions.answer = [](const Asked&, size_t index) {
    return index < 2 ? AnswerRetry : AnswerIgnore;
  };
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive, &questions));
  EXPECT_EQ(3, faults_->create_attempts);
  ASSERT_EQ(3u, questions.asked.size());
  for (const Asked& asked : questions.asked) {
    EXPECT_EQ(0x1006eu, asked.event_id);
    EXPECT_EQ(0x20e11u, asked.answers);
    EXPECT_EQ("Failed to create file 'x' in '" + target_ + "/'.", asked.text);
  }
  EXPECT_EQ(std::vector<std::string>{}, FindAll(target_));
}

TEST_F(TreeCopyTest, ATargetThatCannotBeCreatedEndsACopyWithoutCallback) {
  Put(source_ + "/x", "x");
  MakeDirectory(target_);
  MakeDirectory(target_ + "/x");  // a real create failure: the name is a directory
  EXPECT_FALSE(Copy(TreeCopyOverwrite | TreeCopyRecursive));
}

TEST_F(TreeCopyTest, ReadAndWriteFailuresRemoveThePartlyWrittenTarget) {
  Put(source_ + "/reads", Block(250000, 'r'));
  Put(source_ + "/writes", Block(250000, 'w'));
  Put(source_ + "/fine", "fine");
  faults_->fail_read = {"reads"};
  // The reading fault lets one block of 102400 bytes through, and this one lets 1000 bytes
  // through. Both targets therefore exist with partial content when the failure occurs, and the
  // copy has to remove them.
  faults_->write_limit["writes"] = 1000;
  for (bool with_callback : {true, false}) {
    SCOPED_TRACE(with_callback);
    ScriptedQuestions questions;
    // Questions are ignored by default, so the result is true with a callback and false without
    // one. In both rounds the other files are still handled, whichever comes first.
    EXPECT_EQ(with_callback,
              Copy(TreeCopyOverwrite | TreeCopyRecursive, with_callback ? &questions : nullptr));
    EXPECT_EQ(std::vector<std::string>{"fine"}, FindAll(target_));
    if (!with_callback) continue;
    ASSERT_EQ(2u, questions.asked.size());
    for (const Asked& asked : questions.asked) {
      EXPECT_EQ(0x80000031u, asked.answers);
      // Which of the two files fails first depends on the listing order, so the event id decides
      // which text to expect.
      if (asked.event_id == 0x1006f) {
        EXPECT_EQ("Failed to read file 'reads'.", asked.text);
      } else {
        EXPECT_EQ(0x10070u, asked.event_id);
        EXPECT_EQ("Failed to write file 'writes'.", asked.text);
      }
    }
  }
}

TEST_F(TreeCopyTest, CancelDuringAFileRemovesItAndLeavesTheNextUntouched) {
  for (const char* name : {"f0", "f1", "f2"}) Put(source_ + "/" + name, Block(250000, name[1]));
  const std::vector<std::string> order = CopyOrder();
  ASSERT_EQ(3u, order.size());
  MakeDirectory(target_);
  // An existing file at the third position shows whether the canceled copy had already opened or
  // emptied it.
  Put(target_ + "/" + order[2], "old");

  RecordingSink sink;
  CallbackCancel cancel;
  // Canceled once the second file has written its first block.
  cancel.canceled = [&] {
    const auto second = std::find_if(sink.reports.begin(), sink.reports.end(),
                                     [&](const Reported& r) { return r.text == order[1]; });
    // A file reports its name first and then each block. More than one report counted from the
    // name means that at least one block has been written, so the cancel falls in the middle of
    // the file.
    return second != sink.reports.end() && sink.reports.end() - second > 1;
  };
  EXPECT_FALSE(Copy(TreeCopyOverwrite | TreeCopyRecursive, nullptr, &sink, &cancel));
  EXPECT_EQ(ReadWholeFile(source_ + "/" + order[0]), ReadWholeFile(target_ + "/" + order[0]));
  // ReadWholeFile gives this text for a file that is not there, so the partly written target must
  // have been removed.
  EXPECT_EQ("(missing)", ReadWholeFile(target_ + "/" + order[1]));
  EXPECT_EQ("old", ReadWholeFile(target_ + "/" + order[2]));
}

TEST_F(TreeCopyTest, ProgressCarriesThePercentageOnceTheTotalIsKnown) {
  Put(source_ + "/big", Block(250000, 'p'));
  RecordingSink sink;
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive, nullptr, &sink));
  ASSERT_EQ(5u, sink.reports.size()) << "start, the file's name, three blocks";
  EXPECT_EQ(0x101u, sink.reports[0].flags) << "the total is not known yet";
  EXPECT_EQ("File copying...", sink.reports[0].text);
  EXPECT_EQ(0x143u, sink.reports[1].flags);
  EXPECT_EQ("big", sink.reports[1].text);
  EXPECT_EQ(0u, sink.reports[1].percent);
  // Integer division rounds down: 10240000 / 250000 gives 40. The 250000 bytes arrive as 102400,
  // 102400 and 45200, and the last block brings the value to exactly 100.
  EXPECT_EQ(102400u * 100 / 250000, sink.reports[2].percent);
  EXPECT_EQ(100u, sink.reports[4].percent);

  // Sources of size 0: the total stays unknown.
  Put(source_ + "/big", "");
  Put(source_ + "/other", "");
  RecordingSink empty;
  EXPECT_TRUE(Copy(TreeCopyOverwrite | TreeCopyRecursive, nullptr, &empty));
  // One report for the start and one for each name; an empty file has no block to report.
  ASSERT_EQ(3u, empty.reports.size());
  for (const Reported& report : empty.reports) {
    EXPECT_EQ(0x101u, report.flags);
    EXPECT_EQ(0u, report.percent);
  }
}

TEST_F(TreeCopyTest, PreservingAttributesSetsTheSourcesTimes) {
  Put(source_ + "/a", "a");
  ASSERT_EQ(0, system(("touch -d '2001-02-03 04:05:06 UTC' " + Quoted(source_ + "/a")).c_str()));
  // The status then answers a creation time too, as TimedStatus does, so that the copy has a full
  // set of times to pass on.
  faults_->report_times = true;
  for (uint32_t preserve : {0u, static_cast<uint32_t>(TreeCopyPreserveAttributes)}) {
    EXPECT_TRUE(Copy(preserve | TreeCopyOverwrite | TreeCopyRecursive));
    struct stat status;
    ASSERT_EQ(0, stat((target_ + "/a").c_str(), &status));
    // Checks both directions: with the flag the target has the source's time, and without it the
    // time must differ. The plain copy runs first, so a date left by the other round cannot
    // disturb it.
    EXPECT_EQ(preserve != 0, status.st_mtime == 981173106) << preserve;
  }
}

TEST_F(TreeCopyTest, EnsureDirectoryMakesOnlyWhatIsMissing) {
  MakeDirectory(target_);
  MakeDirectory(target_ + "/a");
  FaultyDir root(target_, faults_);
  // Opening a path does not require it to exist, which is what lets EnsureDirectory receive a
  // folder that is still to be made. Here "a" exists, and only "b" and "c" are missing.
  std::unique_ptr<rio_dir> deep(root.OpenDir(u"a/b/c"));
  EXPECT_TRUE(EnsureDirectory(deep.get(), nullptr));
  EXPECT_EQ((std::vector<std::string>{target_ + "/a/b/", target_ + "/a/b/c/"}), faults_->made_dirs);
  EXPECT_TRUE(EnsureDirectory(deep.get(), nullptr));
  // The second call finds everything in place and must not attempt another creation, so the count
  // stays at 2.
  EXPECT_EQ(2u, faults_->made_dirs.size());
  EXPECT_FALSE(EnsureDirectory(nullptr, nullptr));
}

TEST_F(TreeCopyTest, EnsureDirectoryReportsAFolderItCannotMake) {
  MakeDirectory(target_);
  // A regular file in the middle of the path makes the creation fail for any user, the superuser
  // included.
  Put(target_ + "/file", "not a folder");
  posix_dir root(target_);
  std::unique_ptr<rio_dir> below(root.OpenDir(u"file/sub"));
  ScriptedQuestions questions;
  EXPECT_FALSE(EnsureDirectory(below.get(), &questions));
  ASSERT_EQ(1u, questions.asked.size());
  EXPECT_EQ(0x10067u, questions.asked[0].event_id);
  EXPECT_EQ(0x80000031u, questions.asked[0].answers);
  const std::string expected = "Failed to create directory 'sub' in '" + target_ + "/file/' ";
  // Only the beginning is compared, because the rest of the message contains an error code from
  // the system.
  EXPECT_EQ(expected, questions.asked[0].text.substr(0, expected.size()));
  EXPECT_EQ(0u, questions.asked[0].detail.find("Failed to create the folder."));
}

// A source whose listing a host could give: names that are not plain file names.
class ListedDir : public ri_dir {
 public:
  struct Entry {
    std::u16string name;
    bool directory;
  };

  explicit ListedDir(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Content is delivered for any name whatever, so nothing on the source side stops an odd name.
  // Keeping it out of the target is left to the copy alone.
  ri_file* OpenFile(const char16_t* name, bool) override { return Content(name); }
  ri_file* OpenFile(i_dir::iterator* entry, bool) override { return Content(entry->GetName()); }
  ri_file* OpenFile(const file_identifier*, bool) override { return nullptr; }
  ri_dir* OpenDir(const char16_t*) override { return new ListedDir(entries_); }
  // Every subdirectory holds a file named "escape".
  ri_dir* OpenDir(i_dir::iterator*) override {
    return new ListedDir(std::vector<Entry>{{u"escape", false}});
  }
  ri_dir* OpenDir(const file_identifier*) override { return nullptr; }
  ri_dir* OpenParent(const char16_t**) override { return nullptr; }
  // The listing gets its own copy of the entries and stays valid even if the directory object is
  // deleted first.
  i_dir::iterator* Enumerate() override { return new Listing(entries_, 0); }
  i_dir::iterator* Stat(const char16_t* name) override {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == name) return new Listing(entries_, i);
    }
    return nullptr;
  }
  i_dir::iterator* Stat(const file_identifier*) override { return nullptr; }
  i_dir::iterator* StatSelf() override { return new Listing(entries_, 0); }
  uint32_t Compare(i_dir*) override { return 2; }
  int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }

 private:
  class Listing : public i_dir::iterator {
   public:
    Listing(const std::vector<Entry>& entries, size_t position)
        : entries_(entries), position_(position) {
      // Checked at the start as well as after each step, so an empty list begins at its end
      // instead of pointing at an entry that does not exist.
      Check();
    }
    void Next() override {
      ++position_;
      Check();
    }
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override {
      return good() ? entries_[position_].name.c_str() : nullptr;
    }
    // A fixed number that does not match the content: "data of ok" has 10 bytes. The copy must
    // follow what it reads and not the announced size.
    uint64_t GetSize() override { return 4; }
    uint32_t GetType() override {
      return good() && entries_[position_].directory ? EntryTypeDirectory : EntryTypeRegular;
    }

   private:
    void Check() {
      // The end of a listing is expressed as an end-of-file error on the iterator. Loops run while
      // good() holds, and GetName answers null after that.
      if (position_ >= entries_.size()) SetError(Common::Error(1, FileErrEndOfFile));
    }
    std::vector<Entry> entries_;
    size_t position_;
  };

  static ri_file* Content(const char16_t* name) {
    return new halvane_test::MinimalFile(std::string("data of ") + Narrow(name));
  }

  std::vector<Entry> entries_;
};

TEST_F(TreeCopyTest, NamesFromTheListingNeverLandOutsideTheTarget) {
  const std::string parent = scratch_ / "parent";
  MakeDirectory(parent);
  // The sentinel folder lies beside the target, so one step up from the target reaches it. Any
  // file that appears in it has left the target.
  MakeDirectory(parent + "/sentinel");
  MakeDirectory(parent + "/target");
  ListedDir source({{u"..", true},
                    {u"../sentinel/x", false},
                    {u"..\\sentinel\\y", false},
                    {u"sub/../../sentinel", true},
                    {u"", false},
                    {u".", false},
                    {u"..", false},
                    {u"C:x", false},
                    {Wide(parent + "/sentinel/absolute"), false},
                    {u"ok", false}});
  posix_dir root(parent);
  // With recursion the listed directories would be entered and could drop their "escape" file.
  // Without it they are treated as files, so their names take a different path through the copy.
  for (uint32_t flags : {static_cast<uint32_t>(TreeCopyOverwrite | TreeCopyRecursive),
                         static_cast<uint32_t>(TreeCopyOverwrite)}) {
    ScriptedQuestions questions;
    EXPECT_FALSE(
        CopyDirectoryTree(&root, String(u"target"), &source, flags, &questions, nullptr, nullptr));
    EXPECT_EQ(std::vector<std::string>{}, FindAll(parent + "/sentinel"));
    EXPECT_EQ((std::vector<std::string>{"sentinel", "target", "target/ok"}), FindAll(parent));
    EXPECT_EQ("data of ok", ReadWholeFile(parent + "/target/ok"));
    // Rejected names make the result false but raise no question, so no answer could let one
    // through.
    EXPECT_EQ(0u, questions.asked.size());
  }
  // The target path obeys the same rule: no step upwards, even in the middle, no absolute path and
  // no empty component. "target//x" is refused although it would stay inside.
  for (const std::u16string& subpath :
       {std::u16string(u"../sentinel"), std::u16string(u"target/../sentinel"),
        Wide(parent + "/sentinel"), std::u16string(u"target//x")}) {
    EXPECT_FALSE(CopyDirectoryTree(&root, String(subpath.c_str()), &source, TreeCopyRecursive,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"sentinel", "target", "target/ok"}), FindAll(parent));
  }
}

TEST_F(TreeCopyTest, ASourceThatCannotBeListedIsNotASuccess) {
  FaultyDir missing(scratch_ / "missing", faults_);
  FaultyDir target_parent(scratch_.path(), faults_);
  // A missing source must not be mistaken for an empty one, for which the copy reports success.
  EXPECT_FALSE(CopyDirectoryTree(&target_parent, String(u"target"), &missing,
                                 TreeCopyOverwrite | TreeCopyRecursive, nullptr, nullptr, nullptr));
}

}  // namespace
