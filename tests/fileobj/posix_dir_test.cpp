// posix_dir against the real file system: paths, openings and their locks, changes, requests and
// the errors that real conditions give. coreutils' stat and readlink say what the file system
// holds.
#include "fileobj/posix_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_error.h"
#include "fileobj/request_block.h"
#include "fileobj/the_identifier.h"
#include "framework/system_locations.h"
#include "tests/fileobj/child_process.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::FlockHolder;
using halvane_test::MessageOf;
using halvane_test::Narrow;
using halvane_test::Quoted;
using halvane_test::ReadWholeFile;
using halvane_test::RunInChild;
using halvane_test::ScratchDir;
using halvane_test::Wide;
using halvane_test::WriteWholeFile;

// The errno travels in the "code" field of the cause. It tells apart conditions that share one
// file error: EBUSY, ENODEV and ENOMEDIUM all become FileErrNotReady.
int64_t ErrnoOf(const Common::Error& error) { return error.GetCause().GetNumberField("code"); }

// A null directory yields a text no path can equal, so a failed open shows as a mismatch instead
// of a crash. The pointer stays owned by the caller.
std::string PathOf(i_dir* dir) { return dir != nullptr ? Narrow(dir->GetPath()) : "(no dir)"; }

// Gives each test its own scratch folder with a posix_dir rooted there, so names in a test are
// relative to that folder. Errors are read back from dir_, or from a child directory when the call
// went through the child.
class PosixDirTest : public ::testing::Test {
 protected:
  // The catalog texts must be in place before a test compares messages. A fatal failure here keeps
  // the test body from running without a scratch folder.
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Returns what stat prints, including the final newline, so expected strings end in "\n". Error
  // text is merged in, which lets a test confirm that a name is gone. The format goes between
  // single quotes and must not contain one. Without -L, stat describes a symbolic link itself, not
  // its target.
  std::string Stat(const std::string& format, const std::string& name) {
    return CommandOutput("stat -c '" + format + "' " + Quoted(scratch_ / name) + " 2>&1");
  }

  // Must stay declared before dir_: members are initialised in order of declaration, and dir_ is
  // built from this path.
  ScratchDir scratch_;
  posix_dir dir_{scratch_.path()};
};

TEST(PosixErrno, MapsTheTableAndKeepsTheNumberAsCause) {
  halvane_test::InstallFileCatalogTexts();
  // The last three rows have no mapping of their own and come back with the fallback code and
  // message handed to MakeErrnoError; the rows before them override that fallback.
  const struct {
    int number;
    uint32_t code;
    const char* message;
  } kCases[] = {
      {ENOENT, FileErrNotFound, "The specified file does not exist."},
      {ENOMEM, FileErrNoMemory, "Not enough memory to complete the operation."},
      {EACCES, FileErrAccessDenied, "Access to the file is denied."},
      {EBUSY, FileErrNotReady, "The drive is not ready."},
      {ENODEV, FileErrNotReady, "The drive is not ready."},
      {ENOMEDIUM, FileErrNotReady, "The drive is not ready."},
      {EEXIST, FileErrExists, "The file (folder) already exists."},
      {ENOSPC, FileErrDiskFull, "The disk is full."},
      {EROFS, FileErrReadOnly, "The file is read-only."},
      {EPERM, FileErrRename, "Error occurred while renaming the file."},
      {EISDIR, FileErrRename, "Error occurred while renaming the file."},
      {EWOULDBLOCK, FileErrRename, "Error occurred while renaming the file."},
  };
  for (const auto& c : kCases) {
    // MakeErrnoError gets no number as an argument and reads errno, so nothing that might change
    // errno may come between this line and the call.
    errno = c.number;
    const Common::Error error = MakeErrnoError(0x7e57, FileErrRename, FileMsgRename);
    EXPECT_EQ(error.Code(), c.code) << c.number;
    EXPECT_EQ(MessageOf(error), c.message) << c.number;
    EXPECT_EQ(error.GetTag(), 0x7e57u);
    EXPECT_EQ(error.GetCause().Code(), 0xFFF1u) << c.number;
    EXPECT_EQ(ErrnoOf(error), c.number);
  }
}

// Covers the rules of joining: an absolute name replaces the path, empty and "." components
// vanish, and ".." removes one component but stops at the root. For "/a/b" and "../x", ".." drops
// "b" and "x" is appended, giving "/a/x". "./.hidden" shows that a leading dot alone does not make
// a component disappear.
TEST(PosixDirPaths, JoinPathNormalises) {
  const struct {
    const char* path;
    const char* name;
    const char* joined;
  } kCases[] = {
      {"/a/b", "../x", "/a/x"},
      {"/q", "/etc", "/etc"},
      {"/", "..", "/"},
      {"/t", "a//b/./", "/t/a/b"},
      {"/a", "..", "/"},
      {"/a/b/c", "../../../..", "/"},
      {"/", "x", "/x"},
      {"/t", "/tmp/x/", "/tmp/x"},
      {"/t", "", "/t"},
      {"/t", ".", "/t"},
      {"/t", "./.hidden", "/t/.hidden"},
  };
  for (const auto& c : kCases) {
    // JoinPath changes its first argument in place, so each row works on a copy.
    std::string path = c.path;
    JoinPath(path, c.name);
    EXPECT_EQ(path, c.joined) << c.path << " + " << c.name;
  }
}

TEST(PosixDirPaths, OpenDirGetPathAndOpenParent) {
  posix_dir root("/");
  EXPECT_EQ(Narrow(root.GetPath()), "/");
  posix_dir tmp("/tmp");
  // GetPath ends the path with a separator; the root above already ends in one and does not get a
  // second.
  EXPECT_EQ(Narrow(tmp.GetPath()), "/tmp/");
  EXPECT_EQ(tmp.GetPath(), tmp.GetPath());  // cached

  // Opening a directory computes a path without touching the file system, so "/a/b" and the others
  // need not exist here.
  posix_dir ab("/a/b");
  std::unique_ptr<rio_dir> sibling(ab.OpenDir(u"../x"));
  EXPECT_EQ(PathOf(sibling.get()), "/a/x/");
  std::unique_ptr<rio_dir> etc(ab.OpenDir(u"/etc"));
  EXPECT_EQ(PathOf(etc.get()), "/etc/");
  std::unique_ptr<rio_dir> up(root.OpenDir(u".."));
  EXPECT_EQ(PathOf(up.get()), "/");
  std::unique_ptr<rio_dir> clone(ab.Clone());
  EXPECT_EQ(PathOf(clone.get()), "/a/b/");

  posix_dir t("/t");
  const char16_t* path = u"sub/dir/file";
  const char16_t* const start = path;
  // OpenParent opens everything before the last component and moves the caller's pointer to that
  // component. In "sub/dir/file" the part before "file" is 4 + 4 = 8 characters long, hence start
  // + 8 below.
  std::unique_ptr<rio_dir> parent(t.OpenParent(&path));
  EXPECT_EQ(PathOf(parent.get()), "/t/sub/dir/");
  EXPECT_EQ(path, start + 8);
  const char16_t* single = u"file";
  // Without a separator there is nothing to climb into: the result is the directory itself and the
  // pointer stays where it was.
  std::unique_ptr<rio_dir> same(t.OpenParent(&single));
  EXPECT_EQ(PathOf(same.get()), "/t/");
  EXPECT_EQ(Narrow(single), "file");
}

// Compare answers 0 for the same path, 1 when the argument lies below this directory, and 2
// otherwise, including when this directory lies below the argument. "/a" against "/ab" must give
// 2, so a plain prefix test is not enough: the match has to end at a separator. "/" against "/x"
// is the special case where the prefix already ends in one.
TEST(PosixDirPaths, Compare) {
  const struct {
    const char* a;
    const char* b;
    uint32_t result;
  } kCases[] = {
      {"/a", "/a/b", 1}, {"/a/b", "/a", 2}, {"/a", "/ab", 2},
      {"/", "/x", 1},    {"/a", "/a", 0},   {"/a/b", "/a/c", 2},
  };
  for (const auto& c : kCases) {
    posix_dir a(c.a);
    posix_dir b(c.b);
    EXPECT_EQ(a.Compare(&b), c.result) << c.a << " vs " << c.b;
  }
  posix_dir a("/a");
  EXPECT_EQ(a.Compare(&a), 0u);
  // A null argument counts as unrelated and is not dereferenced.
  EXPECT_EQ(a.Compare(nullptr), 2u);
}

TEST(PosixDirPaths, FixedAnswers) {
  posix_dir dir("/");
  EXPECT_EQ(dir.GetFlags(), 131u);
  EXPECT_TRUE(dir.IsSeparator(u'/'));
  // On POSIX a backslash is an ordinary character in a file name, and treating it as a separator
  // would split valid names.
  EXPECT_FALSE(dir.IsSeparator(u'\\'));
  EXPECT_EQ(dir.GetSeparator(), u'/');
  EXPECT_TRUE(dir.QueryFlag());
}

TEST_F(PosixDirTest, MissingDirectoryShowsOnlyWhenReached) {
  std::unique_ptr<rio_dir> missing(dir_.OpenDir(u"nowhere"));
  // OpenDir gives an object even for a folder that does not exist. The failure appears at the
  // first call that reaches the file system, and it is recorded in the child object, while the
  // parent stays good.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(missing->StatSelf(), nullptr);
  EXPECT_EQ(missing->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(missing->Enumerate(), nullptr);
  EXPECT_EQ(missing->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(ErrnoOf(missing->GetError()), ENOENT);

  std::unique_ptr<rio_file> file(missing->CreateFileRW(u"f", false, nullptr));
  EXPECT_FALSE(file);
  EXPECT_EQ(missing->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(MessageOf(missing->GetError()), "The specified file does not exist.");

  // The counterpart: on a folder that exists, StatSelf gives an entry and leaves no error.
  std::unique_ptr<i_dir::iterator> self(dir_.StatSelf());
  ASSERT_TRUE(self);
  EXPECT_TRUE(dir_.good());
}

TEST_F(PosixDirTest, CreateOpenAndReadBack) {
  const FileAttributes attributes = {0, 0600};
  std::unique_ptr<rio_file> created(dir_.CreateFileRW(u"private", false, &attributes));
  ASSERT_TRUE(created);
  WriteExact(*created, "secret", 6);
  // Closes the file before stat looks at it; the expected "600 6" is the requested mode and the
  // six bytes written.
  created.reset();
  EXPECT_EQ(Stat("%a %s", "private"), "600 6\n");

  std::unique_ptr<rio_file> plain(dir_.CreateFileRW(u"plain", true, nullptr));
  ASSERT_TRUE(plain);
  // Null attributes leave the choice of mode to the default, which shows here as 644.
  EXPECT_EQ(Stat("%a", "plain"), "644\n");

  std::unique_ptr<ri_file> reader(dir_.OpenFile(u"private", false));
  ASSERT_TRUE(reader);
  char buffer[6];
  ReadExact(*reader, buffer, 6);
  EXPECT_EQ(std::string(buffer, 6), "secret");

  // A second creation truncates.
  std::unique_ptr<rio_file> again(dir_.CreateFileRW(u"plain", true, nullptr));
  ASSERT_TRUE(again);
  // Gives the next creation something to cut off. On a file that is already empty, truncation
  // could not be observed.
  WriteExact(*again, "new", 3);
  again.reset();
  std::unique_ptr<rio_file> rewritten(dir_.CreateFileRW(u"plain", true, nullptr));
  EXPECT_EQ(ReadWholeFile(scratch_ / "plain"), "");

  std::unique_ptr<ri_file> absent(dir_.OpenFile(u"absent", true));
  EXPECT_FALSE(absent);
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotFound);

  // Descriptors do not leak into programs the host starts.
  std::unique_ptr<ro_file> writer(dir_.OpenFileForWrite(u"private", true));
  ASSERT_TRUE(writer);
  // Several files in the scratch folder are open at this point. The command lists its own
  // descriptors, so a descriptor opened without close-on-exec would be inherited and counted. grep
  // -c prints 0 when nothing matches.
  const std::string fds = CommandOutput("ls -l /proc/self/fd | grep -c " + Quoted(scratch_.path()));
  EXPECT_EQ(fds, "0\n");
}

TEST_F(PosixDirTest, UnmappedCreateFailureIsACreateError) {
  ASSERT_EQ(mkdir((scratch_ / "sub").c_str(), 0755), 0);
  std::unique_ptr<rio_file> file(dir_.CreateFileRW(u"sub", true, nullptr));  // EISDIR
  EXPECT_FALSE(file);
  EXPECT_EQ(dir_.GetError().Code(), FileErrCreate);
  EXPECT_EQ(MessageOf(dir_.GetError()), "Error occurred while creating the file.");
  // A failed creation through this route reports no cause, whereas the failed opening below keeps
  // EISDIR as its cause. Callers that look for the errno must expect both.
  EXPECT_EQ(dir_.GetError().GetCause().Code(), 0u);

  std::unique_ptr<ri_file> opened(dir_.OpenFileRW(u"sub", true));
  EXPECT_FALSE(opened);
  EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
  EXPECT_EQ(ErrnoOf(dir_.GetError()), EISDIR);
}

TEST_F(PosixDirTest, PermissionDeniedForAnUnprivilegedProcess) {
  // Root passes permission checks regardless of mode bits, so the conditions are set up as root
  // and then tried as another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a user that lacks the permission";
  // The unprivileged user needs search permission on the folder itself; otherwise each call would
  // fail at the folder and not at the entry under test.
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch_ / "locked").c_str(), 0555), 0);
  ASSERT_TRUE(WriteWholeFile(scratch_ / "owner-only", "x"));
  ASSERT_EQ(chmod((scratch_ / "owner-only").c_str(), 0600), 0);
  const std::string folder = scratch_.path();
  EXPECT_EQ(
      RunInChild([&] {
        // The group has to change first: after setuid the process no longer has the right to call
        // setgid.
        if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("cannot drop root");
        std::string report;
        posix_dir dir(folder);
        std::unique_ptr<rio_dir> locked(dir.OpenDir(u"locked"));
        std::unique_ptr<rio_file> file(locked->CreateFileRW(u"f", true, nullptr));
        if (file || locked->GetError().Code() != FileErrAccessDenied) {
          report +=
              "create in a read-only folder: " + std::to_string(locked->GetError().Code()) + "\n";
        }
        std::unique_ptr<ri_file> reader(dir.OpenFile(u"owner-only", true));
        if (reader || dir.GetError().Code() != FileErrAccessDenied) {
          report += "open of another's file: " + std::to_string(dir.GetError().Code()) + "\n";
        }
        dir.Chmod(u"owner-only", 0644);
        if (dir.GetError().Code() != FileErrAccessDenied) {
          report += "chmod of another's file: " + std::to_string(dir.GetError().Code()) + "\n";
        }
        return report;
      }),
      "");
}

TEST_F(PosixDirTest, UnsharedOpeningsLockAgainstOtherProcesses) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "content"));
  {
    // The second argument of the openings below is the shared flag. False makes the opening take a
    // lock, so it collides with this holder; true skips the lock.
    FlockHolder holder(scratch_ / "f", FlockHolder::Kind::kExclusive);
    ASSERT_TRUE(holder.locked());
    std::unique_ptr<ro_file> writer(dir_.OpenFileForWrite(u"f", false));
    EXPECT_FALSE(writer);
    EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
    // The error is nested two deep: the open error has an access-denied error as its cause, and
    // that one has the errno as its own cause. ErrnoOf is therefore applied to the cause, not to
    // the outer error.
    const Common::Error cause = dir_.GetError().GetCause();
    EXPECT_EQ(cause.Code(), FileErrAccessDenied);
    EXPECT_EQ(ErrnoOf(cause), EWOULDBLOCK);

    std::unique_ptr<ri_file> reader(dir_.OpenFile(u"f", false));
    EXPECT_FALSE(reader);
    EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);

    // Truncation waits for the lock: the contents stay.
    std::unique_ptr<rio_file> created(dir_.CreateFileRW(u"f", false, nullptr));
    EXPECT_FALSE(created);
    EXPECT_EQ(dir_.GetError().Code(), FileErrCreate);
    // Opening with O_TRUNC would have emptied the file before the lock was even tried.
    EXPECT_EQ(ReadWholeFile(scratch_ / "f"), "content");

    std::unique_ptr<ro_file> shared(dir_.OpenFileForWrite(u"f", true));
    EXPECT_TRUE(shared);
    // The successful shared opening also replaced the creation error left by the refused call
    // above.
    EXPECT_TRUE(dir_.good());
  }
  {
    // A reader asks for a shared lock, which coexists with another shared lock. A writer asks for
    // an exclusive one and is refused.
    FlockHolder holder(scratch_ / "f", FlockHolder::Kind::kShared);
    ASSERT_TRUE(holder.locked());
    std::unique_ptr<ri_file> reader(dir_.OpenFile(u"f", false));
    EXPECT_TRUE(reader);
    std::unique_ptr<ro_file> writer(dir_.OpenFileForWrite(u"f", false));
    EXPECT_FALSE(writer);
  }
  {
    // The opposite direction: while this opening lives, its exclusive lock keeps the other holder
    // from getting even a shared lock.
    std::unique_ptr<ro_file> writer(dir_.OpenFileRW(u"f", false));
    ASSERT_TRUE(writer);
    FlockHolder other(scratch_ / "f", FlockHolder::Kind::kShared);
    EXPECT_FALSE(other.locked());
  }
  {
    FlockHolder holder(scratch_ / "f", FlockHolder::Kind::kExclusive);
    ASSERT_TRUE(holder.locked());
    // These locks are advisory, so a shared creation empties the file even while another holder
    // has it locked exclusively.
    std::unique_ptr<rio_file> truncated(dir_.CreateFileRW(u"f", true, nullptr));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(ReadWholeFile(scratch_ / "f"), "");
  }
}

TEST_F(PosixDirTest, ChangesReachTheFileSystem) {
  dir_.MakeDir(u"d", nullptr);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%F %a", "d"), "directory 755\n");
  const FileAttributes mode_700 = {0, 0700};
  dir_.MakeDir(u"d/inner", &mode_700);
  EXPECT_EQ(Stat("%a", "d/inner"), "700\n");

  dir_.MakeDir(u"d", nullptr);
  EXPECT_EQ(dir_.GetError().Code(), FileErrExists);
  EXPECT_EQ(MessageOf(dir_.GetError()), "The file (folder) already exists.");
  dir_.RemoveDir(u"d");  // not empty
  // ENOTEMPTY has no mapping, so the operation's own code, FileErrDelete, is reported and the
  // errno remains in the cause.
  EXPECT_EQ(dir_.GetError().Code(), FileErrDelete);
  EXPECT_EQ(ErrnoOf(dir_.GetError()), ENOTEMPTY);
  dir_.RemoveDir(u"d/inner");
  EXPECT_TRUE(dir_.good());
  // Here the error text of stat is the proof that the folder is gone. The comparison depends on
  // the English wording of coreutils, including the word "statx".
  EXPECT_EQ(Stat("%F", "d/inner"),
            "stat: cannot statx '" + (scratch_ / "d/inner") + "': No such file or directory\n");

  ASSERT_TRUE(WriteWholeFile(scratch_ / "a", "A"));
  dir_.Rename(u"a", u"d/b");
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(ReadWholeFile(scratch_ / "d/b"), "A");
  dir_.Rename(u"a", u"c");
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotFound);

  // The new name comes first and the existing file second. A link count of 2 shows that both names
  // lead to the same file.
  dir_.Link(u"hard", u"d/b");
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%h", "hard"), "2\n");
  // The link's name comes first, then its target. The target is stored as given, neither joined to
  // the folder nor normalised, and it need not exist.
  dir_.Symlink(u"soft", u"../elsewhere/x", EntryTypeSymlink, 0);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(CommandOutput("readlink " + Quoted(scratch_ / "soft")), "../elsewhere/x\n");
  dir_.Symlink(u"soft", u"x", EntryTypeSymlink, 0);
  EXPECT_EQ(dir_.GetError().Code(), FileErrExists);

  dir_.Unlink(u"hard");
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%h", "d/b"), "1\n");
  dir_.Unlink(u"hard");
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotFound);
  dir_.Unlink(u"d");  // a directory
  EXPECT_EQ(dir_.GetError().Code(), FileErrDelete);

  // The path that GetPath reports for a child is accepted as a name.
  std::unique_ptr<rio_dir> child(dir_.OpenDir(u"made"));
  // This path is absolute and ends in a separator. As in the JoinPath cases, the absolute name
  // replaces the folder's path and the trailing separator is dropped.
  std::u16string child_path = child->GetPath();
  dir_.MakeDir(child_path.c_str(), nullptr);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%F", "made"), "directory\n");
}

TEST_F(PosixDirTest, ModesOwnersAndNodes) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "x"));
  ASSERT_EQ(symlink("f", (scratch_ / "link").c_str()), 0);
  dir_.Chmod(u"f", 0640);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%a", "f"), "640\n");
  const FileAttributes attributes = {0, 0604};
  dir_.SetAttributes(u"f", &attributes);
  EXPECT_EQ(Stat("%a", "f"), "604\n");
  dir_.SetAttributes(u"f", 0x20u);  // the attribute word has no POSIX meaning
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotSupported);

  dir_.Chmod(u"link", 0777);
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotSupported);
  // The request on the link was refused, and it must not have reached the target, which keeps its
  // earlier mode.
  EXPECT_EQ(Stat("%a", "f"), "604\n");
  dir_.Chmod(u"missing", 0777);
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotFound);

  if (geteuid() == 0) {
    // Unlike Chmod, Chown accepts a symbolic link and changes the link itself; the target still
    // belongs to root.
    dir_.Chown(u"link", 65534, 65534);
    EXPECT_TRUE(dir_.good());
    EXPECT_EQ(Stat("%u %g", "link"), "65534 65534\n");
    EXPECT_EQ(Stat("%u %g", "f"), "0 0\n");
  }

  dir_.MakeNode(u"fifo", EntryTypeFifo, 0640, 0, 0);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%F %a", "fifo"), "fifo 640\n");
  dir_.MakeNode(u"regular", EntryTypeRegular, S_IFDIR | 0600, 0, 0);  // the mode's type is ignored
  EXPECT_EQ(Stat("%F %a", "regular"), "regular empty file 600\n");
  // A symbolic link needs a target, which MakeNode has no argument for, so this type is refused.
  dir_.MakeNode(u"link-node", EntryTypeSymlink, 0600, 0, 0);
  EXPECT_EQ(dir_.GetError().Code(), FileErrCreate);
  // Creating a device node takes privileges that an ordinary user lacks. Major 1, minor 3 is the
  // null device on Linux.
  if (geteuid() == 0) {
    dir_.MakeNode(u"null", EntryTypeCharDevice, 0666, 1, 3);
    EXPECT_TRUE(dir_.good());
    EXPECT_EQ(Stat("%F %Hr %Lr", "null"), "character special file 1 3\n");
  }
}

TEST_F(PosixDirTest, NamesThatCannotBeConvertedAreRefused) {
  // U+00E9 has no byte in the test's US-ASCII code page.
  const char16_t* name = u"caf\u00E9";
  // The code differs by call: the first three report a lack of memory, the rest the general code
  // of their operation. In the Rename row the source "a" does not exist, yet the result is not
  // FileErrNotFound, so the conversion fails before the file system is asked.
  const struct {
    const char* what;
    std::function<void()> call;
    uint32_t code;
  } kCases[] = {
      {"OpenDir", [&] { delete dir_.OpenDir(name); }, FileErrNoMemory},
      {"OpenFile", [&] { delete dir_.OpenFile(name, true); }, FileErrNoMemory},
      {"CreateFileRW", [&] { delete dir_.CreateFileRW(name, true, nullptr); }, FileErrNoMemory},
      {"Stat", [&] { delete dir_.Stat(name); }, FileErrOpen},
      {"Unlink", [&] { dir_.Unlink(name); }, FileErrDelete},
      {"RemoveDir", [&] { dir_.RemoveDir(name); }, FileErrDelete},
      {"Rename", [&] { dir_.Rename(u"a", name); }, FileErrRename},
      {"MakeDir", [&] { dir_.MakeDir(name, nullptr); }, FileErrCreate},
      {"Link", [&] { dir_.Link(name, u"a"); }, FileErrCreate},
      {"Symlink", [&] { dir_.Symlink(u"s", name, 5, 0); }, FileErrCreate},
      {"Chmod", [&] { dir_.Chmod(name, 0600); }, FileErrOpen},
      {"Chown", [&] { dir_.Chown(name, 0, 0); }, FileErrOpen},
      {"MakeNode", [&] { dir_.MakeNode(name, EntryTypeFifo, 0600, 0, 0); }, FileErrCreate},
  };
  for (const auto& c : kCases) {
    // Neighbouring rows expect the same code, so an error left from the previous row could hide a
    // call that set none.
    dir_.ClearError();
    c.call();
    EXPECT_EQ(dir_.GetError().Code(), c.code) << c.what;
  }
  // An empty listing shows that no call went ahead with a substituted or shortened name.
  EXPECT_EQ(CommandOutput("ls -A " + Quoted(scratch_.path())), "");
}

// An identifier of a class posix_dir does not know. It holds no entry bytes, so the directory has
// to check the class before using an identifier as its own.
class ForeignIdentifier : public file_identifier {
 public:
  file_identifier* Clone() const override { return new ForeignIdentifier; }
};

TEST_F(PosixDirTest, IdentifiersAndIteratorsOfOtherClassesAreRefused) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "x"));
  ForeignIdentifier foreign;
  // The right class but without the entry's bytes. The name alone is not accepted as a substitute,
  // even though "f" exists.
  the_identifier without_bytes(u"f", nullptr, 0);
  for (const file_identifier* id : {static_cast<const file_identifier*>(&foreign),
                                    static_cast<const file_identifier*>(&without_bytes),
                                    static_cast<const file_identifier*>(nullptr)}) {
    EXPECT_EQ(dir_.OpenFile(id, true), nullptr);
    EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
    // Each refusal gives the same code, so the error is cleared to prove that the next call sets
    // it again.
    dir_.ClearError();
    EXPECT_EQ(dir_.OpenDir(id), nullptr);
    EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
    dir_.ClearError();
    EXPECT_EQ(dir_.Stat(id), nullptr);
    EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
  }
  // An iterator at its end has no entry to open.
  std::unique_ptr<rio_dir> empty(dir_.OpenDir(u"empty"));
  dir_.MakeDir(u"empty", nullptr);
  // An existing but empty folder yields an iterator that is already at its end, whereas a missing
  // folder yields null.
  std::unique_ptr<i_dir::iterator> ended(empty->Enumerate());
  ASSERT_TRUE(ended);
  EXPECT_EQ(dir_.OpenFile(ended.get(), true), nullptr);
  EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
  // The cast selects the iterator overload; a bare nullptr would also fit the other pointer
  // overloads.
  EXPECT_EQ(dir_.OpenFile(static_cast<i_dir::iterator*>(nullptr), true), nullptr);
  EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
}

TEST_F(PosixDirTest, IdentifiersOutliveTheirIterator) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "file", "body"));
  ASSERT_EQ(mkdir((scratch_ / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteWholeFile(scratch_ / "sub/inner", "in"));
  // Declared outside the inner block so that they are still alive after the iterator is destroyed.
  std::unique_ptr<file_identifier> file_id;
  std::unique_ptr<file_identifier> sub_id;
  {
    std::unique_ptr<i_dir::iterator> it(dir_.Enumerate());
    ASSERT_TRUE(it);
    // The order of directory entries is not specified, so the entries are picked by name.
    for (; it->good(); it->Next()) {
      const std::string name = Narrow(it->GetName());
      if (name == "file") file_id.reset(it->GetIdentifier());
      if (name == "sub") {
        sub_id.reset(it->GetIdentifier());
        // An iterator can itself stand for its current entry, without a separate identifier; using
        // it this way does not advance it.
        std::unique_ptr<rio_dir> by_entry(dir_.OpenDir(it.get()));
        EXPECT_EQ(PathOf(by_entry.get()), scratch_.path() + "/sub/");
      }
    }
    EXPECT_TRUE(AtEnd(*it));
  }
  ASSERT_TRUE(file_id && sub_id);
  std::unique_ptr<ri_file> file(dir_.OpenFile(file_id.get(), true));
  ASSERT_TRUE(file);
  char buffer[4];
  ReadExact(*file, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "body");
  std::unique_ptr<i_dir::iterator> status(dir_.Stat(file_id.get()));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->GetSize(), 4u);
  std::unique_ptr<rio_dir> sub(dir_.OpenDir(sub_id.get()));
  std::unique_ptr<ri_file> inner(sub->OpenFile(u"inner", true));
  EXPECT_TRUE(inner);

  // The sign gives an order in which "file" comes before "sub", swapping the arguments reverses
  // it, and a clone compares equal to its original.
  EXPECT_LT(dir_.CompareIdentifiers(file_id.get(), sub_id.get()), 0);
  EXPECT_GT(dir_.CompareIdentifiers(sub_id.get(), file_id.get()), 0);
  std::unique_ptr<file_identifier> copy(file_id->Clone());
  EXPECT_EQ(dir_.CompareIdentifiers(file_id.get(), copy.get()), 0);
}

TEST_F(PosixDirTest, KnownDirectories) {
  posix_dir dir("/");
  SystemLocations locations = GetSystemLocations();
  // The locations are global to the process. They are put back right after the one call that needs
  // the change, before any check, so later tests see the real ones.
  const SystemLocations saved = locations;
  locations.temp_dir = scratch_.path().c_str();
  SetSystemLocationsForTesting(locations);
  std::unique_ptr<rio_dir> temp(dir.OpenKnownDir(KnownDirTemp));
  SetSystemLocationsForTesting(saved);
  EXPECT_EQ(PathOf(temp.get()), scratch_.path() + "/");
  std::unique_ptr<rio_dir> data(dir.OpenKnownDir(KnownDirSystemData));
  EXPECT_EQ(PathOf(data.get()), "/var/lib/");

  std::unique_ptr<rio_dir> other(dir.OpenKnownDir(146));
  EXPECT_FALSE(other);
  EXPECT_EQ(dir.GetError().Code(), FileErrNotSupported);
  // A success leaves the error alone.
  std::unique_ptr<rio_dir> data_again(dir.OpenKnownDir(KnownDirSystemData));
  EXPECT_EQ(dir.GetError().Code(), FileErrNotSupported);

  // HOME is changed in a child so that the tests in this process keep their environment.
  EXPECT_EQ(RunInChild([] {
              posix_dir root("/");
              std::string report;
              const struct {
                const char* home;
                // A null path means that OpenKnownDir must return null: an unset HOME and a
                // relative one are both refused with FileErrOpen, while "/h/me" is used without
                // having to exist.
                const char* path;
              } kCases[] = {{nullptr, nullptr}, {"relative/home", nullptr}, {"/h/me", "/h/me/"}};
              for (const auto& c : kCases) {
                if (c.home == nullptr) {
                  unsetenv("HOME");
                } else {
                  setenv("HOME", c.home, 1);
                }
                for (uint32_t id : {KnownDirHome, KnownDirUserProfile}) {
                  std::unique_ptr<rio_dir> home(root.OpenKnownDir(id));
                  const std::string got = home ? PathOf(home.get()) : "null";
                  const std::string want = c.path != nullptr ? c.path : "null";
                  if (got != want)
                    report += "HOME " + std::string(c.home ? c.home : "unset") + ": " + got + "\n";
                  if (!home && root.GetError().Code() != FileErrOpen) report += "not 0x40007\n";
                }
              }
              return report;
            }),
            "");
}

TEST_F(PosixDirTest, GetSpaceMatchesStatfs) {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t available = 0;
  dir_.GetSpace(&total, &free, &available);
  EXPECT_TRUE(dir_.good());
  unsigned long long block = 0;
  unsigned long long blocks = 0;
  const std::string oracle = CommandOutput("stat -f -c '%S %b' " + Quoted(scratch_.path()));
  ASSERT_EQ(sscanf(oracle.c_str(), "%llu %llu", &block, &blocks), 2);
  // The oracle prints the block size and the number of blocks; 4096 and 1000, for example, would
  // make 4096000 bytes. The total is stable enough for an exact match, but free space can change
  // between the two calls, so just its bounds are checked.
  EXPECT_EQ(total, block * blocks);
  EXPECT_GT(free, 0u);
  // The space available to ordinary users can be smaller than the free space, since a file system
  // may hold blocks back for root.
  EXPECT_LE(available, free);
  EXPECT_LE(free, total);

  std::unique_ptr<rio_dir> missing(dir_.OpenDir(u"missing"));
  // Start values other than zero make it visible that a failed call resets the three results.
  total = free = available = 1;
  missing->GetSpace(&total, &free, &available);
  EXPECT_EQ(missing->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(total + free + available, 0u);
}

TEST_F(PosixDirTest, SetTimesRequest) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "x"));
  ASSERT_EQ(symlink("f", (scratch_ / "link").c_str()), 0);
  RequestSetTimes request;
  request.name = u"f";
  // Times are in milliseconds: 1500 is read back as 1.500 seconds and 2250 as 2.250. The creation
  // time of 5 shows up in neither result.
  request.modification_time = 1500;
  request.creation_time = 5;
  request.access_time = 2250;
  dir_.Control(&request.header);
  EXPECT_TRUE(dir_.good());
  EXPECT_EQ(Stat("%.3Y %.3X", "f"), "1.500 2.250\n");

  request.name = u"link";
  dir_.Control(&request.header);
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotSupported);
  request.name = u"missing";
  dir_.Control(&request.header);
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotFound);
}

TEST_F(PosixDirTest, DevicePathRequestFindsTheNearestExistingAncestor) {
  // None of a, b and c exists, so the nearest existing ancestor is the scratch folder.
  std::unique_ptr<rio_dir> deep(dir_.OpenDir(u"a/b/c"));
  RequestDevicePath request;
  deep->Control(&request.header);
  EXPECT_TRUE(deep->good());
  // The reported path is the directory's own, not that of the ancestor that supplied the device
  // numbers.
  EXPECT_EQ(Narrow(request.path), scratch_.path() + "/a/b/c/");
  EXPECT_EQ(request.path, deep->GetPath());
  unsigned major = 0;
  unsigned minor = 0;
  const std::string oracle = CommandOutput("stat -c '%Hd %Ld' " + Quoted(scratch_.path()));
  ASSERT_EQ(sscanf(oracle.c_str(), "%u %u", &major, &minor), 2);
  EXPECT_EQ(request.device_major, major);
  EXPECT_EQ(request.device_minor, minor);

  // A file in the way is not a directory to climb through but still an existing ancestor.
  ASSERT_TRUE(WriteWholeFile(scratch_ / "file", "x"));
  // Looking up a name below a regular file fails with ENOTDIR instead of ENOENT, so the climb has
  // to go on after either error.
  std::unique_ptr<rio_dir> under_file(dir_.OpenDir(u"file/x"));
  RequestDevicePath second;
  under_file->Control(&second.header);
  EXPECT_TRUE(under_file->good());
  EXPECT_EQ(second.device_major, major);
}

TEST_F(PosixDirTest, UnknownRequestReplacesAPendingError) {
  std::unique_ptr<rio_dir> missing(dir_.OpenDir(u"missing"));
  // StatSelf returns null here, which delete accepts; the call is made for the error it leaves
  // behind.
  delete missing->StatSelf();
  ASSERT_EQ(missing->GetError().Code(), FileErrNotFound);
  RequestSetFileTimes file_request;  // a file's request
  missing->Control(&file_request.header);
  // Keeping the earlier error would hide from the caller that this request was refused.
  EXPECT_EQ(missing->GetError().Code(), FileErrNotSupported);
}

}  // namespace
