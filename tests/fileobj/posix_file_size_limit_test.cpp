// The file-size limit. A program of its own: the SIGXFSZ disposition and the library's record of it
// are process-wide, so the first opening for writing must happen here, in a fresh process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

void* Disposition() {
  struct sigaction current;
  sigaction(SIGXFSZ, nullptr, &current);
  return reinterpret_cast<void*>(current.sa_handler);
}

TEST(PosixFileSizeLimit, WriteStopsShortAndTheProcessLives) {
  halvane_test::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  posix_dir dir(scratch.path());
  ASSERT_EQ(Disposition(), reinterpret_cast<void*>(SIG_DFL));
  std::unique_ptr<ri_file> reader(dir.OpenFile(u"missing", true));
  EXPECT_EQ(Disposition(), reinterpret_cast<void*>(SIG_DFL)) << "a read opening changed SIGXFSZ";

  rlimit previous;
  getrlimit(RLIMIT_FSIZE, &previous);
  const rlimit limit = {10, previous.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::unique_ptr<rio_file> file(dir.CreateFileRW(u"limited", false, nullptr));
  ASSERT_TRUE(file);
  EXPECT_EQ(Disposition(), reinterpret_cast<void*>(SIG_IGN));
  uint32_t count = 0;
  file->Write("0123456789abcdefghij", 20, count);
  EXPECT_EQ(count, 10u);
  EXPECT_TRUE(file->good());
  WriteExact(*file, "xyz", 3);
  EXPECT_EQ(file->GetError().Code(), FileErrDiskFull);
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(halvane_test::ReadWholeFile(scratch / "limited"), "0123456789");
}

}  // namespace
