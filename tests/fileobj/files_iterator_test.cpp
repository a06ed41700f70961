// The files walkers over real trees, with find(1) as the oracle of what a depth-first walk visits.
#include "fileobj/files_iterator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::Narrow;
using halvane_test::Quoted;
using halvane_test::ScratchDir;
using halvane_test::WriteWholeFile;

// Splits command output at newlines. The newline that ends the last line adds no empty entry, so
// "a\nb\n" gives two strings and empty output gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each report as a path: the directory's path and the name, or for a reported directory its own
// path without the trailing separator.
std::string PathOf(i_dir* dir, const std::u16string& name) {
  // GetPath ends in a separator, so a name can be appended directly. A walker reports a directory
  // as that directory with an empty name: "/x/root/s/" then becomes "/x/root/s", the form in which
  // find prints it.
  std::string path = Narrow(dir->GetPath());
  if (name.empty()) return path.substr(0, path.size() - 1);
  return path + Narrow(name.c_str());
}

// Collects paths until the walker ends or the limit is reached. The limit is tested before Next,
// so Walk(walker, 3) makes three calls and leaves the walker standing on the third entry instead
// of reading a fourth.
std::vector<std::string> Walk(FilesIterator& walker, size_t limit = 1000) {
  std::vector<std::string> visited;
  i_dir* dir = nullptr;
  std::u16string name;
  while (visited.size() < limit && walker.Next(dir, name)) visited.push_back(PathOf(dir, name));
  return visited;
}

// A directory whose listing reports itself and its parent as "." and "..", as some hosts' listings
// do, beside one file. Every subdirectory it opens is another such directory.
class DotListingDir : public i_dir {
 public:
  ri_file* OpenFile(const char16_t*, bool) override { return nullptr; }
  ri_file* OpenFile(i_dir::iterator*, bool) override { return nullptr; }
  ri_file* OpenFile(const file_identifier*, bool) override { return nullptr; }
  // Both overloads hand out a fresh directory with the same listing, so a walk that entered "." or
  // ".." would never run out of entries.
  i_dir* OpenDir(const char16_t*) override { return new DotListingDir(); }
  i_dir* OpenDir(i_dir::iterator*) override { return new DotListingDir(); }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenParent(const char16_t**) override { return nullptr; }
  i_dir::iterator* Enumerate() override { return new Listing(); }
  i_dir::iterator* Stat(const char16_t*) override { return nullptr; }
  i_dir::iterator* Stat(const file_identifier*) override { return nullptr; }
  i_dir::iterator* StatSelf() override { return nullptr; }
  const char16_t* GetPath() override { return u"/dots/"; }
  uint32_t Compare(i_dir*) override { return 2; }
  int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }

 private:
  class Listing : public i_dir::iterator {
   public:
    void Next() override {
      // The third Next moves past "file" and sets the end-of-file error, which is what turns
      // good() false and ends the listing.
      if (++position_ == 3) SetError(Common::Error(1, FileErrEndOfFile));
    }
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override {
      static const char16_t* const kNames[] = {u".", u"..", u"file"};
      // At the end position_ is 3, one past the last name, so good() has to be asked before the
      // array is indexed.
      return good() ? kNames[position_] : nullptr;
    }
    uint64_t GetSize() override { return 0; }
    uint32_t GetType() override { return position_ < 2 ? EntryTypeDirectory : EntryTypeRegular; }

   private:
    int position_ = 0;
  };
};

class FilesIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    ASSERT_FALSE(scratch_.path().empty());
    // This names the root without creating it: MakeTree or the test itself makes the folder, which
    // lets one test use it empty.
    root_ = scratch_ / "root";
  }

  // root/a, root/s/b, root/s/t/c, root/s/t/c2, root/d, an empty root/e, and root/link, a symbolic
  // link to s that must not be entered.
  void MakeTree() {
    // The empty string makes the root itself, and parents stand before children because mkdir
    // creates one level at a time.
    for (const char* dir : {"", "/s", "/s/t", "/e"}) {
      ASSERT_EQ(0, mkdir((root_ + dir).c_str(), 0755));
    }
    for (const char* file : {"/a", "/s/b", "/s/t/c", "/s/t/c2", "/d"}) {
      ASSERT_TRUE(WriteWholeFile(root_ + file, file));
    }
    ASSERT_EQ(0, symlink("s", (root_ + "/link").c_str()));
  }

  // -mindepth 1 drops the root, which the walkers do not report either. The lines stay in the
  // order find prints them, so the comparisons check the order of the walk as well as its
  // contents.
  std::vector<std::string> Find(const std::string& arguments) {
    return Lines(CommandOutput("find " + Quoted(root_) + " -mindepth 1 " + arguments));
  }

  ScratchDir scratch_;
  std::string root_;
};

TEST_F(FilesIteratorTest, TheRecursiveWalkVisitsWhatFindLists) {
  MakeTree();
  posix_dir root(root_);
  auto everything = MakeRecursiveFilesIterator(&root, false);
  auto files = MakeRecursiveFilesIterator(&root, true);
  ASSERT_TRUE(everything && files);
  const std::vector<std::string> all = Find("");
  // The nine are a, d, e, link, s, s/b, s/t, s/t/c and s/t/c2. Fixing the count keeps an empty
  // find output from matching an empty walk.
  ASSERT_EQ(9u, all.size());
  EXPECT_EQ(all, Walk(*everything));
  // find does not follow links by default, so link counts as a non-directory and six entries
  // remain.
  EXPECT_EQ(Find("! -type d"), Walk(*files));
}

TEST_F(FilesIteratorTest, EachFileComesWithTheDirectoryThatHoldsIt) {
  MakeTree();
  posix_dir root(root_);
  auto walker = MakeRecursiveFilesIterator(&root, true);
  i_dir* dir = nullptr;
  std::u16string name;
  int files = 0;
  while (walker->Next(dir, name)) {
    ++files;
    EXPECT_EQ(dir, walker->CurrentDir());
    // Looking the name up in the reported directory shows that the two belong together, also for
    // files below the root.
    std::unique_ptr<i_dir::iterator> status(dir->Stat(name.c_str()));
    ASSERT_TRUE(status) << PathOf(dir, name);
    EXPECT_EQ(name, std::u16string(walker->CurrentIterator()->GetName()));
  }
  EXPECT_EQ(6, files);
  // The recursive walk has no current directory after its end, while the plain walk still reports
  // its root there.
  EXPECT_EQ(nullptr, walker->CurrentDir());
}

TEST_F(FilesIteratorTest, ThePlainWalkListsTheFilesOfOneDirectory) {
  MakeTree();
  posix_dir root(root_);
  auto walker = MakePlainFilesIterator(&root);
  ASSERT_TRUE(walker);
  EXPECT_EQ(Find("-maxdepth 1 ! -type d"), Walk(*walker));
  EXPECT_FALSE(walker->Advance()) << "the walk stays at its end";
  EXPECT_EQ(&root, walker->CurrentDir());
}

TEST_F(FilesIteratorTest, EmptyAndMissingRootsEndAtOnce) {
  ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
  // A root that cannot be listed ends the walk just as an empty one does, on the first Advance.
  for (const std::string& path : {root_, scratch_ / "missing"}) {
    posix_dir root(path);
    EXPECT_FALSE(MakeRecursiveFilesIterator(&root, false)->Advance()) << path;
    EXPECT_FALSE(MakePlainFilesIterator(&root)->Advance()) << path;
  }
  EXPECT_EQ(nullptr, MakePlainFilesIterator(nullptr));
  EXPECT_EQ(nullptr, MakeRecursiveFilesIterator(nullptr, true));
}

TEST_F(FilesIteratorTest, SkippingADirectoryLeavesItUnentered) {
  MakeTree();
  posix_dir root(root_);
  auto walker = MakeRecursiveFilesIterator(&root, false);
  const std::string s = root_ + "/s";
  std::vector<std::string> expected;
  for (const std::string& path : Find("")) {
    // Comparing with the separator included keeps s itself and drops the four entries below it, so
    // five of nine are expected.
    if (path.compare(0, s.size() + 1, s + "/") != 0) expected.push_back(path);
  }
  std::vector<std::string> visited;
  i_dir* dir = nullptr;
  std::u16string name;
  while (walker->Next(dir, name)) {
    visited.push_back(PathOf(dir, name));
    // The directory is reported before its contents, so skipping here, ahead of the following
    // Next, is in time to keep it from being entered.
    if (visited.back() == s) walker->SkipCurrent();
  }
  EXPECT_EQ(expected, visited);
}

TEST_F(FilesIteratorTest, SkippingAfterAFileLeavesTheRestOfItsDirectory) {
  MakeTree();
  posix_dir root(root_);
  auto walker = MakeRecursiveFilesIterator(&root, true);
  const std::string t = root_ + "/s/t/";
  std::vector<std::string> visited;
  i_dir* dir = nullptr;
  std::u16string name;
  while (walker->Next(dir, name)) {
    visited.push_back(PathOf(dir, name));
    // With files only, the current entry is a file, and skipping drops what is left of its
    // directory: c or c2, whichever is listed second.
    if (visited.back().compare(0, t.size(), t) == 0) walker->SkipCurrent();
  }
  int in_t = 0;
  for (const std::string& path : visited) in_t += path.compare(0, t.size(), t) == 0;
  EXPECT_EQ(1, in_t) << "only the first file of s/t";
  EXPECT_EQ(Find("! -type d").size() - 1, visited.size());
}

TEST_F(FilesIteratorTest, SkippingOnThePlainWalkEndsIt) {
  MakeTree();
  posix_dir root(root_);
  auto walker = MakePlainFilesIterator(&root);
  const std::vector<std::string> all = Walk(*walker);
  // With a single file the walk would end after one Advance anyway, and the skip would prove
  // nothing.
  ASSERT_GE(all.size(), 2u);
  walker->Reset();
  ASSERT_TRUE(walker->Advance());
  walker->SkipCurrent();
  EXPECT_FALSE(walker->Advance());
  EXPECT_FALSE(walker->Advance());
  walker->Reset();
  EXPECT_EQ(all, Walk(*walker));
}

TEST_F(FilesIteratorTest, ResetStartsAgainAtTheFirstFile) {
  MakeTree();
  posix_dir root(root_);
  for (bool files_only : {false, true}) {
    auto walker = MakeRecursiveFilesIterator(&root, files_only);
    const std::vector<std::string> all = Walk(*walker);
    walker->Reset();
    // Stopping after three entries leaves the walker in mid-tree, so the next Reset is tried from
    // there and not just from the end.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), Walk(*walker, 3));
    walker->Reset();
    EXPECT_EQ(all, Walk(*walker));
    EXPECT_EQ(all, Walk(*walker)) << "after its end the walk starts over at the root";
  }
}

// Entering "." would walk the same directory again without end, and ".." would leave the tree.
TEST_F(FilesIteratorTest, TheRecursiveWalkEntersNeitherDotNorDotDot) {
  DotListingDir root;
  auto walker = MakeRecursiveFilesIterator(&root, false);
  // The limit of 10 turns an endless walk into a failed comparison. The dot entries are not
  // reported either, although this walker reports directories.
  EXPECT_EQ(std::vector<std::string>{"/dots/file"}, Walk(*walker, 10));
}

}  // namespace
