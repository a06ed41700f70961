// File identifiers over real folders: what each form answers, and that they outlive the directory
// object and the iterator they were made from.
#include "fileobj/file_identifier_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fileobj/file.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::Narrow;
using halvane_test::ReadWholeFile;
using halvane_test::ScratchDir;
using halvane_test::WriteWholeFile;
using Processor::FileIdentifier;
using Processor::String;

// Takes ownership of the file and deletes it. A null file gives "(null)", so a failed open shows
// up as a mismatch in the caller's expectation instead of a crash.
std::string ReadAll(ri_file* file) {
  if (file == nullptr) return "(null)";
  std::string content;
  char buffer[64];
  uint32_t count = 0;
  // A read that does not fill the buffer ends the loop: the 7 bytes of "content" need one read,
  // while a file of exactly 64 bytes needs a second one that returns 0.
  do {
    file->Read(buffer, sizeof buffer, count);
    content.append(buffer, count);
  } while (count == sizeof buffer);
  delete file;
  return content;
}

std::string NameOf(FileIdentifier& id) {
  String name = id.GetName();
  return Narrow(name.c_str());
}

// Forwards to a posix iterator but has no identifiers to give, as some hosts' iterators do.
class IteratorWithoutIdentifiers : public i_dir::iterator {
 public:
  // Takes ownership of the inner iterator, which is deleted with the wrapper.
  explicit IteratorWithoutIdentifiers(i_dir::iterator* inner) : inner_(inner) {}
  void Next() override { inner_->Next(); }
  // The null answer leaves the entry's name as the only thing an identifier can be built from,
  // which is the "held by name" case below.
  file_identifier* GetIdentifier() override { return nullptr; }
  const char16_t* GetName() override { return inner_->GetName(); }
  uint64_t GetSize() override { return inner_->GetSize(); }
  uint32_t GetType() override { return inner_->GetType(); }

 private:
  std::unique_ptr<i_dir::iterator> inner_;
};

// Each test starts with a scratch folder of its own that holds one file, "f", with the 7 bytes
// "content". A fatal failure in SetUp keeps the test body from running.
class FileIdentifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "content"));
  }

  // An identifier made from the entry "f" of a directory object and an iterator that are both
  // gone when it is returned.
  FileIdentifier FromEntry(bool without_identifiers) {
    FileIdentifier id;
    // Declared before the iterator so that it is destroyed after it; the iterator never outlives
    // the directory it walks.
    auto dir = std::make_unique<posix_dir>(scratch_.path());
    std::unique_ptr<i_dir::iterator> it(dir->Enumerate());
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(it && it->good());
    // release() gives up the inner iterator before reset() stores the wrapper, so the inner one
    // has a single owner throughout and is not deleted here.
    if (without_identifiers) it.reset(new IteratorWithoutIdentifiers(it.release()));
    Processor::NewFileIdentifierI(id, dir.get(), it.get());
    return id;
  }

  ScratchDir scratch_;
};

// Runs the same checks on both forms: one built from the identifier that the posix iterator gives,
// the other from the entry's name alone. By the time the checks run, FromEntry has already
// destroyed the directory and the iterator.
TEST_F(FileIdentifierTest, OutlivesItsDirectoryAndIterator) {
  for (bool without_identifiers : {false, true}) {
    SCOPED_TRACE(without_identifiers ? "held by name" : "held by identifier");
    FileIdentifier id = FromEntry(without_identifiers);
    std::unique_ptr<i_dir::iterator> status(id.Stat());
    ASSERT_TRUE(status);
    EXPECT_EQ(7u, status->GetSize());
    EXPECT_EQ("f", NameOf(id));
    EXPECT_EQ("content", ReadAll(id.OpenForRead()));
    ASSERT_NE(nullptr, id.GetDir());
    // The directory held by the identifier reports its path with a trailing separator, though the
    // posix_dir was constructed from the path without one.
    EXPECT_EQ(scratch_.path() + "/", Narrow(id.GetDir()->GetPath()));
  }
}

// The directory passed in is a posix_dir, which can write; it is NewFileIdentifierI that makes the
// identifier read-only. The same kind of directory given to NewFileIdentifierRIO below yields a
// writable one.
TEST_F(FileIdentifierTest, AReadOnlyIdentifierNeitherWritesNorCreates) {
  FileIdentifier id = FromEntry(false);
  EXPECT_EQ(nullptr, id.GetRIODir());
  EXPECT_EQ(nullptr, id.OpenForWrite());
  EXPECT_EQ(nullptr, id.Create());
  // The refused calls must not have truncated or replaced the file on their way to returning null.
  EXPECT_EQ("content", ReadWholeFile(scratch_ / "f"));
}

TEST_F(FileIdentifierTest, AReadWriteIdentifierCreatesAndWritesByName) {
  FileIdentifier id;
  {
    posix_dir dir(scratch_.path());
    // This form takes a name instead of an iterator entry, so it can stand for a file that does
    // not exist yet. The directory object goes out of scope right after.
    Processor::NewFileIdentifierRIO(id, &dir, String(u"new"));
  }
  ASSERT_NE(nullptr, id.GetRIODir());
  EXPECT_EQ(nullptr, id.Stat()) << "not there yet";
  EXPECT_TRUE(id.GetDir()->failed()) << "the reason stays in the identifier's directory";
  std::unique_ptr<ro_file> created(id.Create());
  ASSERT_TRUE(created);
  uint32_t written = 0;
  created->Write("abc", 3, written);
  // The file object is destroyed before the content is read back by path.
  created.reset();
  EXPECT_EQ("abc", ReadWholeFile(scratch_ / "new"));
  std::unique_ptr<ro_file> opened(id.OpenForWrite());
  ASSERT_TRUE(opened);
  // Moves to the end so that "d" is added after "abc". The result "abcd" also shows that
  // OpenForWrite keeps the existing content; had it truncated the file, only "d" would be left.
  opened->SeekEnd(0);
  opened->Write("d", 1, written);
  opened.reset();
  EXPECT_EQ("abcd", ReadWholeFile(scratch_ / "new"));
  EXPECT_EQ("new", NameOf(id));
}

// An identifier taken from the iterator has to find the name through the file itself, so the name
// is lost once the file is unlinked. One held by name still answers without any directory, as the
// last check of WithoutADirectoryEveryOperationAnswersNull shows.
TEST_F(FileIdentifierTest, TheNameOfAVanishedFileIsEmpty) {
  FileIdentifier id = FromEntry(false);
  ASSERT_EQ(0, unlink((scratch_ / "f").c_str()));
  EXPECT_EQ("", NameOf(id));
  EXPECT_EQ(nullptr, id.OpenForRead());
}

TEST_F(FileIdentifierTest, CopiesAreIndependent) {
  auto id = std::make_unique<FileIdentifier>(FromEntry(false));
  FileIdentifier copy(*id);
  EXPECT_NE(id->GetDir(), copy.GetDir()) << "each copy holds its own directory handle";
  // The original goes first, so the read below fails if the copy borrows anything from it.
  id.reset();
  EXPECT_EQ("content", ReadAll(copy.OpenForRead()));

  FileIdentifier assigned;
  assigned = copy;
  EXPECT_EQ("f", NameOf(assigned));

  // A copy of a read-write identifier can still create its file.
  FileIdentifier read_write;
  {
    posix_dir dir(scratch_.path());
    Processor::NewFileIdentifierRIO(read_write, &dir, String(u"made_by_copy"));
  }
  FileIdentifier read_write_copy(read_write);
  EXPECT_NE(read_write.GetRIODir(), read_write_copy.GetRIODir());
  ASSERT_NE(nullptr, read_write_copy.GetRIODir());
  // Create returns a file that the caller owns. Deleting it at once leaves an empty file behind.
  delete read_write_copy.Create();
  EXPECT_EQ("", ReadWholeFile(scratch_ / "made_by_copy"));

  // Copying an identifier that was never set must work and give another unset one, with null for
  // the file and an empty name.
  FileIdentifier empty;
  FileIdentifier empty_copy(empty);
  EXPECT_FALSE(empty_copy.IsSet());
  EXPECT_EQ(nullptr, empty_copy.OpenForRead());
  EXPECT_EQ("", NameOf(empty_copy));
}

TEST_F(FileIdentifierTest, WithoutADirectoryEveryOperationAnswersNull) {
  FileIdentifier read_only;
  FileIdentifier read_write;
  // A null directory is accepted by both functions; it leaves an identifier whose operations
  // return null instead of dereferencing it.
  Processor::NewFileIdentifierI(read_only, nullptr, nullptr);
  Processor::NewFileIdentifierRIO(read_write, nullptr, String(u"f"));
  for (FileIdentifier* id : {&read_only, &read_write}) {
    EXPECT_EQ(nullptr, id->GetDir());
    EXPECT_EQ(nullptr, id->GetRIODir());
    EXPECT_EQ(nullptr, id->Stat());
    EXPECT_EQ(nullptr, id->OpenForRead());
    EXPECT_EQ(nullptr, id->OpenForWrite());
    EXPECT_EQ(nullptr, id->Create());
    // Copying has to cope with the missing directory too, since there is no handle to duplicate.
    FileIdentifier copy(*id);
    EXPECT_EQ(nullptr, copy.OpenForRead());
  }
  // The name was passed in as a string, so it needs no directory to be answered.
  EXPECT_EQ("f", NameOf(read_write));
}

}  // namespace
