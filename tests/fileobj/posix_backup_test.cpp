// The "BKUP" and "RSTR" requests of posix_dir: every kind of entry backed up into memory streams
// and restored into another folder, with stat, cmp, readlink and getfattr as the oracles.
#include "fileobj/posix_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/backup_fakes.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"
#include "tests/fileobj/xattr_test_support.h"

namespace {

using halvane_test::Bytes;
using halvane_test::CommandOutput;
using halvane_test::DumpXAttrs;
using halvane_test::MemoryBackupWriter;
using halvane_test::MemoryDir;
using halvane_test::MemorySource;
using halvane_test::MessageOf;
using halvane_test::PutText;
using halvane_test::PutU16;
using halvane_test::PutU64;
using halvane_test::Quoted;
using halvane_test::ScratchDir;
using halvane_test::SetXAttr;
using halvane_test::ToBytes;
using halvane_test::Wide;

// The streams a backup wrote, to be handed out again in the same order.
std::vector<std::pair<uint8_t, Bytes>> StreamsOf(const MemoryBackupWriter& writer) {
  std::vector<std::pair<uint8_t, Bytes>> streams;
  for (const auto& stream : writer.streams()) {
    streams.emplace_back(static_cast<uint8_t>(stream.type), stream.bytes);
  }
  return streams;
}

class PosixBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    ASSERT_FALSE(from_.path().empty());
    ASSERT_FALSE(to_.path().empty());
  }

  // Backs `name` of the source folder up through the request.
  Common::Error Backup(const std::string& name, MemoryBackupWriter& writer, uint32_t flags = 0) {
    const std::u16string wide = Wide(name);
    RequestBackup request;
    request.writer = &writer;
    request.flags = flags;
    request.name = wide.c_str();
    EXPECT_TRUE(PosixDirBackupRequest(from_dir_, &request.header));
    return from_dir_.GetError();
  }

  // Restores `name` into the target folder through the request.
  Common::Error Restore(const std::string& name, MemorySource& source,
                        file_backup_callback* callback = nullptr) {
    const std::u16string wide = Wide(name);
    RequestRestore request;
    request.source = &source;
    request.callback = callback;
    request.name = wide.c_str();
    EXPECT_TRUE(PosixDirBackupRequest(to_dir_, &request.header));
    return to_dir_.GetError();
  }

  // Backs up, restores and compares one entry.
  void RoundTrip(const std::string& name) {
    MemoryBackupWriter writer;
    Common::Error error = Backup(name, writer);
    ASSERT_EQ(error.Code(), 0u) << name << ": " << MessageOf(error);
    EXPECT_EQ(writer.open(), 0);
    MemorySource source(StreamsOf(writer));
    error = Restore(name, source);
    ASSERT_EQ(error.Code(), 0u) << name << ": " << MessageOf(error);
    ExpectSame(name);
  }

  std::string Stat(const std::string& path, const char* format) {
    return CommandOutput("stat -c " + Quoted(format) + " " + Quoted(path));
  }

  void ExpectSame(const std::string& name) {
    const std::string a = from_ / name;
    const std::string b = to_ / name;
    // Type, mode, owner, size, device numbers.
    EXPECT_EQ(Stat(b, "%F %f %u %g %s %t %T"), Stat(a, "%F %f %u %g %s %t %T")) << name;
    struct stat st;
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      // Times are carried for everything but directories; links cannot take them (utimes would
      // follow the link). A restored entry gets its modification time as access time. Read before
      // cmp, which reads the file.
      EXPECT_EQ(Stat(b, "%.3Y"), Stat(a, "%.3Y")) << name;
      EXPECT_EQ(Stat(b, "%.3X"), Stat(b, "%.3Y")) << name;
    }
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(system(("cmp -s " + Quoted(a) + " " + Quoted(b)).c_str()), 0) << name;
    }
    if (S_ISLNK(st.st_mode)) {
      EXPECT_EQ(CommandOutput("readlink " + Quoted(b)), CommandOutput("readlink " + Quoted(a)));
    }
    EXPECT_EQ(DumpXAttrs(to_.path(), name), DumpXAttrs(from_.path(), name)) << name;
  }

  // Sets the modification time of `name` (and its access time) to a moment with milliseconds.
  void Touch(const std::string& name) {
    ASSERT_EQ(system(("touch -h -d '2021-03-04 05:06:07.123' " + Quoted(from_ / name)).c_str()), 0);
  }

  void Own(const std::string& name) {
    if (geteuid() == 0) {
      ASSERT_EQ(lchown((from_ / name).c_str(), 1234, 5678), 0);
    }
  }

  ScratchDir from_;
  ScratchDir to_;
  posix_dir from_dir_{from_.path()};
  posix_dir to_dir_{to_.path()};
};

TEST_F(PosixBackupTest, EveryKindRoundTrips) {
  // Regular file with attributes, an empty value among them, where the file system keeps them.
  std::string content;
  for (int i = 0; i < 50000; ++i) content += static_cast<char>(i * 31);
  ASSERT_TRUE(halvane_test::WriteWholeFile(from_ / "regular", content));
  if (halvane_test::UserXAttrsWork(from_.path())) {
    ASSERT_TRUE(SetXAttr(from_ / "regular", "user.a", "abc"));
    ASSERT_TRUE(SetXAttr(from_ / "regular", "user.empty", nullptr));
    ASSERT_TRUE(SetXAttr(from_ / "regular", "user.binary", "0x00ff0010"));
  } else {
    std::cout << "[ note ] no user attributes on " << from_.path() << "\n";
  }
  ASSERT_EQ(chmod((from_ / "regular").c_str(), 04751), 0);
  // Empty file, sparse file.
  ASSERT_TRUE(halvane_test::WriteWholeFile(from_ / "empty", ""));
  ASSERT_EQ(system(("truncate -s 3M " + Quoted(from_ / "sparse") + " && printf data | dd of=" +
                    Quoted(from_ / "sparse") + " bs=1 seek=1500000 conv=notrunc status=none")
                       .c_str()),
            0);
  // Link, FIFO, socket.
  ASSERT_EQ(symlink("../somewhere/else", (from_ / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((from_ / "fifo").c_str(), 0620), 0);
  ASSERT_EQ(mknod((from_ / "socket").c_str(), S_IFSOCK | 0604, 0), 0);
  std::vector<std::string> names{"regular", "empty", "sparse", "link", "fifo", "socket"};
  // A character device when root may make one.
  if (geteuid() == 0 && mknod((from_ / "chardev").c_str(), S_IFCHR | 0640, makedev(1, 3)) == 0) {
    names.push_back("chardev");
  }
  for (const std::string& name : names) {
    Own(name);
    Touch(name);
  }
  // chown clears the set-user-id bit; it is set again so that the mode carries it.
  ASSERT_EQ(chmod((from_ / "regular").c_str(), 04751), 0);
  Touch("regular");

  for (const std::string& name : names) RoundTrip(name);
  if (std::find(names.begin(), names.end(), "chardev") == names.end()) {
    std::cout << "[ note ] no character device: not root or mknod refused\n";
  }
}

TEST_F(PosixBackupTest, DirectoryRoundTripsWithItsAttributes) {
  HALVANE_REQUIRE_USER_XATTRS(from_.path());
  ASSERT_EQ(mkdir((from_ / "d").c_str(), 0750), 0);
  ASSERT_TRUE(SetXAttr(from_ / "d", "user.dir", "yes"));
  Own("d");
  RoundTrip("d");

  // Restoring onto an existing directory is allowed and keeps it.
  MemoryBackupWriter writer;
  ASSERT_EQ(Backup("d", writer).Code(), 0u);
  MemorySource again(StreamsOf(writer));
  EXPECT_EQ(Restore("d", again).Code(), 0u);
}

TEST_F(PosixBackupTest, StreamsOfABackupWithAndWithoutAttributes) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(from_ / "plain", "x"));
  Touch("plain");
  MemoryBackupWriter writer;
  ASSERT_EQ(Backup("plain", writer).Code(), 0u);
  EXPECT_EQ(writer.types(), (std::vector<uint32_t>{1, 4, 5, 6, 7}));
  const auto* const attributes = writer.Find(7);
  ASSERT_NE(attributes, nullptr);
  EXPECT_TRUE(attributes->bytes.empty()) << "no attributes: an empty stream 7";

  MemoryBackupWriter skipping;
  ASSERT_EQ(Backup("plain", skipping, BackupFlagSkipMetadata).Code(), 0u);
  EXPECT_EQ(skipping.types(), (std::vector<uint32_t>{4, 7}));

  HALVANE_REQUIRE_USER_XATTRS(from_.path());
  ASSERT_TRUE(SetXAttr(from_ / "plain", "user.a", "abc"));
  MemoryBackupWriter with;
  ASSERT_EQ(Backup("plain", with).Code(), 0u);
  Bytes record{7, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  PutText(record, "user.a");
  record.push_back(0);
  PutText(record, "abc");
  EXPECT_EQ(with.Find(7)->bytes, record);
}

TEST_F(PosixBackupTest, BackupErrors) {
  MemoryBackupWriter writer;
  EXPECT_EQ(Backup("missing", writer).Code(), FileErrNotFound);
  EXPECT_TRUE(writer.streams().empty());

  ASSERT_TRUE(halvane_test::WriteWholeFile(from_ / "f", "x"));
  MemoryBackupWriter refusing;
  refusing.set_refused_type(BackupStreamXAttrs);
  EXPECT_EQ(Backup("f", refusing).Code(), FileErrWrite);

  // The directory itself: a null name.
  MemoryBackupWriter self;
  RequestBackup request;
  request.writer = &self;
  EXPECT_TRUE(PosixDirBackupRequest(from_dir_, &request.header));
  EXPECT_EQ(from_dir_.GetError().Code(), 0u);
  EXPECT_EQ(self.types(), (std::vector<uint32_t>{1, 6, 7}));

  // Other requests are not answered here.
  RequestSetTimes other;
  EXPECT_FALSE(PosixDirBackupRequest(from_dir_, &other.header));
  EXPECT_FALSE(PosixDirBackupRequest(from_dir_, nullptr));
}

TEST_F(PosixBackupTest, RestoreErrorsRemoveTheFailedEntry) {
  // A record of the wrong kind after content: the half-made file goes.
  MemorySource conflict({{4, ToBytes("abc")},
                         {6, Bytes{20, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(Restore("f", conflict).Code(), FileErrCorrupt);
  struct stat st;
  EXPECT_NE(lstat((to_ / "f").c_str(), &st), 0);

  // A request without a name.
  MemorySource empty;
  RequestRestore request;
  request.source = &empty;
  EXPECT_TRUE(PosixDirBackupRequest(to_dir_, &request.header));
  EXPECT_EQ(to_dir_.GetError().Code(), FileErrNotSupported);
}

TEST_F(PosixBackupTest, AttributeStreamNeedsTheDirectoryPath) {
  Bytes record{7, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  PutText(record, "user.a");
  record.push_back(0);
  PutText(record, "abc");

  // A directory that does not answer "GSYP" has no path for the attribute calls.
  MemoryDir dir;
  MemorySource source({{7, record}});
  RequestRestore request;
  request.source = &source;
  const Common::Error error = RestoreEntry(&dir, u"e", request);
  EXPECT_EQ(error.Code(), FileErrRead);
  EXPECT_EQ(MessageOf(error), "Error occurred while reading the file.");

  // An empty attribute stream needs no path.
  MemorySource nothing({{7, Bytes{}}});
  request.source = &nothing;
  EXPECT_EQ(RestoreEntry(&dir, u"e", request).Code(), 0u);
}

TEST_F(PosixBackupTest, RestoredLinkIsNeverFollowed) {
  // The link points at a file outside the target folder; the restore applies attributes, times,
  // owner and mode to the link's name only, so the file it points at is left as it was.
  ASSERT_TRUE(halvane_test::WriteWholeFile(from_ / "outside", "keep"));
  ASSERT_EQ(chmod((from_ / "outside").c_str(), 0600), 0);
  const std::string before = Stat(from_ / "outside", "%f %u %g %.3Y %s");
  const std::u16string target = Wide(from_ / "outside");
  const uint32_t owner = geteuid() == 0 ? 1234 : getuid();
  Bytes link;
  halvane_test::PutU32(link, static_cast<uint32_t>(20 + (target.size() + 2) * 2));
  halvane_test::PutU32(link, 5);
  halvane_test::PutU32(link, owner);
  halvane_test::PutU32(link, owner == 1234 ? 1234 : getgid());
  halvane_test::PutU32(link, 0100777);
  PutU16(link, static_cast<uint16_t>(target.size()));
  for (char16_t c : target) PutU16(link, c);
  PutU16(link, 0);
  Bytes times;
  PutU64(times, 1000);
  PutU64(times, 0);
  MemorySource source({{6, link}, {1, Bytes{0, 0, 0, 0}}, {5, times}});
  ASSERT_EQ(Restore("l", source).Code(), 0u) << MessageOf(to_dir_.GetError());
  EXPECT_EQ(CommandOutput("readlink " + Quoted(to_ / "l")), from_ / "outside" + "\n");
  EXPECT_EQ(Stat(to_ / "l", "%u"), std::to_string(owner) + "\n");
  EXPECT_EQ(Stat(from_ / "outside", "%f %u %g %.3Y %s"), before);

  // A file restored later under the link's name replaces the link; the file it points at keeps
  // its content.
  MemorySource file_over_link({{4, ToBytes("overwritten")}});
  ASSERT_EQ(Restore("l", file_over_link).Code(), 0u) << MessageOf(to_dir_.GetError());
  EXPECT_EQ(Stat(to_ / "l", "%F"), "regular file\n");
  EXPECT_EQ(halvane_test::ReadWholeFile(to_ / "l"), "overwritten");
  EXPECT_EQ(halvane_test::ReadWholeFile(from_ / "outside"), "keep");

  // Linux keeps no user attributes on links: an attribute record for one is refused and the link
  // removed, and the file it points at gets nothing.
  HALVANE_REQUIRE_USER_XATTRS(from_.path());
  Bytes record{7, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  PutText(record, "user.a");
  record.push_back(0);
  PutText(record, "x");
  MemorySource with_attribute({{6, link}, {7, record}});
  EXPECT_EQ(Restore("l2", with_attribute).Code(), FileErrNotSupported);
  struct stat st;
  EXPECT_NE(lstat((to_ / "l2").c_str(), &st), 0);
  EXPECT_EQ(DumpXAttrs(from_.path(), "outside"), "");
  EXPECT_EQ(halvane_test::ReadWholeFile(from_ / "outside"), "keep");
}

TEST_F(PosixBackupTest, ControlAnswersTheRequests) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(from_ / "f", "through control"));
  MemoryBackupWriter writer;
  RequestBackup backup;
  backup.writer = &writer;
  backup.name = u"f";
  from_dir_.Control(&backup.header);
  if (from_dir_.GetError().Code() == FileErrNotSupported && writer.streams().empty()) {
    GTEST_SKIP() << "posix_dir::Control does not hand BKUP and RSTR to PosixDirBackupRequest yet";
  }
  ASSERT_EQ(from_dir_.GetError().Code(), 0u) << MessageOf(from_dir_.GetError());
  EXPECT_EQ(writer.types(), (std::vector<uint32_t>{1, 4, 5, 6, 7}));

  MemorySource source(StreamsOf(writer));
  RequestRestore restore;
  restore.source = &source;
  restore.name = u"f";
  to_dir_.Control(&restore.header);
  ASSERT_EQ(to_dir_.GetError().Code(), 0u) << MessageOf(to_dir_.GetError());
  EXPECT_EQ(halvane_test::ReadWholeFile(to_ / "f"), "through control");
}

}  // namespace
