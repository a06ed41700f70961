// The error operations of file objects and the error texts of the file-object layer.
#include "fileobj/file_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fileobj/file_error.h"
#include "framework/error_format.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/minimal_objects.h"

namespace {

using halvane_test::CodeOnly;
using halvane_test::MessageOf;
using halvane_test::Utf8;

// The message checks read the catalog, so its texts are installed before each test. Repeating this
// is harmless because only empty entries are filled.
class FileObjectErrors : public ::testing::Test {
 protected:
  void SetUp() override { halvane_test::InstallFileCatalogTexts(); }
};

TEST_F(FileObjectErrors, GoodAndFailedFollowTheErrorCode) {
  halvane_test::MinimalFile file;
  EXPECT_TRUE(file.good());
  EXPECT_FALSE(file.failed());
  file.SetError(CodeOnly(FileErrSeek));
  EXPECT_FALSE(file.good());
  EXPECT_TRUE(file.failed());
}

TEST_F(FileObjectErrors, TakeErrorReturnsTheErrorAndClearsIt) {
  halvane_test::MinimalRioDir dir;
  // MinimalRioDir does not support known folders, so this call is a simple way to leave a real
  // error, with a message, in the object.
  dir.OpenKnownDir(KnownDirTemp);
  const Common::Error taken = TakeError(dir);
  EXPECT_EQ(taken.Code(), FileErrNotSupported);
  // This is the message stored in the error, taken from the catalog. The table text for the same
  // code, 0x4000e, is worded differently: "Operation is not supported."
  EXPECT_EQ(MessageOf(taken), "The operation is not supported.");
  EXPECT_TRUE(dir.good());
  // A second take finds nothing left and returns code 0.
  EXPECT_EQ(TakeError(dir).Code(), 0u);
}

TEST_F(FileObjectErrors, AtEndOnlyForEndOfFile) {
  // The argument is the number of entries: with 0 the iterator starts at its end, with 1 it takes
  // one Next() to get there.
  halvane_test::MinimalIterator empty(0);
  EXPECT_TRUE(AtEnd(empty));
  halvane_test::MinimalIterator entry(1);
  EXPECT_FALSE(AtEnd(entry));
  entry.Next();
  EXPECT_TRUE(AtEnd(entry));
  // The read error replaces the end-of-file error. The iterator is still not good, but a loop that
  // stopped here has failed rather than finished, and AtEnd is what tells the two apart.
  entry.SetError(CodeOnly(FileErrRead));
  EXPECT_FALSE(AtEnd(entry));
}

// An empty folder yields an iterator that is already at its end, not null, so callers can keep
// null for a failed Enumerate.
TEST_F(FileObjectErrors, EnumerateOfAnEmptyDirectoryIsAtEndAtOnce) {
  halvane_test::MinimalRioDir dir;
  std::unique_ptr<i_dir::iterator> entries(dir.Enumerate());
  ASSERT_NE(entries, nullptr);
  EXPECT_TRUE(AtEnd(*entries));
}

TEST_F(FileObjectErrors, GetErrorTextPrefersTheErrorsOwnMessage) {
  // The text for this code in the table has no "The" in front, so the result can only have come
  // from the error's own message.
  EXPECT_EQ(
      Utf8(GetErrorText(Common::Error(1, FileErrNotFound, u"The specified file does not exist."))),
      "The specified file does not exist.");
  // An own message is returned even for a code outside the layer's range, for which the table has
  // nothing.
  EXPECT_EQ(Utf8(GetErrorText(Common::Error(1, 0x1d019du, u"own text"))), "own text");
}

// Covers every code from 0x40001 to 0x4001a in order. 0x40018 belongs to the range but has an
// empty text, so an empty result does not by itself mean that a code is foreign to the layer.
TEST_F(FileObjectErrors, GetErrorTextFallsBackToTheTableForFileCodes) {
  const struct {
    uint32_t code;
    const char* text;
  } kTable[] = {
      {0x40001, "Error occurred while reading the file."},
      {0x40002, "End of file has been encountered."},
      {0x40003, "Error occurred while writing to the file."},
      {0x40004, "Disk is full."},
      {0x40005, "Error occurred while searching in the file."},
      {0x40006, "Insufficient memory to complete the operation."},
      {0x40007, "Error occurred while opening the file."},
      {0x40008, "Error occurred while deleting the file."},
      {0x40009, "Error occurred while renaming the file."},
      {0x4000a, "Error occurred while creating the file."},
      {0x4000b, "The drive is not ready."},
      {0x4000c, "The file is read-only."},
      {0x4000d, "The file is corrupted."},
      {0x4000e, "Operation is not supported."},
      {0x4000f, "Canceled."},
      {0x40010, "Device is busy."},
      {0x40011, "Specified file does not exist."},
      {0x40012, "This is not the last volume of the backup archive."},
      {0x40013, "The file or folder already exists."},
      {0x40014, "Access to the file is denied."},
      {0x40015, "Network disconnected."},
      {0x40016, "Network disconnected by timeout."},
      {0x40017, "Failed to lock the file."},
      {0x40018, ""},
      {0x40019, "Failed to back up the file (folder)."},
      {0x4001a, "Failed to restore the file (folder)."},
  };
  // The code is printed in hex on a mismatch, to match the rows above.
  for (const auto& row : kTable) {
    EXPECT_EQ(Utf8(GetErrorText(CodeOnly(row.code))), row.text) << std::hex << row.code;
  }
}

// The layer registers its texts with the error formats: a file error without a message is shown
// with the text of its code.
TEST_F(FileObjectErrors, ErrorFormatsShowTheLayersTextForABareCode) {
  std::unique_ptr<Processor::ErrorFormat> format(Processor::ErrorFormat::Create());
  const auto text_of = [&format](uint32_t code) {
    Processor::String out;
    format->FormatText(out, CodeOnly(code));
    std::string utf8;
    return out.toUTF8String(utf8);
  };
  // The format appends the code in brackets and the tag on a line of its own; 0x7E57 is the tag
  // that CodeOnly puts in every error.
  EXPECT_EQ(text_of(0x40011), "Specified file does not exist. (0x40011)\n    Tag = 0x7E57");
  // With an empty text the space before the bracket remains, so the line starts with it.
  EXPECT_EQ(text_of(0x40018), " (0x40018)\n    Tag = 0x7E57");
}

TEST_F(FileObjectErrors, GetErrorTextIsEmptyOutsideTheLayer) {
  EXPECT_EQ(GetErrorText(Common::Error()), u"");
  // 0x40000 and 0x4001b lie directly below and above the range 0x40001 to 0x4001a, so an
  // off-by-one in either bound shows here.
  EXPECT_EQ(GetErrorText(CodeOnly(0x40000)), u"");
  EXPECT_EQ(GetErrorText(CodeOnly(0x4001b)), u"");
  EXPECT_EQ(GetErrorText(CodeOnly(0x1d019d)), u"");
  // An empty message counts as no message, so the table's text is used.
  EXPECT_EQ(GetErrorText(Common::Error(1, FileErrRead, u"")),
            u"Error occurred while reading the file.");
}

}  // namespace
