// The host-style volume directory over a folder that holds a small Windows tree. ls and stat say
// what the folder holds afterwards.
#include "fileobj/host_volume_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/request_block.h"
#include "fileobj/the_identifier.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::Quoted;
using halvane_test::ReadWholeFile;
using halvane_test::ScratchDir;
using halvane_test::Utf8;
using halvane_test::WriteWholeFile;

// A null directory becomes a text of its own, so a failed opening shows up as a readable mismatch
// instead of a crash.
std::string PathOf(i_dir* dir) { return dir != nullptr ? Utf8(dir->GetPath()) : "(no dir)"; }

// An entry of another directory class, standing on whatever name it is given.
class NamedEntry : public i_dir::iterator {
 public:
  // The pointer is kept, not the text, so the name must outlive the entry; the tests pass string
  // literals.
  explicit NamedEntry(const char16_t* name) : name_(name) {}
  void Next() override {}
  file_identifier* GetIdentifier() override { return nullptr; }
  const char16_t* GetName() override { return name_; }
  uint64_t GetSize() override { return 0; }
  uint32_t GetType() override { return EntryTypeDirectory; }

 private:
  const char16_t* name_;
};

class HostVolumeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    ASSERT_FALSE(scratch_.path().empty());
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* folder :
         {"Windows", "Windows/System32", "Windows/System32/config", "Windows/inf"}) {
      ASSERT_EQ(mkdir((scratch_ / folder).c_str(), 0755), 0);
    }
    // The four bytes of "hive" are what the later reads and the size check expect.
    ASSERT_TRUE(WriteWholeFile(scratch_ / "Windows/System32/config/SYSTEM", "hive"));
    ASSERT_TRUE(WriteWholeFile(scratch_ / "Windows/inf/machine.inf", "[Version]"));
    // The scratch folder becomes the root of the volume, so paths reported by the volume begin at
    // "\\" and do not show where the folder lies on the host.
    volume_ = HostVolumeDir::OpenVolume(scratch_.path());
  }

  // tr turns the newline after each name into a space, so a folder with one entry gives "SYSTEM "
  // and an empty one gives "". -A leaves out "." and "..". ls sorts the names, and the expected
  // texts have capitals before small letters.
  std::string Listing(const std::string& folder) {
    return CommandOutput("ls -A " + Quoted(scratch_ / folder) + " | tr '\\n' ' '");
  }

  // Members are destroyed in reverse order, so the volume goes before the scratch folder it stands
  // on.
  ScratchDir scratch_;
  std::unique_ptr<HostVolumeDir> volume_;
};

TEST_F(HostVolumeDirTest, ResolvesWindowsPathsCaseInsensitively) {
  EXPECT_EQ(PathOf(volume_.get()), "\\");
  // The reported path has the spelling found on disk, not the one asked for, and ends in a
  // separator.
  std::unique_ptr<rio_dir> system32(volume_->OpenDir(u"windows\\SYSTEM32"));
  EXPECT_EQ(PathOf(system32.get()), "\\Windows\\System32\\");
  std::unique_ptr<rio_dir> config(system32->OpenDir(u"Config"));
  EXPECT_EQ(PathOf(config.get()), "\\Windows\\System32\\config\\");

  // These spellings vary case, mix both separators, double one, start with one, and step into inf
  // and back out with "..". They all have to reach the same file.
  const char16_t* kSameFile[] = {
      u"WINDOWS\\system32\\CONFIG\\system",
      u"Windows/System32/config/SYSTEM",
      u"windows\\.\\inf\\..\\system32/config\\\\System",
      u"\\windows\\system32\\config\\system",
  };
  for (const char16_t* name : kSameFile) {
    std::unique_ptr<ri_file> file(volume_->OpenFile(name, true));
    ASSERT_TRUE(file) << Utf8(name);
    char buffer[4];
    ReadExact(*file, buffer, 4);
    // The buffer has no terminator, so the string is built from its length.
    EXPECT_EQ(std::string(buffer, 4), "hive");
  }
  // A leading separator starts at the volume's root, wherever the directory stands.
  std::unique_ptr<ri_file> from_root(config->OpenFile(u"\\Windows\\INF\\Machine.INF", true));
  EXPECT_TRUE(from_root);
  // ".." stops at the volume's root.
  std::unique_ptr<rio_dir> above(volume_->OpenDir(u"..\\..\\Windows"));
  EXPECT_EQ(PathOf(above.get()), "\\Windows\\");

  std::unique_ptr<ri_file> missing(volume_->OpenFile(u"windows\\nothing.txt", true));
  EXPECT_FALSE(missing);
  EXPECT_EQ(volume_->GetError().Code(), FileErrNotFound);
  // Opening a directory that does not exist still gives an object: the part that exists takes its
  // spelling from disk, the rest stays as given. The absence shows when StatSelf is asked. This is
  // what lets a path be opened first and created afterwards.
  std::unique_ptr<rio_dir> nowhere(volume_->OpenDir(u"Windows\\Nowhere\\Deeper"));
  EXPECT_EQ(PathOf(nowhere.get()), "\\Windows\\Nowhere\\Deeper\\");
  EXPECT_EQ(nowhere->StatSelf(), nullptr);
  EXPECT_EQ(nowhere->GetError().Code(), FileErrNotFound);
}

TEST_F(HostVolumeDirTest, ExactSpellingWinsOverAnotherCase) {
  // The folder now holds machine.inf and Machine.inf, so a lookup that ignores case has two
  // candidates. The contents tell which one was opened.
  ASSERT_TRUE(WriteWholeFile(scratch_ / "Windows/inf/Machine.inf", "upper"));
  std::unique_ptr<ri_file> exact(volume_->OpenFile(u"windows\\inf\\Machine.inf", true));
  ASSERT_TRUE(exact);
  char buffer[5];
  ReadExact(*exact, buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "upper");
}

TEST_F(HostVolumeDirTest, CreatingReusesAnEntryThatDiffersOnlyInCase) {
  std::unique_ptr<rio_file> replaced(
      volume_->CreateFileRW(u"WINDOWS\\SYSTEM32\\CONFIG\\system", false, nullptr));
  ASSERT_TRUE(replaced);
  WriteExact(*replaced, "new", 3);
  // The file is closed before the folder is inspected, so that what was written can be read back
  // from disk.
  replaced.reset();
  EXPECT_EQ(Listing("Windows/System32/config"), "SYSTEM ");
  // The old content was one byte longer, so "new" without a trailing "e" shows that the file was
  // emptied when it was created again.
  EXPECT_EQ(ReadWholeFile(scratch_ / "Windows/System32/config/SYSTEM"), "new");

  std::unique_ptr<rio_file> created(
      volume_->CreateFileRW(u"windows\\inf\\OEM1.INF", true, nullptr));
  EXPECT_TRUE(created);
  // No entry matched in any case, so the new file keeps the spelling it was given.
  EXPECT_EQ(Listing("Windows/inf"), "OEM1.INF machine.inf ");

  volume_->MakeDir(u"WINDOWS\\system32", nullptr);
  EXPECT_EQ(volume_->GetError().Code(), FileErrExists);
  volume_->MakeDir(u"windows\\Temp", nullptr);
  // The volume is good again after the failed MakeDir above, so a successful operation does not
  // leave the earlier error standing.
  EXPECT_TRUE(volume_->good());
  EXPECT_EQ(Listing("Windows"), "System32 Temp inf ");

  // The path that GetPath reports for a child is accepted as a name, from any directory.
  std::unique_ptr<rio_dir> windows(volume_->OpenDir(u"windows"));
  std::unique_ptr<rio_dir> staged(windows->OpenDir(u"temp\\drv1"));
  EXPECT_EQ(PathOf(staged.get()), "\\Windows\\Temp\\drv1\\");
  // The path starts with a separator and is therefore taken from the volume's root. Read relative
  // to windows, it would lead to a second Windows folder below the first.
  windows->MakeDir(staged->GetPath(), nullptr);
  EXPECT_TRUE(windows->good());
  EXPECT_EQ(Listing("Windows/Temp"), "drv1 ");
}

TEST_F(HostVolumeDirTest, RenameChangesCaseOrReplacesAnotherEntry) {
  std::unique_ptr<rio_dir> inf(volume_->OpenDir(u"windows\\inf"));
  // Here the new name matches the very entry being renamed. It must still take the new spelling,
  // not count as already present.
  inf->Rename(u"MACHINE.inf", u"Machine.INF");
  EXPECT_TRUE(inf->good());
  EXPECT_EQ(Listing("Windows/inf"), "Machine.INF ");

  ASSERT_TRUE(WriteWholeFile(scratch_ / "Windows/inf/new.inf", "replacement"));
  // Here the new name matches a different entry. That entry's content is replaced while its
  // spelling on disk, Machine.INF, stays, and new.inf is gone.
  inf->Rename(u"NEW.INF", u"machine.inf");
  EXPECT_TRUE(inf->good());
  EXPECT_EQ(Listing("Windows/inf"), "Machine.INF ");
  EXPECT_EQ(ReadWholeFile(scratch_ / "Windows/inf/Machine.INF"), "replacement");

  inf->Unlink(u"MACHINE.INF");
  EXPECT_TRUE(inf->good());
  EXPECT_EQ(Listing("Windows/inf"), "");
  volume_->RemoveDir(u"WINDOWS\\INF");
  EXPECT_TRUE(volume_->good());
  EXPECT_EQ(Listing("Windows"), "System32 ");
}

TEST_F(HostVolumeDirTest, EntriesAndIdentifiersOpenWithTheirDirectory) {
  std::unique_ptr<rio_dir> system32(volume_->OpenDir(u"WINDOWS\\SYSTEM32"));
  std::unique_ptr<i_dir::iterator> it(system32->Enumerate());
  ASSERT_TRUE(it);
  ASSERT_TRUE(it->good());
  EXPECT_EQ(Utf8(it->GetName()), "config");
  EXPECT_EQ(it->GetType(), EntryTypeDirectory);
  // The identifier is taken while the iterator stands on config and is used after the iterator has
  // moved to its end, so it must not depend on the iterator's position.
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  std::unique_ptr<rio_dir> by_entry(system32->OpenDir(it.get()));
  EXPECT_EQ(PathOf(by_entry.get()), "\\Windows\\System32\\config\\");
  it->Next();
  // One step reaches the end because config is the single entry: this listing does not report "."
  // or "..".
  EXPECT_TRUE(AtEnd(*it));
  std::unique_ptr<rio_dir> by_id(system32->OpenDir(id.get()));
  EXPECT_EQ(PathOf(by_id.get()), "\\Windows\\System32\\config\\");

  std::unique_ptr<i_dir::iterator> hive(by_id->Enumerate());
  ASSERT_TRUE(hive && hive->good());
  std::unique_ptr<file_identifier> hive_id(hive->GetIdentifier());
  std::unique_ptr<ri_file> by_iterator(by_id->OpenFile(hive.get(), true));
  EXPECT_TRUE(by_iterator);
  std::unique_ptr<i_dir::iterator> stat(by_id->Stat(hive_id.get()));
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->GetSize(), 4u);
  std::unique_ptr<rio_file> by_identifier(by_id->OpenFileRW(hive_id.get(), true));
  EXPECT_TRUE(by_identifier);

  std::unique_ptr<i_dir::iterator> named(volume_->Stat(u"windows\\system32\\config\\system"));
  ASSERT_TRUE(named);
  // Stat by path gives the last component alone, in its spelling on disk.
  EXPECT_EQ(Utf8(named->GetName()), "SYSTEM");
}

// An entry or identifier names one entry of the directory: a name that the folder would read as a
// path is refused, so that nothing outside the volume's folder is reached through it.
TEST_F(HostVolumeDirTest, EntriesAndIdentifiersThatNameAPathAreRefused) {
  std::unique_ptr<rio_dir> windows(volume_->OpenDir(u"Windows"));
  // "inf/.." and "System32/config" lead to folders that exist inside the volume, so they are
  // refused for their form and not because nothing is found.
  for (const char16_t* name : {u"..", u".", u"", u"inf/..", u"..\\..", u"System32/config"}) {
    NamedEntry entry(name);
    std::unique_ptr<rio_dir> by_entry(windows->OpenDir(&entry));
    EXPECT_EQ(PathOf(by_entry.get()), "(no dir)") << Utf8(name);
    EXPECT_EQ(windows->GetError().Code(), FileErrOpen) << Utf8(name);
    // The error is taken off the directory here, so that the check after the identifier does not
    // read the one left by the entry.
    Common::DiscardError(TakeError(*windows));

    the_identifier id(name, nullptr, 0);
    std::unique_ptr<rio_dir> by_id(windows->OpenDir(&id));
    EXPECT_EQ(PathOf(by_id.get()), "(no dir)") << Utf8(name);
    EXPECT_EQ(windows->GetError().Code(), FileErrOpen) << Utf8(name);
    Common::DiscardError(TakeError(*windows));
  }
  NamedEntry plain(u"INF");
  std::unique_ptr<rio_dir> inf(windows->OpenDir(&plain));
  // An entry's name is used as it stands: the path says INF although the folder holds inf, whereas
  // a name given as a path would take the spelling on disk.
  EXPECT_EQ(PathOf(inf.get()), "\\Windows\\INF\\");
}

// The test runs in the C locale, whose code page holds no U+00DC: the folder's directory object
// cannot be made, and neither can the volume's.
TEST_F(HostVolumeDirTest, ANameTheFolderCannotHoldOpensNoDirectory) {
  // A merely missing folder would still give an object. This name fails earlier, so the result is
  // null and the error is left on the volume.
  std::unique_ptr<rio_dir> dir(volume_->OpenDir(u"Windows\\\u00dcber"));
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(volume_->GetError().Code(), FileErrNoMemory);
  NamedEntry entry(u"\u00dcber");
  std::unique_ptr<rio_dir> by_entry(volume_->OpenDir(&entry));
  EXPECT_EQ(by_entry, nullptr);
  EXPECT_EQ(volume_->GetError().Code(), FileErrNoMemory);
}

TEST_F(HostVolumeDirTest, ParentsComparisonsAndSeparators) {
  const char16_t* path = u"Windows\\System32\\config\\system";
  const char16_t* const start = path;
  std::unique_ptr<rio_dir> parent(volume_->OpenParent(&path));
  EXPECT_EQ(PathOf(parent.get()), "\\Windows\\System32\\config\\");
  // The pointer is moved to the last component: "Windows\\" is 8 characters, "System32\\" 9 and
  // "config\\" 7, together 24, which leaves "system".
  EXPECT_EQ(path, start + 24);
  const char16_t* bare = u"boot.ini";
  std::unique_ptr<rio_dir> same(volume_->OpenParent(&bare));
  // A name without a separator has the directory itself as its parent, and the pointer stays where
  // it was.
  EXPECT_EQ(PathOf(same.get()), "\\");
  EXPECT_EQ(Utf8(bare), "boot.ini");

  std::unique_ptr<rio_dir> windows(volume_->OpenDir(u"Windows"));
  std::unique_ptr<rio_dir> windows_again(volume_->OpenDir(u"WINDOWS\\"));
  std::unique_ptr<rio_dir> system32(volume_->OpenDir(u"windows\\system32"));
  std::unique_ptr<rio_dir> clone(system32->Clone());
  // Compare gives 0 for the same directory, 1 when the argument lies below this one at whatever
  // depth, and 2 otherwise. The order matters: Windows against System32 is 1, System32 against
  // Windows is 2. Case and a trailing separator make no difference.
  EXPECT_EQ(windows->Compare(windows_again.get()), 0u);
  EXPECT_EQ(windows->Compare(system32.get()), 1u);
  EXPECT_EQ(system32->Compare(windows.get()), 2u);
  EXPECT_EQ(system32->Compare(clone.get()), 0u);
  EXPECT_EQ(volume_->Compare(system32.get()), 1u);
  auto other_volume = HostVolumeDir::OpenVolume(scratch_ / "Windows");
  // This volume's root is a folder inside the other volume, so the other volume's root is not
  // below it.
  EXPECT_EQ(other_volume->Compare(volume_.get()), 2u);
  EXPECT_EQ(volume_->Compare(nullptr), 2u);

  EXPECT_EQ(volume_->GetSeparator(), u'\\');
  EXPECT_TRUE(volume_->IsSeparator(u'\\'));
  EXPECT_TRUE(volume_->IsSeparator(u'/'));
  EXPECT_EQ(volume_->OpenKnownDir(KnownDirTemp), nullptr);
  EXPECT_EQ(volume_->GetError().Code(), FileErrNotSupported);
}

TEST_F(HostVolumeDirTest, RequestsResolveTheirNames) {
  std::unique_ptr<rio_dir> config(volume_->OpenDir(u"WINDOWS\\SYSTEM32\\CONFIG"));
  RequestSetTimes times;
  times.name = u"system";
  times.modification_time = 1500;
  times.access_time = 2000;
  config->Control(&times.header);
  EXPECT_TRUE(config->good());
  // The request counts in milliseconds: 1500 comes back from stat as 1.500 seconds for %Y, the
  // modification time, and 2000 as 2.000 for %X, the access time. The name "system" was matched to
  // SYSTEM on the way.
  EXPECT_EQ(
      CommandOutput("stat -c '%.3Y %.3X' " + Quoted(scratch_ / "Windows/System32/config/SYSTEM")),
      "1.500 2.000\n");

  RequestDevicePath device;
  config->Control(&device.header);
  EXPECT_TRUE(config->good());
  // The answer is the path within the volume, not the folder's path on the host.
  EXPECT_EQ(Utf8(device.path), "\\Windows\\System32\\config\\");

  RequestBackup backup;
  config->Control(&backup.header);
  EXPECT_EQ(config->GetError().Code(), FileErrNotSupported);
}

}  // namespace
