// The backup side of the backup and restore streams: the sender interfaces' binary layout, the
// request builders, the copiers, and the exact streams BackupEntry writes for real entries.
#include "fileobj/backup_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/backup_fakes.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::Bytes;
using halvane_test::MemoryBackupStream;
using halvane_test::MemoryBackupWriter;
using halvane_test::MemoryInput;
using halvane_test::MessageOf;
using halvane_test::PutU16;
using halvane_test::PutU32;
using halvane_test::PutU64;
using halvane_test::RecordingCallback;
using halvane_test::ScratchDir;
using halvane_test::ToBytes;
using halvane_test::VirtualSlot;

// A destructor takes two slots (complete object, then deleting).
TEST(BackupInterfaces, VirtualOperationsKeepTheirSlots) {
  // Create at slot 0 shows that no virtual destructor precedes it in this interface. Where the
  // first operation sits at 2, slots 0 and 1 belong to the destructor pair, so moving a destructor
  // or inserting an operation shifts the numbers below.
  EXPECT_EQ(VirtualSlot(&file_backup_raw_data_factory::Create), 0u);
  EXPECT_EQ(VirtualSlot(&file_backup_raw_data_factory::Release), 1u);
  EXPECT_EQ(VirtualSlot(&file_backup_stream::Reserved1), 2u);
  EXPECT_EQ(VirtualSlot(&file_backup_stream::Write), 3u);
  EXPECT_EQ(VirtualSlot(&file_backup_writer::CreateStream), 0u);
  EXPECT_EQ(VirtualSlot(&file_restore_source::Reserved1), 2u);
  EXPECT_EQ(VirtualSlot(&file_restore_source::NextStream), 3u);
  EXPECT_EQ(VirtualSlot(&file_backup_callback::Progress), 2u);
  EXPECT_EQ(VirtualSlot(&file_backup_callback::IsCanceled), 3u);
  EXPECT_EQ(VirtualSlot(&file_backup_callback::Ask), 4u);
}

// The blocks are built over the raw bytes, so the bytes themselves are what is compared.
template <typename Request>
Bytes BytesOf(const Request& request) {
  // The copy spans the whole object, padding included, so a gap that a builder left unset shows up
  // in the comparison as well.
  Bytes out(sizeof(Request));
  std::memcpy(out.data(), &request, sizeof(Request));
  return out;
}

TEST(RequestBuilders, WriteTheTagAndZeroTheRest) {
  RequestSetFileTimes file_times;
  // The 0xAB fill comes first so that a byte the builder skips keeps that value and differs from
  // the expected zero. Starting from zeroed memory would hide such a byte.
  std::memset(static_cast<void*>(&file_times), 0xAB, sizeof(file_times));
  InitSetFileTimeRequest(file_times);
  Bytes expected(sizeof(file_times), 0);
  std::memcpy(expected.data(), "SFTM", 4);
  EXPECT_EQ(BytesOf(file_times), expected);

  RequestSetTimes times;
  std::memset(static_cast<void*>(&times), 0xAB, sizeof(times));
  InitSetTimeRequest(times);
  // assign replaces the contents as well as the size, so the tag of the previous block does not
  // linger in the expected bytes.
  expected.assign(sizeof(times), 0);
  std::memcpy(expected.data(), "STME", 4);
  EXPECT_EQ(BytesOf(times), expected);

  RequestDevicePath device;
  std::memset(static_cast<void*>(&device), 0xAB, sizeof(device));
  InitDevicePathRequest(device);
  expected.assign(sizeof(device), 0);
  std::memcpy(expected.data(), "GSYP", 4);
  EXPECT_EQ(BytesOf(device), expected);
}

TEST(RequestBuilders, TagSettersLeaveTheFields) {
  RequestSetFileTimes file_times;
  // Unlike the Init builders, the tag setters may write only the tag. Each block therefore gets a
  // zero tag and a marker value in one other field, and the marker must survive the call.
  file_times.header.tag = 0;
  file_times.modification_time = 77;
  SetFileTimesTag(file_times);
  // The characters S, F, T, M are the bytes 53 46 54 4D in memory, which read as a little-endian
  // 32-bit number give 0x4D544653. The two other tags follow the same rule.
  EXPECT_EQ(file_times.header.tag, 0x4D544653u);
  EXPECT_EQ(file_times.modification_time, 77);

  RequestSetTimes times;
  times.header.tag = 0;
  times.access_time = 5;
  SetSetTimeTag(times);
  EXPECT_EQ(times.header.tag, 0x454D5453u);
  EXPECT_EQ(times.access_time, 5);

  RequestDevicePath device;
  device.header.tag = 0;
  device.device_minor = 9;
  SetDevicePathTag(device);
  EXPECT_EQ(device.header.tag, 0x50595347u);
  EXPECT_EQ(device.device_minor, 9u);
}

TEST(NewRawData, CopiesToThePayloadAndRefusesABlockWithoutRoom) {
  halvane_test::MemoryBlockFactory factory;
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  std::unique_ptr<file_backup_raw_data_factory::raw_data> block =
      NewRawData(factory, bytes, sizeof(bytes));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->length, 5u);
  // The payload starts at buffer + offset and not at buffer itself, so readers of a block have to
  // add the offset.
  EXPECT_EQ(Bytes(block->buffer + block->offset, block->buffer + block->offset + 5),
            Bytes(bytes, bytes + 5));
  EXPECT_EQ(block->buffer[0], 0xEE) << "nothing before the payload is touched";

  // When the factory cannot create a block, NewRawData answers null, which its callers have to
  // check before they use the result.
  factory.set_fail_create(true);
  EXPECT_FALSE(NewRawData(factory, bytes, sizeof(bytes)));

  // A factory that hands out less room than asked for gets its block back.
  class SmallFactory final : public file_backup_raw_data_factory {
   public:
    // One byte less than requested is the smallest shortfall, so a check that is off by one would
    // let this block through.
    raw_data* Create(uint32_t size) override {
      return new halvane_test::MemoryBlockFactory::Block(size - 1);
    }
    // The block arrives by value in a unique_ptr and is freed when the parameter goes out of
    // scope. The counter is what remains to show that it came back.
    void Release(std::unique_ptr<raw_data>) override { ++released; }
    int released = 0;
  } small;
  EXPECT_FALSE(NewRawData(small, bytes, sizeof(bytes)));
  EXPECT_EQ(small.released, 1);
}

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override { halvane_test::InstallFileCatalogTexts(); }

  static Bytes Pattern(size_t size) {
    Bytes out(size);
    // Because 13 is odd, i * 13 + 1 modulo 256 takes each byte value once in every 256 positions
    // (1, 14, 27 and so on), so a dropped or doubled byte shifts the pattern and breaks the
    // comparison.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 13 + 1);
    return out;
  }
};

TEST_F(CopyTest, FileToStreamInBlocksWithRunningTotals) {
  const Bytes content = Pattern(40000);
  MemoryInput source(content);
  MemoryBackupWriter writer;
  RecordingCallback callback;
  RequestBackup request;
  request.writer = &writer;
  request.callback = &callback;
  {
    // The stream lives only in this inner block. Its factory is reached through it, so the counts
    // are read before the closing brace, and the writer's record is examined after the stream is
    // gone.
    std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamData));
    const Common::Error error = CopyFileToStream(&source, stream.get(), request);
    EXPECT_EQ(error.Code(), 0u) << MessageOf(error);
    auto& factory = static_cast<MemoryBackupStream&>(*stream).factory();
    // 40000 bytes are 16384 + 16384 + 7232, which takes three blocks. A fourth is created for the
    // read that finds the end; it carries no data, so it is released instead of written.
    EXPECT_EQ(factory.created(), 4);
    EXPECT_EQ(factory.released(), 1) << "the block of the final empty read goes back";
  }
  ASSERT_EQ(writer.streams().size(), 1u);
  EXPECT_EQ(writer.streams()[0].bytes, content);
  EXPECT_EQ(writer.streams()[0].blocks, (std::vector<uint32_t>{16384, 16384, 7232}));
  // CopyFileToStream reports running totals, so the last value equals the size of the content.
  // CopyStreamData, tested further down, reports the size of each piece instead.
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{16384, 32768, 40000}));
}

TEST_F(CopyTest, FileToStreamStopsAtTheFirstError) {
  MemoryBackupWriter writer;
  RequestBackup request;
  request.writer = &writer;

  MemoryInput failing(Pattern(40000));
  // The first block of 16384 bytes passes and the second read fails. The block created for that
  // read must go back to the factory, which is the single release expected below.
  failing.set_fail_at(16384);
  {
    std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamData));
    const Common::Error error = CopyFileToStream(&failing, stream.get(), request);
    EXPECT_EQ(error.Code(), FileErrRead);
    EXPECT_TRUE(failing.good()) << "the source's error is taken out of it";
    EXPECT_EQ(static_cast<MemoryBackupStream&>(*stream).factory().released(), 1);
  }
  EXPECT_EQ(writer.streams()[0].bytes.size(), 16384u);

  MemoryInput source(Pattern(40000));
  writer.set_fail_after_blocks(1 + 1);  // one block above, one more here
  std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamData));
  const Common::Error error = CopyFileToStream(&source, stream.get(), request);
  EXPECT_EQ(error.Code(), FileErrDiskFull);
  EXPECT_TRUE(stream->good()) << "the stream's error is taken out of it";
}

TEST_F(CopyTest, CancelStopsBeforeTheNextBlock) {
  // Polled before each block and after each read: the fourth poll is after the second read.
  for (int polls : {0, 1, 3}) {
    MemoryInput source(Pattern(40000));
    MemoryBackupWriter writer;
    RecordingCallback callback;
    // With 0 the copy stops before it reads. With 1 the first block has been read but is dropped
    // unwritten. With 3 the first block is stored and the second one is dropped after its read,
    // which leaves 16384 bytes.
    callback.cancel_after = polls;
    RequestBackup request;
    request.writer = &writer;
    request.callback = &callback;
    {
      std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamData));
      const Common::Error error = CopyFileToStream(&source, stream.get(), request);
      EXPECT_EQ(error.Code(), FileErrCanceled) << polls;
      EXPECT_EQ(MessageOf(error), "Canceled.");
    }
    EXPECT_EQ(writer.streams()[0].bytes.size(), polls == 3 ? 16384u : 0u) << polls;
  }
}

TEST_F(CopyTest, StreamDataHonoursTheLimitAndReportsEachBlock) {
  const Bytes content = Pattern(40000);
  // The limits cover nothing at all, less than a block, exactly one block, a block and a remainder
  // (20000 is 16384 + 3616), and no limit, where the 40000 bytes of the content decide.
  for (uint64_t limit :
       {uint64_t{0}, uint64_t{1}, uint64_t{16384}, uint64_t{20000}, kCopyNoLimit}) {
    MemoryInput input(content);
    auto stored = std::make_shared<Bytes>();
    // The output writes into the vector that stored shares with it, so the test can look at the
    // bytes directly. The second argument is the room the file has.
    halvane_test::MemoryFile output(stored, 1 << 20);
    RecordingCallback callback;
    const Common::Error error = CopyStreamData(&input, &output, limit, &callback);
    ASSERT_EQ(error.Code(), 0u) << limit;
    const size_t expected = static_cast<size_t>(std::min<uint64_t>(limit, content.size()));
    EXPECT_EQ(*stored, Bytes(content.begin(), content.begin() + expected)) << limit;
    uint64_t sum = 0;
    // Each report is the size of one piece, so the pieces have to add up to what was copied. For a
    // limit of 0 the sum is 0.
    for (uint64_t piece : callback.progress) {
      EXPECT_LE(piece, 16384u);
      sum += piece;
    }
    EXPECT_EQ(sum, expected);
    EXPECT_EQ(input.position(), expected) << "nothing is read beyond the limit";
  }
}

TEST_F(CopyTest, StreamDataWithoutCallbackAndWithErrors) {
  MemoryInput input(Pattern(100));
  auto stored = std::make_shared<Bytes>();
  halvane_test::MemoryFile output(stored, 1 << 20);
  EXPECT_EQ(CopyStreamData(&input, &output, kCopyNoLimit, nullptr).Code(), 0u);
  EXPECT_EQ(stored->size(), 100u);

  MemoryInput failing(Pattern(100));
  failing.set_fail_at(0);
  EXPECT_EQ(CopyStreamData(&failing, &output, kCopyNoLimit, nullptr).Code(), FileErrRead);
  EXPECT_TRUE(failing.good());

  MemoryInput more(Pattern(100));
  // Room for 50 of the 100 bytes makes the write fail. The error is returned and taken out of the
  // output, just as a read error is taken out of the input.
  halvane_test::MemoryFile small(std::make_shared<Bytes>(), 50);
  EXPECT_EQ(CopyStreamData(&more, &small, kCopyNoLimit, nullptr).Code(), FileErrDiskFull);
  EXPECT_TRUE(small.good());

  MemoryInput canceled(Pattern(100));
  RecordingCallback callback;
  callback.cancel_after = 1;  // after the read
  halvane_test::MemoryFile untouched(stored, 1 << 20);
  // The vector still holds bytes from the copies above and is shared with the new output. It is
  // emptied here so that staying empty proves the canceled copy wrote nothing.
  stored->clear();
  EXPECT_EQ(CopyStreamData(&canceled, &untouched, kCopyNoLimit, &callback).Code(), FileErrCanceled);
  EXPECT_TRUE(stored->empty());
}

// BackupEntry over real entries of a scratch folder.
class BackupEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Sets the modification and access time to `ms` milliseconds after the epoch.
  void SetTimes(const std::string& name, int64_t ms) {
    // For example, 1234567890123 splits into 1234567890 seconds and 123 milliseconds, and the
    // latter become 123000 microseconds.
    const timeval time{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    const timeval times[2] = {time, time};
    // lutimes changes a symbolic link itself. utimes would follow it and fail for the link test,
    // whose target does not exist.
    ASSERT_EQ(lutimes((scratch_ / name).c_str(), times), 0);
  }

  Common::Error Backup(const char16_t* name, uint32_t flags, MemoryBackupWriter& writer) {
    RequestBackup request;
    request.writer = &writer;
    request.flags = flags;
    request.name = name;
    return BackupEntry(&dir_, name, request);
  }

  static Bytes U32(uint32_t v) {
    Bytes out;
    PutU32(out, v);
    return out;
  }

  // The folder must be declared before the directory object: members are initialized in
  // declaration order, and dir_ takes its path from scratch_.
  ScratchDir scratch_;
  posix_dir dir_{scratch_.path()};
};

TEST_F(BackupEntryTest, RegularFileStreamsExactly) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "f", "hello"));
  ASSERT_EQ(chmod((scratch_ / "f").c_str(), 0640), 0);
  SetTimes("f", 1234567890123);
  MemoryBackupWriter writer;
  const Common::Error error = Backup(u"f", 0, writer);
  ASSERT_EQ(error.Code(), 0u) << MessageOf(error);
  // The order is part of the format: 1 holds the attribute word, 4 the content, 5 the times and 6
  // the POSIX record, as the comparisons below spell out.
  ASSERT_EQ(writer.types(), (std::vector<uint32_t>{1, 4, 5, 6}));
  EXPECT_EQ(writer.open(), 0) << "every stream is closed";

  EXPECT_EQ(writer.streams()[0].bytes, U32(0));
  EXPECT_EQ(writer.streams()[1].bytes, ToBytes("hello"));
  Bytes times;
  PutU64(times, 1234567890123);
  // The second value stays 0 although SetTimes gave the file an access time too, so a reader
  // cannot take the access time from it.
  PutU64(times, 0);
  EXPECT_EQ(writer.streams()[2].bytes, times);
  Bytes posix;
  // The record is five 32-bit words: its own size of 20 bytes, the kind of entry (0 for a regular
  // file), owner, group and mode. The mode is complete, with the file type bits 0100000 in front
  // of 0640.
  PutU32(posix, 20);
  PutU32(posix, 0);
  PutU32(posix, getuid());
  PutU32(posix, getgid());
  PutU32(posix, 0100640);
  EXPECT_EQ(writer.streams()[3].bytes, posix);
}

TEST_F(BackupEntryTest, SymlinkRecordCarriesItsTargetExactly) {
  ASSERT_EQ(symlink("../tgt", (scratch_ / "l").c_str()), 0);
  SetTimes("l", 5000);
  MemoryBackupWriter writer;
  ASSERT_EQ(Backup(u"l", 0, writer).Code(), 0u);
  ASSERT_EQ(writer.types(), (std::vector<uint32_t>{1, 5, 6})) << "no content for a link";
  struct stat st;
  ASSERT_EQ(lstat((scratch_ / "l").c_str(), &st), 0);
  Bytes posix;
  // After the five words come a 16-bit length, the six UTF-16 units of the target and a
  // terminating zero unit, so the size is 20 + 8 * 2 = 36 bytes. The length field counts 6,
  // without the terminator.
  PutU32(posix, 20 + (6 + 2) * 2);
  PutU32(posix, 5);
  PutU32(posix, st.st_uid);
  PutU32(posix, st.st_gid);
  // The mode comes from lstat because the permission bits of a link differ between systems; a
  // literal would tie the test to one of them.
  PutU32(posix, st.st_mode);
  PutU16(posix, 6);
  for (char c : std::string("../tgt")) PutU16(posix, static_cast<uint16_t>(c));
  PutU16(posix, 0);
  EXPECT_EQ(writer.streams()[2].bytes, posix);
}

TEST_F(BackupEntryTest, FifoRecordAndTheDirectoryItself) {
  ASSERT_EQ(mkfifo((scratch_ / "p").c_str(), 0600), 0);
  MemoryBackupWriter fifo;
  ASSERT_EQ(Backup(u"p", 0, fifo).Code(), 0u);
  // An ordinary open of a FIFO for reading blocks until a writer appears, so a backup that tried
  // to fetch content here would hang.
  ASSERT_EQ(fifo.types(), (std::vector<uint32_t>{1, 5, 6})) << "a FIFO is never opened";
  EXPECT_EQ(fifo.streams()[2].bytes.size(), 20u);
  // Byte 4 is the low byte of the kind word that follows the size: 3 for a FIFO, and 128 for the
  // directory below.
  EXPECT_EQ(fifo.streams()[2].bytes[4], 3);

  // A directory has attribute 0x10 and so no times stream.
  MemoryBackupWriter self;
  RequestBackup request;
  request.writer = &self;
  // A null name selects the directory itself instead of an entry in it.
  ASSERT_EQ(BackupEntry(&dir_, nullptr, request).Code(), 0u);
  ASSERT_EQ(self.types(), (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(self.streams()[0].bytes, U32(0x10));
  EXPECT_EQ(self.streams()[1].bytes[4], 128);
}

TEST_F(BackupEntryTest, SkipFlagsChooseTheStreams) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "f", "x"));
  SetTimes("f", 1000);
  const struct {
    uint32_t flags;
    std::vector<uint32_t> types;
  } kCases[] = {
      {0, {1, 4, 5, 6}},
      {BackupFlagSkipMetadata, {4}},
      {BackupFlagSkipData, {1, 5, 6}},
      {BackupFlagSkipData | BackupFlagSkipMetadata, {}},
  };
  for (const auto& c : kCases) {
    MemoryBackupWriter writer;
    // Leaving out both metadata and data is still a success; the writer is then asked for no
    // stream at all.
    ASSERT_EQ(Backup(u"f", c.flags, writer).Code(), 0u) << c.flags;
    EXPECT_EQ(writer.types(), c.types) << c.flags;
  }
}

TEST_F(BackupEntryTest, Failures) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "f", "x"));

  MemoryBackupWriter writer;
  // A missing entry is noticed before the first stream is requested, so the writer is left without
  // a half-begun record.
  EXPECT_EQ(Backup(u"missing", 0, writer).Code(), FileErrNotFound);
  EXPECT_TRUE(writer.streams().empty());

  RequestBackup no_writer;
  const Common::Error error = BackupEntry(&dir_, u"f", no_writer);
  EXPECT_EQ(error.Code(), FileErrWrite);
  EXPECT_EQ(MessageOf(error), "Error occurred while writing the file.");

  // The writer refuses the times stream: the backup ends there with the writer's error.
  MemoryBackupWriter refusing;
  refusing.set_refused_type(BackupStreamTimes);
  EXPECT_EQ(Backup(u"f", 0, refusing).Code(), FileErrWrite);
  // Attributes and content were already written when the times stream was refused, and the POSIX
  // record is no longer attempted. What was written before a failure stays with the writer.
  EXPECT_EQ(refusing.types(), (std::vector<uint32_t>{1, 4}));
  EXPECT_TRUE(refusing.good());

  // A failing stream ends the backup with the stream's error.
  MemoryBackupWriter failing;
  // The attribute word uses up the one permitted block. The content stream can still be created,
  // but its first write fails, which is why type 4 is listed.
  failing.set_fail_after_blocks(1);
  EXPECT_EQ(Backup(u"f", 0, failing).Code(), FileErrDiskFull);
  EXPECT_EQ(failing.types(), (std::vector<uint32_t>{1, 4}));

  // Without read permission the content cannot be opened: the directory's error.
  if (geteuid() != 0) {
    // The superuser may read a file whatever its permission bits say, so this case runs only for
    // other users.
    ASSERT_EQ(chmod((scratch_ / "f").c_str(), 0), 0);
    MemoryBackupWriter denied;
    EXPECT_EQ(Backup(u"f", 0, denied).Code(), FileErrAccessDenied);
    // Not even the attribute stream exists, which shows that the content is opened before the
    // first stream is created.
    EXPECT_TRUE(denied.streams().empty());
  }
}

}  // namespace
