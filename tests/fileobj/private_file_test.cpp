// Private files: created exclusively, never through an existing entry, readable by the owner only.
#include "fileobj/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/minimal_objects.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::ScratchDir;

TEST(PrivateFile, IsNewWritableAndTheOwnersOnly) {
  ScratchDir scratch;
  posix_dir dir(scratch.path());
  std::unique_ptr<rio_file> file(CreatePrivateFile(dir, u"copy"));
  ASSERT_NE(file, nullptr);
  uint32_t written = 0;
  file->Write("hive", 4, written);
  EXPECT_EQ(written, 4u);
  struct stat st;
  ASSERT_EQ(stat((scratch / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kPrivateFileMode);
  EXPECT_EQ(st.st_size, 4);
}

// Neither an existing file nor a planted link (dangling or not) is opened; the link's target is
// left as it was.
TEST(PrivateFile, RefusesEveryExistingEntry) {
  ScratchDir scratch;
  ASSERT_EQ(symlink((scratch / "victim").c_str(), (scratch / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (scratch / "planted").c_str()), 0);
  {
    posix_dir dir(scratch.path());
    std::unique_ptr<rio_file> first(CreatePrivateFile(dir, u"taken"));
    ASSERT_NE(first, nullptr);
  }
  for (const char16_t* name : {u"taken", u"dangling", u"planted"}) {
    posix_dir dir(scratch.path());
    std::unique_ptr<rio_file> file(CreatePrivateFile(dir, name));
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(dir.failed());
  }
  struct stat st;
  EXPECT_NE(lstat((scratch / "victim").c_str(), &st), 0) << "the dangling link was followed";
}

TEST(PrivateFile, OnlyLocalDirectoriesMakeThem) {
  halvane_test::MinimalRioDir host_dir;
  EXPECT_EQ(CreatePrivateFile(host_dir, u"copy"), nullptr);
  EXPECT_EQ(host_dir.GetError().Code(), FileErrNotSupported);
}

}  // namespace
