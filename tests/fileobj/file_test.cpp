// The defaults of the file interfaces, seen through a file that implements only the pure
// operations, and ReadExact / WriteExact.
#include "fileobj/file.h"

#include <gtest/gtest.h>

#include <functional>

#include "fileobj/file_error.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/minimal_objects.h"

namespace {

using halvane_test::CodeOnly;
using halvane_test::MessageOf;
using halvane_test::MinimalFile;

// Installs the catalog texts that the MessageOf comparisons expect.
class FileDefaults : public ::testing::Test {
 protected:
  void SetUp() override { halvane_test::InstallFileCatalogTexts(); }
};

TEST_F(FileDefaults, GetSizeFindsTheEndAndKeepsThePosition) {
  MinimalFile file("abcd");
  // Position 2 is neither the start nor the end of the 4 bytes, so a GetSize that left the file at
  // either one would be caught.
  file.SeekSet(2);
  EXPECT_EQ(file.GetSize(), 4u);
  EXPECT_EQ(file.position(), 2u);
  // Reached through the sized_file interface that an si_file user holds.
  sized_file& sized = file;
  EXPECT_EQ(sized.GetSize(), 4u);
  EXPECT_EQ(file.position(), 2u);
}

TEST_F(FileDefaults, RewindSeeksToTheStart) {
  MinimalFile file("abcd");
  // Moves away from the start first, so that Rewind has something to do. The seek count is taken
  // after this move, and Rewind may add exactly one.
  file.SeekEnd(0);
  const int seeks = file.seeks();
  static_cast<sized_file&>(file).Rewind();
  EXPECT_EQ(file.position(), 0u);
  EXPECT_EQ(file.seeks(), seeks + 1);
}

TEST_F(FileDefaults, FlushDoesNothing) {
  MinimalFile file("abcd");
  file.Flush();
  EXPECT_TRUE(file.good());
  EXPECT_EQ(file.content(), "abcd");
}

// The lock defaults store 0x4000e only into an empty error.
TEST_F(FileDefaults, LocksAreNotSupportedButKeepAPendingError) {
  // The arguments do not matter: the defaults refuse every lock request, shared or exclusive, and
  // the unlock as well.
  const std::function<void(MinimalFile&)> kCalls[] = {
      [](MinimalFile& f) { f.LockShared(0, 0, false); },
      [](MinimalFile& f) { f.LockExclusive(0, 0, true); },
      [](MinimalFile& f) { f.Unlock(0, 0); },
  };
  for (const auto& call : kCalls) {
    // A new file for each call, so that the error seen comes from this call and not from the one
    // before.
    MinimalFile file;
    call(file);
    EXPECT_EQ(file.GetError().Code(), FileErrNotSupported);
    EXPECT_EQ(MessageOf(file.GetError()), "The operation is not supported.");
    // Replaces the not-supported error with a read error. The second call must leave it alone, so
    // that the first cause of a failure is the one reported.
    file.SetError(CodeOnly(FileErrRead));
    call(file);
    EXPECT_EQ(file.GetError().Code(), FileErrRead);
  }
}

TEST_F(FileDefaults, ControlIsTheFileObjectDefault) {
  MinimalFile file;
  RequestSetFileTimes request;
  // Control follows the same rule as the locks, checked in the opposite order: a pending error
  // stays, and only after ClearError does the call store its own.
  file.SetError(CodeOnly(FileErrRead));
  file.Control(&request.header);
  EXPECT_EQ(file.GetError().Code(), FileErrRead);
  file.ClearError();
  file.Control(&request.header);
  EXPECT_EQ(file.GetError().Code(), FileErrNotSupported);
}

TEST_F(FileDefaults, ReadExactTurnsAShortReadIntoEndOfFile) {
  char buffer[10];
  MinimalFile file("abcd");
  // Only 4 of the 10 bytes can be read. The shortfall is reported through the file's error, as
  // ReadExact has no result to check.
  ReadExact(file, buffer, 10);
  EXPECT_EQ(file.GetError().Code(), FileErrEndOfFile);
  EXPECT_EQ(MessageOf(file.GetError()), "The end of the file has been reached.");

  MinimalFile exact("abcd");
  ReadExact(exact, buffer, 4);
  EXPECT_TRUE(exact.good());
  EXPECT_EQ(std::string(buffer, 4), "abcd");

  MinimalFile empty;
  // Zero bytes asked and zero read is a complete read, even at the end of the file.
  ReadExact(empty, buffer, 0);
  EXPECT_TRUE(empty.good());
}

TEST_F(FileDefaults, ReadExactKeepsAnErrorTheFileAlreadyHolds) {
  char buffer[10];
  // The file has 4 bytes, so a size of 4 could be met and 10 could not. In neither case may the
  // earlier read error be cleared or turned into end of file.
  for (uint32_t size : {4u, 10u}) {
    MinimalFile file("abcd");
    file.SetError(CodeOnly(FileErrRead));
    ReadExact(file, buffer, size);
    EXPECT_EQ(file.GetError().Code(), FileErrRead) << size;
  }
}

TEST_F(FileDefaults, WriteExactTurnsAShortWriteIntoDiskFull) {
  MinimalFile file;
  // The file accepts 3 of the 8 bytes. WriteExact reports the disk as full but does not undo the
  // partial write, so "123" stays in the file.
  file.set_write_limit(3);
  WriteExact(file, "12345678", 8);
  EXPECT_EQ(file.GetError().Code(), FileErrDiskFull);
  EXPECT_EQ(MessageOf(file.GetError()), "The disk is full.");
  EXPECT_EQ(file.content(), "123");

  MinimalFile whole;
  // Called through ro_file, the interface of a holder that can only write.
  WriteExact(static_cast<ro_file&>(whole), "12345678", 8);
  EXPECT_TRUE(whole.good());
  EXPECT_EQ(whole.content(), "12345678");

  MinimalFile failed;
  // The write below would also be short, but the error that was there first wins over disk full.
  failed.SetError(CodeOnly(FileErrWrite));
  failed.set_write_limit(3);
  WriteExact(failed, "12345678", 8);
  EXPECT_EQ(failed.GetError().Code(), FileErrWrite);
}

}  // namespace
