// posix_file against real files, devices and other processes. posix_dir is the only maker of
// posix_file, so every file here is opened through it.
#include "fileobj/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "fileobj/request_block.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::FlockHolder;
using halvane_test::Quoted;
using halvane_test::ReadWholeFile;
using halvane_test::ScratchDir;
using halvane_test::WriteWholeFile;

// Drives file objects through reads, writes, seeks, locks and control requests, and compares the
// outcome with sources outside the library: stat, filefrag, a flock process and plain stdio reads.
// The fixture gives each test a fresh scratch folder and a directory object on it, which opens the
// files. Operations report failure by storing an error in the file object, so a test looks at
// good() or GetError() after a call. A stored error blocks later work, so it is taken out before a
// step that must succeed. The system's errno sits in the "code" field of the error's cause.
int64_t ErrnoOf(const Common::Error& error) { return error.GetCause().GetNumberField("code"); }

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare message texts, so the texts must be in place before an error is built.
    halvane_test::InstallFileCatalogTexts();
    // An empty path means the folder was not made; going on would turn scratch_ / "f" into "/f",
    // at the root of the file system.
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Opens an existing file of the scratch folder for reading and writing without a lock.
  std::unique_ptr<rio_file> OpenRW(const std::string& name) {
    // The directory hands back a raw pointer that the caller owns, null on failure. The widened
    // name is a temporary that lives until this statement ends.
    return std::unique_ptr<rio_file>(dir_.OpenFileRW(halvane_test::Wide(name).c_str(), true));
  }

  // Must stay declared before dir_, whose initializer reads its path; destruction runs in reverse,
  // so the folder is removed last.
  ScratchDir scratch_;
  posix_dir dir_{scratch_.path()};
};

TEST_F(PosixFileTest, RoundTripsThroughARealFile) {
  std::unique_ptr<rio_file> file(dir_.CreateFileRW(u"data", false, nullptr));
  ASSERT_TRUE(file) << halvane_test::MessageOf(dir_.GetError());
  std::string content;
  // The cast keeps the low byte, and 7 shares no factor with 256, so the pattern runs through all
  // byte values, zero included, before it repeats. 70000 bytes is also more than a 16-bit count
  // can hold.
  for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7);
  WriteExact(*file, content.data(), static_cast<uint32_t>(content.size()));
  ASSERT_TRUE(file->good());
  file->Flush();
  EXPECT_TRUE(file->good());
  // Reads through a separate stdio stream, so it sees what reached the file and not what the
  // object may remember.
  EXPECT_EQ(ReadWholeFile(scratch_ / "data"), content);
  EXPECT_EQ(file->GetSize(), content.size());

  file->Rewind();
  // A relative seek by zero moves nothing and so serves as a query for the position.
  EXPECT_EQ(file->SeekCur(0), 0u);
  std::string back(content.size(), '\0');
  ReadExact(*file, &back[0], static_cast<uint32_t>(back.size()));
  EXPECT_TRUE(file->good());
  EXPECT_EQ(back, content);

  EXPECT_EQ(file->SeekSet(100), 100u);
  uint32_t count = 0;
  file->Write("XY", 2, count);
  EXPECT_EQ(count, 2u);
  // The write ended at 102, so two back is 100. The read that follows shows that reading and
  // writing share one position.
  EXPECT_EQ(file->SeekCur(-2), 100u);
  char two[2];
  file->Read(two, 2, count);
  EXPECT_EQ(std::string(two, 2), "XY");

  // The position is 102 here, so the file is cut to a size below it.
  file->SetSize(10);
  EXPECT_TRUE(file->good());
  EXPECT_EQ(CommandOutput("stat -c %s " + Quoted(scratch_ / "data")), "10\n");
  file->SetSize(1 << 20);
  EXPECT_EQ(CommandOutput("stat -c %s " + Quoted(scratch_ / "data")), "1048576\n");
  EXPECT_EQ(file->SeekEnd(0), 1u << 20);
}

TEST_F(PosixFileTest, ShortReadMeansTheEnd) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "four", "abcd"));
  std::unique_ptr<rio_file> file(OpenRW("four"));
  ASSERT_TRUE(file);
  char buffer[10];
  // Starting from 99 shows that Read sets the count itself, on a short read and at the end alike.
  uint32_t count = 99;
  file->Read(buffer, 10, count);
  EXPECT_EQ(count, 4u);
  EXPECT_TRUE(file->good());
  // All four bytes are consumed, so this read starts at the end. It gives zero bytes and no error;
  // a caller of Read must judge by the count.
  file->Read(buffer, 10, count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(file->good());

  file->Rewind();
  // ReadExact needs all 10 bytes and finds 4, and it is this shortage that becomes the end-of-file
  // error.
  ReadExact(*file, buffer, 10);
  EXPECT_EQ(file->GetError().Code(), FileErrEndOfFile);
  EXPECT_EQ(halvane_test::MessageOf(file->GetError()), "The end of the file has been reached.");
}

TEST_F(PosixFileTest, AHeldErrorStopsEverythingButSeeksUntilTakenOut) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "0123456789"));
  // The write-only opening returns the output interface; the cast below reaches the reading side
  // of the same object.
  std::unique_ptr<ro_file> file(dir_.OpenFileForWrite(u"f", true));
  ASSERT_TRUE(file);
  // A descriptor opened for writing only cannot be read.
  i_file* reader = dynamic_cast<i_file*>(file.get());
  ASSERT_NE(reader, nullptr);
  char buffer[4];
  uint32_t count = 99;
  reader->Read(buffer, 4, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->GetError().Code(), FileErrRead);
  EXPECT_EQ(halvane_test::MessageOf(file->GetError()), "Error occurred while reading the file.");
  EXPECT_EQ(ErrnoOf(file->GetError()), EBADF);

  count = 99;
  file->Write("zz", 2, count);
  EXPECT_EQ(count, 0u);
  // Carried out, this would empty the file; the content check below proves that it was skipped.
  // The code is still that of the failed read, so the calls in between did not replace the first
  // error.
  file->SetSize(0);
  file->LockExclusive(0, 0, false);
  RequestSetFileTimes times;
  file->Control(&times.header);
  EXPECT_EQ(file->GetError().Code(), FileErrRead);
  EXPECT_EQ(ReadWholeFile(scratch_ / "f"), "0123456789");

  // The seek works despite the held error, and its position survives TakeError: the write then
  // lands on bytes 8 and 9.
  EXPECT_EQ(file->SeekSet(8), 8u);
  EXPECT_EQ(TakeError(*file).Code(), FileErrRead);
  file->Write("zz", 2, count);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(file->good());
  EXPECT_EQ(ReadWholeFile(scratch_ / "f"), "01234567zz");
}

TEST_F(PosixFileTest, FailedSeekStoresAnErrorAndAnswersZero) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "0123456789"));
  std::unique_ptr<rio_file> file(OpenRW("f"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->SeekEnd(0), 10u);
  // Zero is also a valid position, so the return value alone cannot tell a failed seek from one to
  // the start.
  EXPECT_EQ(file->SeekSet(-1), 0u);
  EXPECT_EQ(file->GetError().Code(), FileErrSeek);
  EXPECT_EQ(halvane_test::MessageOf(file->GetError()),
            "Error occurred while searching in the file.");
  EXPECT_EQ(ErrnoOf(file->GetError()), EINVAL);
  // The failed seek left the position at 10. The successful seeks from here on do not clear the
  // stored error.
  EXPECT_EQ(file->SeekCur(0), 10u);
  EXPECT_EQ(file->SeekSet(3), 3u);
  EXPECT_EQ(file->GetError().Code(), FileErrSeek);
}

TEST_F(PosixFileTest, FullDeviceGivesAShortWriteWithoutError) {
  // Writes to /dev/full fail with ENOSPC. Write reports that as a count of zero, and WriteExact
  // turns the missing bytes into the disk-full error.
  posix_dir dev("/dev");
  std::unique_ptr<ro_file> full(dev.OpenFileForWrite(u"full", true));
  ASSERT_TRUE(full) << halvane_test::MessageOf(dev.GetError());
  uint32_t count = 99;
  full->Write("12345678", 8, count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(full->good());
  WriteExact(*full, "12345678", 8);
  EXPECT_EQ(full->GetError().Code(), FileErrDiskFull);
  EXPECT_EQ(halvane_test::MessageOf(full->GetError()), "The disk is full.");
}

TEST_F(PosixFileTest, LocksMeetOtherProcesses) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "x"));
  std::unique_ptr<rio_file> file(OpenRW("f"));
  ASSERT_TRUE(file);
  {
    FlockHolder holder(scratch_ / "f", FlockHolder::Kind::kExclusive);
    ASSERT_TRUE(holder.locked());
    // The last argument is false, so the call does not wait and a conflicting lock comes back as
    // an error.
    file->LockExclusive(0, 0, false);
    EXPECT_EQ(file->GetError().Code(), FileErrAccessDenied);
    EXPECT_EQ(halvane_test::MessageOf(file->GetError()), "Access to the file is denied.");
    EXPECT_EQ(ErrnoOf(file->GetError()), EWOULDBLOCK);
    // Without this the held error would stop the next lock request, and its check would only see
    // the old error again.
    Common::DiscardError(TakeError(*file));
    file->LockShared(0, 0, false);
    EXPECT_EQ(file->GetError().Code(), FileErrAccessDenied);
    Common::DiscardError(TakeError(*file));
  }
  {
    FlockHolder holder(scratch_ / "f", FlockHolder::Kind::kShared);
    ASSERT_TRUE(holder.locked());
    file->LockShared(0, 0, false);
    EXPECT_TRUE(file->good());
    // The lock has to go before the next block, whose holder asks for an exclusive one without
    // waiting and would be refused.
    file->Unlock(0, 0);
    EXPECT_TRUE(file->good());
  }
  {
    // A waiting lock is granted once the other process lets go.
    FlockHolder holder(scratch_ / "f", FlockHolder::Kind::kExclusive);
    ASSERT_TRUE(holder.locked());
    // The request may run before or after the release; either way it must end with the lock held.
    // The join keeps the main thread off the object until the waiter is done.
    std::thread waiter([&] { file->LockExclusive(0, 0, true); });
    holder.Release();
    waiter.join();
    EXPECT_TRUE(file->good());
  }
  // The object still holds its exclusive lock from the block above, so even a shared request from
  // another process fails.
  FlockHolder refused(scratch_ / "f", FlockHolder::Kind::kShared);
  EXPECT_FALSE(refused.locked());
  refused.Release();
  file->Unlock(0, 0);
  EXPECT_TRUE(file->good());
  FlockHolder after(scratch_ / "f", FlockHolder::Kind::kExclusive);
  EXPECT_TRUE(after.locked());
}

TEST_F(PosixFileTest, SetFileTimesRequest) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "x"));
  std::unique_ptr<rio_file> file(OpenRW("f"));
  ASSERT_TRUE(file);
  RequestSetFileTimes request;
  // Times count in milliseconds: 1500 shows up as 1.500 seconds. An access time of 0 is set as the
  // epoch itself and does not mean "leave unchanged".
  request.modification_time = 1500;
  request.creation_time = 987654321;
  request.access_time = 0;
  file->Control(&request.header);
  EXPECT_TRUE(file->good());
  EXPECT_EQ(CommandOutput("stat -c '%.3Y %.3X' " + Quoted(scratch_ / "f")), "1.500 0.000\n");
}

TEST_F(PosixFileTest, IoctlRequestReportsTheCallOnly) {
  ASSERT_TRUE(WriteWholeFile(scratch_ / "f", "x"));
  std::unique_ptr<rio_file> file(OpenRW("f"));
  ASSERT_TRUE(file);
  int block_size = 0;
  RequestIoctl request;
  request.request = FIGETBSZ;
  // The argument travels as an integer, here the address that the ioctl fills with the block size.
  request.argument = reinterpret_cast<uintptr_t>(&block_size);
  file->Control(&request.header);
  EXPECT_EQ(request.result, 0);
  EXPECT_EQ(std::to_string(block_size) + "\n",
            CommandOutput("stat -f -c %S " + Quoted(scratch_.path())));

  RequestIoctl bad;
  // A failing ioctl is reported in the request's result and error_number, while the file object
  // stays good. A request of an unknown kind, as below, is stored as an error in the object
  // instead.
  bad.request = 0x7e57;
  file->Control(&bad.header);
  EXPECT_EQ(bad.result, -1);
  EXPECT_EQ(bad.error_number, ENOTTY);
  EXPECT_TRUE(file->good());

  RequestSetTimes unknown;  // a directory's request
  file->Control(&unknown.header);
  EXPECT_EQ(file->GetError().Code(), FileErrNotSupported);
}

TEST_F(PosixFileTest, SectorRequestFollowsTheBlockMap) {
  std::unique_ptr<rio_file> file(dir_.CreateFileRW(u"sparse", true, nullptr));
  ASSERT_TRUE(file);
  const std::string block(65536, 'd');
  WriteExact(*file, block.data(), static_cast<uint32_t>(block.size()));
  file->SetSize(1 << 22);  // a hole after the data
  // File systems may put off choosing disk blocks until data is flushed, and filefrag needs them
  // settled.
  file->Flush();
  ASSERT_TRUE(file->good());

  // filefrag prints the extents in 512-byte units: "0: 0.. 127: 123456.. 123583: ...".
  const std::string extents = CommandOutput("filefrag -b512 -e " + Quoted(scratch_ / "sparse") +
                                            " | awk '$1==\"0:\" {print $2, $4}' | tr -d .:");
  long long logical = -1;
  long long physical = -1;
  if (sscanf(extents.c_str(), "%lld %lld", &logical, &physical) != 2) {
    GTEST_SKIP() << "filefrag gave no extent: " << extents;
  }
  ASSERT_EQ(logical, 0);
  // Byte 2660 lies in sector 5 of the file; the odd 100 bytes must not matter. The data fills
  // sectors 0 to 127, so the answer is the extent's first sector plus 5.
  file->SeekSet(5 * 512 + 100);
  RequestSector request;
  // Nonzero start values show that the request clears the reserved fields.
  request.reserved = 7;
  request.reserved_byte = 7;
  file->Control(&request.header);
  ASSERT_TRUE(file->good()) << halvane_test::MessageOf(file->GetError());
  EXPECT_EQ(request.sector, static_cast<uint32_t>(physical + 5));
  EXPECT_EQ(request.reserved, 0u);
  EXPECT_EQ(request.reserved_byte, 0u);

  // Byte 3145728 falls in the hole between 65536 and 4194304, where no disk block backs the file.
  file->SeekSet(3 << 20);
  file->Control(&request.header);
  EXPECT_EQ(file->GetError().Code(), FileErrNotSupported);
}

// Signals that interrupt a blocked read are retried, not reported.
TEST_F(PosixFileTest, InterruptedReadIsRetried) {
  ASSERT_EQ(mkfifo((scratch_ / "pipe").c_str(), 0600), 0);
  struct sigaction action = {};
  // A handler that does nothing is needed: the default action would end the process, and an
  // ignored signal would not interrupt the read.
  action.sa_handler = [](int) {};
  struct sigaction previous;
  sigaction(SIGUSR1, &action, &previous);  // no SA_RESTART: read fails with EINTR

  std::atomic<bool> reading{false};
  std::string got;
  Common::Error error;
  pthread_t reader_thread = 0;
  std::thread reader([&] {
    reader_thread = pthread_self();
    // Opening a FIFO for reading blocks until a writer opens it, so this call and the open in the
    // main thread release each other.
    std::unique_ptr<ri_file> file(dir_.OpenFile(u"pipe", true));
    if (!file) return;
    // Set after reader_thread is stored, so the main thread sees a valid thread id once it leaves
    // its wait loop.
    reading = true;
    char buffer[5] = {};
    uint32_t count = 0;
    file->Read(buffer, 5, count);
    got.assign(buffer, count);
    error = file->GetError();
  });
  const int writer = open((scratch_ / "pipe").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  while (!reading) std::this_thread::yield();
  // No data is in the pipe yet, so the read stays blocked while the signals arrive over about 20
  // milliseconds.
  for (int i = 0; i < 20; ++i) {
    pthread_kill(reader_thread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(write(writer, "hello", 5), 5);
  close(writer);
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(error.Code(), 0u);
}

}  // namespace
