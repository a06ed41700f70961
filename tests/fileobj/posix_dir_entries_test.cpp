// The entry iterators of posix_dir, listing a fixture tree of every kind of entry. coreutils' stat
// describes the same entries as the reference.
#include "fileobj/posix_dir_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::Narrow;
using halvane_test::Quoted;
using halvane_test::ScratchDir;
using halvane_test::WriteWholeFile;

// Seconds with three decimals, as stat's %.3Y prints them.
std::string SecondsText(uint64_t milliseconds) {
  char text[32];
  // The remainder is padded to three digits: 1500 gives "1.500" and 1005 gives "1.005".
  snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(milliseconds / 1000),
           static_cast<unsigned long long>(milliseconds % 1000));
  return text;
}

// Maps the words of stat's %F to entry types. stat has a wording of its own for a regular file of
// size zero, so two texts lead to the same type.
uint32_t TypeOfStatText(const std::string& text) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"regular file", EntryTypeRegular},
      {"regular empty file", EntryTypeRegular},
      {"directory", EntryTypeDirectory},
      {"symbolic link", EntryTypeSymlink},
      {"fifo", EntryTypeFifo},
      {"character special file", EntryTypeCharDevice},
      {"block special file", EntryTypeBlockDevice},
      {"socket", EntryTypeSocket},
  };
  const auto found = kTypes.find(text);
  // Zero would not do for an unknown text: an iterator that has failed answers type 0, and the two
  // would then agree.
  return found != kTypes.end() ? found->second : 0xDEAD;
}

// What one entry says about itself, in stat's words.
std::string Describe(i_dir::iterator& entry) {
  std::ostringstream out;
  char mode[16];
  // Hexadecimal without a prefix, as stat's %f prints the raw mode, file type bits included.
  snprintf(mode, sizeof mode, "%x", entry.GetMode());
  // The order of the fields must stay that of kStatFormat, since the two lines are compared as
  // whole strings. The allocated size is in bytes and is divided by 512 to match stat's block
  // count, so 8192 bytes show as 16.
  out << Narrow(entry.GetName()) << "|" << mode << "|" << entry.GetSize() << "|"
      << entry.GetAllocatedSize() / 512 << "|" << entry.GetUid() << "|" << entry.GetGid() << "|"
      << entry.GetLinkCount() << "|" << entry.GetInode() << "|" << SecondsText(entry.GetMTime())
      << "|" << SecondsText(entry.GetCTime()) << "|" << SecondsText(entry.GetATime()) << "|"
      << entry.GetDeviceMajor() << "|" << entry.GetDeviceMinor();
  return out.str();
}

// One directive for each field of Describe, in the same order. %n repeats the name as given on the
// command line, and %Hr and %Lr are the major and minor numbers of a device entry.
const char kStatFormat[] = "%n|%f|%s|%b|%u|%g|%h|%i|%.3Y|%.3Z|%.3X|%Hr|%Lr";

class PosixDirEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    // A fatal failure in SetUp keeps the test body from running without a scratch folder.
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Must be declared before dir_, whose initialiser reads its path; members are constructed in
  // order of declaration.
  ScratchDir scratch_;
  posix_dir dir_{scratch_.path()};
};

TEST_F(PosixDirEntriesTest, FixtureTreeListsAsStatDescribesIt) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "regular", std::string(1234, 'r')));
  ASSERT_TRUE(WriteWholeFile(scratch_ / ".hidden", "h"));
  ASSERT_EQ(mkdir((scratch_ / "empty").c_str(), 0750), 0);
  // Two names for one inode: both entries must report the same inode number and a link count of 2.
  ASSERT_EQ(link((scratch_ / "regular").c_str(), (scratch_ / "second-name").c_str()), 0);
  const int sparse = open((scratch_ / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(sparse, 0);
  // One byte at offset 10485760 makes the size 10485761 and leaves a hole before it, so the
  // allocated size can be told apart from the size.
  ASSERT_EQ(pwrite(sparse, "s", 1, 10 << 20), 1);
  close(sparse);
  ASSERT_EQ(symlink("../x", (scratch_ / "link").c_str()), 0);
  ASSERT_EQ(symlink("empty", (scratch_ / "dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/at/all", (scratch_ / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((scratch_ / "fifo").c_str(), 0640), 0);
  // Making a device node needs privileges. Without them the entry is missing from the reference
  // and the listing alike, so the comparison still holds.
  if (geteuid() == 0) {
    ASSERT_EQ(mknod((scratch_ / "chardev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  }
  // With -h the dangling link itself gets the time; its target could not be touched. The half
  // second checks that milliseconds survive. This has to happen before the reference is taken.
  ASSERT_EQ(CommandOutput("touch -h -d @1.5 " + Quoted(scratch_ / "regular") + " " +
                          Quoted(scratch_ / "dangling") + " && echo ok"),
            "ok\n");

  // The reference, taken first: reading a link's target touches its access time. stat describes
  // every entry that ls lists ("." and ".." excluded).
  std::istringstream names(CommandOutput("cd " + Quoted(scratch_.path()) + " && ls -A"));
  std::set<std::string> expected_names;
  std::map<std::string, std::string> references;
  std::map<std::string, uint32_t> reference_types;
  for (std::string name; std::getline(names, name);) {
    expected_names.insert(name);
    // stat runs inside the folder so that %n prints the bare name, as the iterator gives it, and
    // not a path.
    const std::string in_folder = "cd " + Quoted(scratch_.path()) + " && stat -c ";
    std::string reference = CommandOutput(in_folder + "'" + kStatFormat + "' " + Quoted(name));
    // Drops the newline that ends stat's output, which Describe does not write.
    reference.pop_back();
    references[name] = reference;
    std::string type_text = CommandOutput(in_folder + "%F " + Quoted(name));
    type_text.pop_back();
    reference_types[name] = TypeOfStatText(type_text);
  }

  std::map<std::string, std::string> listed;
  std::map<std::string, uint32_t> types_by_entry;
  std::map<std::string, uint32_t> types_by_status;
  std::map<std::string, std::string> targets;
  std::map<std::string, bool> hidden;
  std::unique_ptr<i_dir::iterator> it(dir_.Enumerate());
  ASSERT_TRUE(it);
  EXPECT_TRUE(dir_.good());
  for (; it->good(); it->Next()) {
    const std::string name = Narrow(it->GetName());
    // This call must stay ahead of Describe, whose queries load the status record; after them both
    // type checks would take the same route.
    types_by_entry[name] = it->GetType();  // answered from the directory entry
    listed[name] = Describe(*it);
    types_by_status[name] = it->GetType();  // answered from the status record
    // Null for entries that are not links, so the map ends up with links only, and its exact
    // comparison below also proves that no other entry reported a target.
    const char16_t* target = it->GetLinkTarget();
    if (target != nullptr) targets[name] = Narrow(target);
    hidden[name] = it->IsHidden();
  }
  // The loop stops on an error as well as at the end, and only this check tells a complete walk
  // from a broken one.
  EXPECT_TRUE(AtEnd(*it)) << halvane_test::MessageOf(it->GetError());

  std::set<std::string> listed_names;
  for (const auto& entry : listed) listed_names.insert(entry.first);
  // Comparing the sets of names catches entries that were left out as well as ones that should not
  // be there, such as "." and "..".
  EXPECT_EQ(listed_names, expected_names);
  for (const std::string& name : expected_names) {
    // A name the walk missed yields an empty string from operator[], so it shows up as a mismatch
    // and the loop goes on.
    EXPECT_EQ(listed[name], references[name]);
    EXPECT_EQ(types_by_entry[name], reference_types[name]) << name;
    EXPECT_EQ(types_by_status[name], reference_types[name]) << name;
    EXPECT_EQ(hidden[name], name[0] == '.') << name;
  }

  EXPECT_EQ(targets, (std::map<std::string, std::string>{
                         {"link", "../x"}, {"dirlink", "empty"}, {"dangling", "nowhere/at/all"}}));
  std::unique_ptr<i_dir::iterator> sparse_entry(dir_.Stat(u"sparse"));
  ASSERT_TRUE(sparse_entry);
  EXPECT_LT(sparse_entry->GetAllocatedSize(), sparse_entry->GetSize());
  std::unique_ptr<i_dir::iterator> regular(dir_.Stat(u"regular"));
  ASSERT_TRUE(regular);
  // The 1.5 seconds set by touch, in milliseconds.
  EXPECT_EQ(regular->GetMTime(), 1500u);
  std::unique_ptr<i_dir::iterator> dirlink(dir_.Stat(u"dirlink"));
  ASSERT_TRUE(dirlink);
  // Stat describes the link and not the directory it points at.
  EXPECT_EQ(dirlink->GetType(), EntryTypeSymlink);
  EXPECT_EQ(Narrow(dirlink->GetName()), "dirlink");
}

TEST_F(PosixDirEntriesTest, EmptyDirectoryEndsAtOnce) {
  std::unique_ptr<i_dir::iterator> it(dir_.Enumerate());
  // An empty directory still gives an iterator and leaves dir_ good; the end is recorded in the
  // iterator's own error.
  ASSERT_TRUE(it);
  EXPECT_TRUE(dir_.good());
  EXPECT_TRUE(AtEnd(*it));
  EXPECT_EQ(halvane_test::MessageOf(it->GetError()), "The end of the file has been reached.");
  // The end is final, and every query answers its failure value.
  it->Next();
  EXPECT_TRUE(AtEnd(*it));
  EXPECT_EQ(it->GetName(), nullptr);
  EXPECT_EQ(it->GetIdentifier(), nullptr);
  EXPECT_TRUE(it->IsHidden());
  EXPECT_EQ(it->GetLinkCount(), 1u);
  EXPECT_EQ(it->GetMode(), 0xFFFFFFFFu);
  EXPECT_EQ(it->GetUid(), 0xFFFFFFFFu);
  EXPECT_EQ(it->GetGid(), 0xFFFFFFFFu);
  // The values are unsigned, and a sum of 0 is expected because each of the four answers 0.
  EXPECT_EQ(it->GetSize() + it->GetMTime() + it->GetInode() + it->GetType(), 0u);
  EXPECT_EQ(it->GetLinkTarget(), nullptr);
}

TEST_F(PosixDirEntriesTest, EntryThatDisappearsEndsTheWalk) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "a", "a"));
  ASSERT_TRUE(WriteWholeFile(scratch_ / "b", "b"));
  std::unique_ptr<i_dir::iterator> it(dir_.Enumerate());
  ASSERT_TRUE(it);
  // The order of a directory listing is not fixed, so the test removes whichever file came first.
  const std::string first = Narrow(it->GetName());
  ASSERT_EQ(unlink((scratch_ / first).c_str()), 0);
  // The name came from the directory entry, but the size needs the status record, which is read
  // only now, when the file is gone.
  EXPECT_EQ(it->GetSize(), 0u);
  EXPECT_EQ(it->GetError().Code(), FileErrNotFound);
  it->Next();
  // Next keeps the error and does not move on, although the other file still exists.
  EXPECT_EQ(it->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(it->GetName(), nullptr);
}

TEST_F(PosixDirEntriesTest, StatSelfAndStatDescribeOneEntry) {
  posix_dir root("/");
  std::unique_ptr<i_dir::iterator> self(root.StatSelf());
  ASSERT_TRUE(self);
  EXPECT_EQ(Narrow(self->GetName()), "/");
  EXPECT_EQ(self->GetType(), EntryTypeDirectory);
  // An iterator for a single entry cannot advance: Next sets an error, and after it the queries
  // give their failure values.
  self->Next();
  EXPECT_EQ(self->GetError().Code(), FileErrNotSupported);
  EXPECT_EQ(self->GetType(), 0u);

  // The object is created before the directory exists; only StatSelf, called after MakeDir, needs
  // it on the disk.
  std::unique_ptr<rio_dir> sub(dir_.OpenDir(u"sub"));
  dir_.MakeDir(u"sub", nullptr);
  std::unique_ptr<i_dir::iterator> sub_self(sub->StatSelf());
  ASSERT_TRUE(sub_self);
  EXPECT_EQ(Narrow(sub_self->GetName()), "sub");
  EXPECT_FALSE(sub_self->IsHidden());

  // A failed Stat returns null and leaves the reason in the directory object. The successful Stat
  // further down clears it again, which the check of good() confirms.
  EXPECT_EQ(dir_.Stat(u"missing"), nullptr);
  EXPECT_EQ(dir_.GetError().Code(), FileErrNotFound);
  ASSERT_TRUE(WriteWholeFile(scratch_ / "sub/.inner", "12"));
  std::unique_ptr<i_dir::iterator> inner(dir_.Stat(u"sub/.inner"));
  ASSERT_TRUE(inner);
  EXPECT_TRUE(dir_.good());
  // For a path of several components the name is the last one alone, and the leading dot that
  // hides the entry is looked for there.
  EXPECT_EQ(Narrow(inner->GetName()), ".inner");
  EXPECT_TRUE(inner->IsHidden());
  EXPECT_EQ(inner->GetSize(), 2u);
}

}  // namespace
