// The restore side of the backup and restore streams, over a directory in memory: the order in
// which entries are created and metadata applied, the errors of the restorer, malformed records,
// and Windows backup streams with sparse blocks.
#include "fileobj/restore_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "tests/fileobj/backup_fakes.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::Bytes;
using halvane_test::MemoryDir;
using halvane_test::MemoryEntry;
using halvane_test::MemoryFile;
using halvane_test::MemoryInput;
using halvane_test::MemorySource;
using halvane_test::MessageOf;
using halvane_test::PutU16;
using halvane_test::PutU32;
using halvane_test::PutU64;
using halvane_test::RecordingCallback;
using halvane_test::ToBytes;
using RestoreHelpers::CommonRestoreChunkProcessor;
using RestoreHelpers::RestoreChunkProcessor;

// The body of a type 1 stream, which holds one attribute word.
Bytes U32(uint32_t v) {
  Bytes out;
  PutU32(out, v);
  return out;
}

// The body of a type 5 stream, 16 bytes long: the modification time comes first, then the creation
// time.
Bytes Times(uint64_t first, uint64_t second) {
  Bytes out;
  PutU64(out, first);
  PutU64(out, second);
  return out;
}

// A POSIX record head of `size` with the given fields, followed by `rest`.
Bytes Posix(uint32_t size, uint32_t type, uint32_t mode, const Bytes& rest = {}) {
  // The size goes in exactly as passed and isn't checked against `rest`, so a test can build a
  // record that lies about its length. An honest size is 20 for the five 32-bit words of the head
  // plus the length of `rest`.
  Bytes out;
  PutU32(out, size);
  PutU32(out, type);
  PutU32(out, 1000);
  PutU32(out, 2000);
  PutU32(out, mode);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The tail of a link record: a count of UTF-16 units without the terminator, the units, then a NUL
// unit. For "../t" that is 2 + 8 + 2 = 12 bytes, which makes a whole record of 32.
Bytes LinkRest(const std::u16string& target) {
  Bytes rest;
  PutU16(rest, static_cast<uint16_t>(target.size()));
  for (char16_t c : target) PutU16(rest, c);
  PutU16(rest, 0);
  return rest;
}

// Runs restores of one entry against a directory in memory. The directory lives as long as the
// test while each Restore call gets a new processor, so a second call meets whatever the first one
// left behind.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { halvane_test::InstallFileCatalogTexts(); }

  // Restores the entry "e" from `source` and destroys the processor, as a request does.
  Common::Error Restore(MemorySource& source, uint32_t flags = 0,
                        file_backup_callback* callback = nullptr) {
    RequestRestore request;
    request.source = &source;
    request.callback = callback;
    request.flags = flags;
    request.name = u"e";
    CommonRestoreChunkProcessor processor(&dir_, u"e");
    return processor.Restore(request);
  }

  // Null when the directory holds no such entry, which is how the tests recognize a removed one.
  const MemoryEntry* Entry() { return dir_.Entry(u"e"); }

  MemoryDir dir_;
};

// Callers reach these operations by their position in the virtual table. Adding, removing or
// reordering virtual functions ahead of them would shift the numbers and send callers built for
// the old layout to the wrong function.
TEST(RestoreInterfaces, ProcessorOperationsKeepTheirSlots) {
  EXPECT_EQ(halvane_test::VirtualSlot(&RestoreChunkProcessor::ProcessChunk), 2u);
  EXPECT_EQ(halvane_test::VirtualSlot(&RestoreChunkProcessor::Restore), 3u);
}

// With no stream to say what the entry is, the restore still succeeds and falls back to a regular
// file.
TEST_F(RestoreTest, NoStreamGivesAnEmptyRegularFile) {
  MemorySource source;
  ASSERT_EQ(Restore(source).Code(), 0u);
  ASSERT_NE(Entry(), nullptr);
  EXPECT_EQ(Entry()->kind, EntryTypeRegular);
  EXPECT_TRUE(Entry()->content->empty());
}

// The attribute word arrives as the second stream, yet it is applied near the end with owner and
// mode. Metadata is therefore held back until the streams have been read.
TEST_F(RestoreTest, RegularFileGetsContentThenAttributesTimesOwnerAndMode) {
  MemorySource source({{4, ToBytes("content")},
                       {1, U32(0x20)},
                       {5, Times(7000, 3000)},
                       {6, Posix(20, 0, 0100600)}});
  ASSERT_EQ(Restore(source).Code(), 0u);
  ASSERT_NE(Entry(), nullptr);
  EXPECT_EQ(*Entry()->content, ToBytes("content"));
  EXPECT_EQ(Entry()->attributes, 0x20u);
  EXPECT_EQ(Entry()->uid, 1000u);
  EXPECT_EQ(Entry()->gid, 2000u);
  EXPECT_EQ(Entry()->mode, 0100600u);
  // The open file takes the times; its access time is the modification time.
  const halvane_test::FileTimes& times = *Entry()->file_times;
  ASSERT_TRUE(times.set);
  EXPECT_EQ(times.request.modification_time, 7000);
  EXPECT_EQ(times.request.creation_time, 3000);
  EXPECT_EQ(times.request.access_time, 7000);
  EXPECT_EQ(times.flushes, 1) << "the content is flushed";
  // Owner before mode, after everything else.
  const std::vector<std::string>& calls = dir_.calls();
  // Guards the indexes below: they subtract from an unsigned size, which would wrap around on a
  // short list.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "CreateFileForWrite");
  EXPECT_EQ(calls[calls.size() - 3], "SetAttributes");
  EXPECT_EQ(calls[calls.size() - 2], "Chown");
  // On POSIX systems a change of owner can clear the set-user-ID and set-group-ID bits, so the
  // mode has to be applied last to survive.
  EXPECT_EQ(calls[calls.size() - 1], "Chmod");
}

// A modification time of 0 counts as not given. With the pair (0, 4500) both the modification and
// the access time become 4500.
TEST_F(RestoreTest, ZeroModificationTimeTakesTheCreationTime) {
  MemoryDir fifo_dir;
  RequestRestore request;
  MemorySource fifo({{6, Posix(20, 3, 010644)}, {5, Times(0, 4500)}});
  request.source = &fifo;
  {
    // The request carries no name here; the entry is made under the name given to the constructor.
    CommonRestoreChunkProcessor processor(&fifo_dir, u"p");
    ASSERT_EQ(processor.Restore(request).Code(), 0u);
  }
  const MemoryEntry* p = fifo_dir.Entry(u"p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, EntryTypeFifo);
  ASSERT_TRUE(p->has_times) << "a node gets its times through the directory";
  EXPECT_EQ(p->mtime, 4500);
  EXPECT_EQ(p->atime, 4500);
}

// The times stream comes first here, so dropping it must also leave the content stream behind it
// intact. The two checks cover both routes by which times can be set: through the open file and
// through the directory.
TEST_F(RestoreTest, SkipTimesDropsTheTimesStreamUnread) {
  MemorySource source({{5, Times(9000, 9000)}, {4, ToBytes("x")}});
  ASSERT_EQ(Restore(source, RestoreFlagSkipTimes).Code(), 0u);
  EXPECT_FALSE(Entry()->file_times->set);
  EXPECT_FALSE(dir_.Called("Control"));
}

// Two streams each identify the entry as a directory, the attribute word 0x10 and the POSIX record
// of type 128. The second must recognize what the first has established instead of calling MakeDir
// again.
TEST_F(RestoreTest, DirectoryIsCreatedOnceAndNeverRemoved) {
  MemorySource twice({{1, U32(0x10)}, {6, Posix(20, 128, 040755)}});
  ASSERT_EQ(Restore(twice).Code(), 0u);
  EXPECT_EQ(Entry()->kind, EntryTypeDirectory);
  EXPECT_EQ(std::count(dir_.calls().begin(), dir_.calls().end(), "MakeDir"), 1);

  // An existing directory is tolerated; a regular-file record after it is a conflict that removes
  // nothing.
  MemorySource conflict({{1, U32(0x10)}, {6, Posix(20, 0, 0100644)}});
  const Common::Error error = Restore(conflict);
  EXPECT_EQ(error.Code(), FileErrCorrupt);
  EXPECT_EQ(MessageOf(error), "The file is corrupted.");
  ASSERT_NE(Entry(), nullptr);
  EXPECT_EQ(Entry()->kind, EntryTypeDirectory);
  EXPECT_FALSE(dir_.Called("Unlink"));
}

// The record type becomes the kind of the entry. Types 1 and 2 carry two more 32-bit words, major
// then minor (28 bytes in all), type 5 carries a link target, and types 3 and 4 end with the head.
TEST_F(RestoreTest, NodesAndLinksFromTheirRecords) {
  Bytes device;
  PutU32(device, 8);
  PutU32(device, 17);
  const struct {
    uint32_t type;
    Bytes rest;
  } kCases[] = {{1, device}, {2, device}, {3, {}}, {4, {}}, {5, LinkRest(u"../t")}};
  for (const auto& c : kCases) {
    MemoryDir dir;
    MemorySource source(
        {{6, Posix(20 + static_cast<uint32_t>(c.rest.size()), c.type, 0644, c.rest)}});
    RequestRestore request;
    request.source = &source;
    {
      CommonRestoreChunkProcessor processor(&dir, u"n");
      ASSERT_EQ(processor.Restore(request).Code(), 0u) << c.type;
    }
    const MemoryEntry* n = dir.Entry(u"n");
    ASSERT_NE(n, nullptr) << c.type;
    EXPECT_EQ(n->kind, c.type);
    if (c.type <= 2) {
      EXPECT_EQ(n->major, 8u);
      EXPECT_EQ(n->minor, 17u);
    }
    if (c.type == 5) {
      EXPECT_EQ(n->target, u"../t");
    }
  }
}

// Records that lie about their size or content are refused before anything is made from them.
TEST_F(RestoreTest, MalformedPosixRecordsAreCorrupt) {
  // The full tail for "abc" has 2 + 6 + 2 = 10 bytes. Dropping two removes the terminator, so the
  // count of 3 units promises more than the 8 bytes that remain.
  Bytes long_link = LinkRest(u"abc");
  long_link.pop_back();
  long_link.pop_back();
  Bytes no_terminator = LinkRest(u"abc");
  // Index 8 of 10 is the low byte of the final unit; the length stays right and just the
  // terminator is wrong.
  no_terminator[no_terminator.size() - 2] = 'x';
  const Bytes inner_nul{2, 0, 'a', 0, 0, 0, 0, 0};  // two units, the second a NUL, then the NUL
  // Each case breaks one rule: a device needs 8 bytes of tail, a link needs its count, units and
  // terminator, and the stated size must be covered by the stream. The record stating 40 bytes has
  // 30. The size 0xFFFFFFF0 lies so close to the 32-bit limit that adding to it could wrap, and it
  // must not be taken as an amount to read.
  const struct {
    const char* what;
    Bytes record;
  } kCases[] = {
      {"device without rest", Posix(20, 1, 0)},
      {"device rest too short", Posix(24, 2, 0, Bytes{1, 0, 0, 0})},
      {"link without rest", Posix(20, 5, 0)},
      {"link cut inside its target", Posix(20 + 8, 5, 0, long_link)},
      {"link without terminator", Posix(20 + 10, 5, 0, no_terminator)},
      {"link with a NUL inside", Posix(20 + 8, 5, 0, inner_nul)},
      {"size beyond the stream", Posix(40, 0, 0, Bytes(10, 0))},
      {"size beyond any record", Posix(0xFFFFFFF0u, 0, 0)},
      {"head cut short", Bytes{20, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    MemoryDir dir;
    MemorySource source({{6, c.record}});
    RequestRestore request;
    request.source = &source;
    {
      CommonRestoreChunkProcessor processor(&dir, u"n");
      EXPECT_EQ(processor.Restore(request).Code(), FileErrCorrupt) << c.what;
    }
    // Not even the empty regular file that a restore without streams would make may appear.
    EXPECT_TRUE(dir.entries().empty()) << c.what;
  }
}

// Type 1 needs 4 bytes and type 5 needs 16, so 3 bytes end too early for both. The code differs
// from that of a cut POSIX record, which counts as corrupt.
TEST_F(RestoreTest, ShortFixedStreamsGiveEndOfFile) {
  for (uint8_t type : {1, 5}) {
    MemoryDir dir;
    MemorySource source({{type, Bytes{1, 2, 3}}});
    RequestRestore request;
    request.source = &source;
    CommonRestoreChunkProcessor processor(&dir, u"n");
    // The conversion to int makes a failure print the number; a uint8_t would be written as a
    // character.
    EXPECT_EQ(processor.Restore(request).Code(), FileErrEndOfFile) << int{type};
  }
}

// The bodies of skipped streams must not leak into the content. Type 3 passes here because the
// type 4 stream before it has already created the entry.
TEST_F(RestoreTest, UnknownStreamsAreSkipped) {
  MemorySource source({{0, ToBytes("zero")},
                       {7, ToBytes("xattrs")},
                       {200, ToBytes("?")},
                       {4, ToBytes("data")},
                       {3, ToBytes("three")}});
  ASSERT_EQ(Restore(source).Code(), 0u);
  EXPECT_EQ(*Entry()->content, ToBytes("data"));

  // Type 3 needs an entry to exist already.
  MemoryDir dir;
  MemorySource first({{3, ToBytes("three")}});
  RequestRestore request;
  request.source = &first;
  CommonRestoreChunkProcessor processor(&dir, u"n");
  const Common::Error error = processor.Restore(request);
  EXPECT_EQ(error.Code(), FileErrNotSupported);
  EXPECT_EQ(MessageOf(error), "The operation is not supported.");
}

// Answer 2 accepts the failure: the restore reports success and the entry stays. Answers 0 and 1
// both return the original error and remove the entry, although its content was already written.
TEST_F(RestoreTest, FailedEntryIsRemovedUnlessTheAnswerKeepsIt) {
  // Chown fails: the callback is asked once, kind 0 with an empty text.
  for (uint32_t answer : {0u, 1u, 2u}) {
    MemoryDir dir;
    dir.FailCall("Chown", FileErrAccessDenied);
    MemorySource source({{4, ToBytes("abc")}, {6, Posix(20, 0, 0100644)}});
    RecordingCallback callback;
    callback.answer = answer;
    RequestRestore request;
    request.source = &source;
    request.callback = &callback;
    Common::Error error;
    {
      // The processor is destroyed before the directory is inspected, so the checks see the final
      // state it leaves behind.
      CommonRestoreChunkProcessor processor(&dir, u"f");
      error = processor.Restore(request);
    }
    ASSERT_EQ(callback.asked.size(), 1u);
    EXPECT_EQ(callback.asked[0].first, 0u);
    EXPECT_EQ(callback.asked[0].second, u"");
    if (answer == 2) {
      EXPECT_EQ(error.Code(), 0u);
      ASSERT_NE(dir.Entry(u"f"), nullptr) << "the accepted entry stays";
      EXPECT_EQ(*dir.Entry(u"f")->content, ToBytes("abc"));
    } else {
      EXPECT_EQ(error.Code(), FileErrAccessDenied) << answer;
      EXPECT_EQ(dir.Entry(u"f"), nullptr) << "the failed entry is removed";
    }
  }

  // Without a callback the answer is 0.
  MemoryDir dir;
  dir.FailCall("Chmod", FileErrAccessDenied);
  // The type 3 record creates a node before Chmod fails, so the empty directory below shows that
  // nodes are removed like files.
  MemorySource source({{6, Posix(20, 3, 010644)}});
  RequestRestore request;
  request.source = &source;
  {
    CommonRestoreChunkProcessor processor(&dir, u"p");
    EXPECT_EQ(processor.Restore(request).Code(), FileErrAccessDenied);
  }
  EXPECT_TRUE(dir.entries().empty());
}

// Whether a failure is tolerated depends on its code: Chmod failing with FileErrNotSupported is
// passed over here, while FileErrAccessDenied from the same call fails a restore.
TEST_F(RestoreTest, ToleratedCodesAndStickyErrors) {
  // A directory that knows neither attribute words nor "STME" nor Chmod still restores a node.
  dir_.set_support_attributes(false);
  dir_.FailCall("Chmod", FileErrNotSupported);
  MemorySource source({{1, U32(0)}, {6, Posix(20, 4, 0140644)}, {5, Times(1, 2)}});
  ASSERT_EQ(Restore(source).Code(), 0u);
  EXPECT_EQ(Entry()->kind, EntryTypeSocket);

  // A failed creation stops the loop and nothing later runs.
  MemoryDir dir;
  dir.FailCall("MakeNode", FileErrCreate);
  MemorySource later({{6, Posix(20, 3, 0644)}, {4, ToBytes("x")}, {5, Times(1, 2)}});
  RequestRestore request;
  request.source = &later;
  {
    CommonRestoreChunkProcessor processor(&dir, u"p");
    EXPECT_EQ(processor.Restore(request).Code(), FileErrCreate);
  }
  // One stream handed out means the loop stopped at the failed creation without asking the source
  // for the next.
  EXPECT_EQ(later.handed_out(), 1u);
  EXPECT_FALSE(dir.Called("Chown"));
  EXPECT_FALSE(dir.Called("Unlink")) << "nothing was created";

  // An output file that refuses "SFTM" fails the restore with its error.
  MemoryDir no_times;
  // Refused times are fatal for a regular file, unlike for the socket above, and the file already
  // created is removed.
  no_times.set_file_times(false);
  MemorySource timed({{4, ToBytes("x")}, {5, Times(1, 2)}});
  request.source = &timed;
  {
    CommonRestoreChunkProcessor processor(&no_times, u"f");
    EXPECT_EQ(processor.Restore(request).Code(), FileErrNotSupported);
  }
  EXPECT_EQ(no_times.Entry(u"f"), nullptr);
}

TEST_F(RestoreTest, CancelStopsBeforeTheNextStreamAndRemovesTheEntry) {
  MemorySource source({{4, ToBytes("abc")}, {5, Times(1, 1)}, {6, Posix(20, 0, 0644)}});
  RecordingCallback callback;
  // Polls: before stream 1, three times in its copy (before and after the read, then before the
  // final empty read), then before stream 2.
  callback.cancel_after = 4;
  const Common::Error error = Restore(source, 0, &callback);
  EXPECT_EQ(error.Code(), FileErrCanceled);
  EXPECT_EQ(MessageOf(error), "Canceled.");
  EXPECT_EQ(source.handed_out(), 1u);
  EXPECT_EQ(Entry(), nullptr);

  // The same inside the content copy.
  MemorySource copying({{4, Bytes(40000, 7)}});
  RecordingCallback early;
  // The third poll cancels: the first comes before the stream, the second before the first read
  // and the third after it.
  early.cancel_after = 2;
  EXPECT_EQ(Restore(copying, 0, &early).Code(), FileErrCanceled);
  EXPECT_EQ(Entry(), nullptr);
}

TEST_F(RestoreTest, RequestWithoutSourceFails) {
  RequestRestore request;
  CommonRestoreChunkProcessor processor(&dir_, u"e");
  EXPECT_EQ(processor.Restore(request).Code(), FileErrRead);
}

// Windows backup streams.

Bytes Win32Header(uint32_t id, uint64_t size, uint32_t name_size = 0) {
  Bytes out;
  PutU32(out, id);
  PutU32(out, 0);
  PutU64(out, size);
  PutU32(out, name_size);
  return out;
}

// A sparse block's size includes the 8-byte offset in front of its data. A block without data
// still has a meaning: its offset sets the length the file must reach.
Bytes SparseBlock(uint64_t offset, const Bytes& data) {
  Bytes out = Win32Header(9, 8 + data.size());
  PutU64(out, offset);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Calls the Windows stream reader directly, without a processor. Successive runs in one test write
// into the same bytes, so a test that needs an empty output clears `content_` first.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override { halvane_test::InstallFileCatalogTexts(); }

  Common::Error Run(const Bytes& stream, file_backup_callback* callback = nullptr) {
    MemoryInput input(stream);
    MemoryFile output(content_, MemoryDir::kFileLimit);
    const Common::Error error = RestoreWin32BackupData(&input, &output, callback);
    EXPECT_TRUE(input.good() && output.good()) << "errors are taken out of the files";
    return error;
  }

  std::shared_ptr<Bytes> content_ = std::make_shared<Bytes>();
};

TEST_F(Win32Test, SparseBlocksLandAtTheirOffsetsAndTheFileReachesItsLength) {
  Bytes data(4096);
  // The values run from 1 to 251 and are never 0, so the zeros counted below are exactly the
  // holes. The period of 251 doesn't divide 4096, which makes shifted data show up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 + 1);
  RecordingCallback callback;
  ASSERT_EQ(Run(Concat({SparseBlock(1048576, data), SparseBlock(2097152, {})}), &callback).Code(),
            0u);
  ASSERT_EQ(content_->size(), 2097152u);
  EXPECT_EQ(Bytes(content_->begin() + 1048576, content_->begin() + 1048576 + 4096), data);
  EXPECT_EQ(std::count(content_->begin(), content_->end(), 0), 2097152 - 4096);
  // Progress counts the data written; neither the holes nor the empty final block adds a report.
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{4096}));
}

// The last stream has the data id 1 but also a 2-byte name, so it is skipped as well. Were the
// name ignored, "12345" would reach the output.
TEST_F(Win32Test, DataStreamsAndSkippedStreams) {
  // A named stream (id 4 with a 6-byte name) is read over; the data stream is written from 0.
  const Bytes stream =
      Concat({Win32Header(4, 3, 6), ToBytes(":a$DAT"), ToBytes("xyz"), Win32Header(1, 5),
              ToBytes("hello"), Win32Header(1, 5, 2), ToBytes("nm12345")});
  ASSERT_EQ(Run(stream).Code(), 0u);
  EXPECT_EQ(*content_, ToBytes("hello"));
}

TEST_F(Win32Test, ShortHeadersAndBackwardBlocks) {
  // After a complete block, 12 bytes remain where a header needs 20.
  Common::Error error = Run(Concat({SparseBlock(0, ToBytes("ab")), Bytes(12, 0)}));
  EXPECT_EQ(error.Code(), FileErrEndOfFile);
  EXPECT_EQ(MessageOf(error), "The end of the file has been reached.");

  // Offsets and lengths are held to the signed 64-bit range, and writing only moves forward. The
  // block at 100 ends at 104, so one at 102 goes backwards; two bytes at 0x7FFFFFFFFFFFFFFF would
  // end past the largest offset; a sparse block of 7 bytes can't hold its 8-byte offset.
  const struct {
    const char* what;
    Bytes stream;
  } kCorrupt[] = {
      {"backwards", Concat({SparseBlock(100, ToBytes("abcd")), SparseBlock(102, ToBytes("x"))})},
      {"data after a sparse block",
       Concat({SparseBlock(10, ToBytes("a")), Win32Header(1, 1), ToBytes("b")})},
      {"negative offset", SparseBlock(0x8000000000000000ULL, ToBytes("a"))},
      {"end beyond the largest offset", SparseBlock(0x7FFFFFFFFFFFFFFFULL, ToBytes("ab"))},
      {"negative length", Win32Header(1, 0x8000000000000000ULL)},
      {"sparse block without its offset", Concat({Win32Header(9, 7), Bytes(7, 0)})},
  };
  for (const auto& c : kCorrupt) {
    content_->clear();
    error = Run(c.stream);
    EXPECT_EQ(error.Code(), FileErrCorrupt) << c.what;
    EXPECT_EQ(MessageOf(error), "The file is corrupted.") << c.what;
  }
}

// The stated sizes are plausible here, and the input simply ends early: 3 of 10 data bytes in one
// case, 4 of the 8 offset bytes in the other. That gives end of file, not corruption.
TEST_F(Win32Test, CutBlocksAndCancel) {
  EXPECT_EQ(Run(Concat({Win32Header(1, 10), ToBytes("abc")})).Code(), FileErrEndOfFile);
  EXPECT_EQ(Run(Concat({Win32Header(9, 20), Bytes(4, 0)})).Code(), FileErrEndOfFile);

  RecordingCallback callback;
  callback.cancel_after = 1;
  content_->clear();
  EXPECT_EQ(Run(Concat({Win32Header(1, 3), ToBytes("abc")}), &callback).Code(), FileErrCanceled);
  EXPECT_TRUE(content_->empty()) << "canceled between the read and the write";
}

// A type 2 stream wraps a whole Windows backup stream, whose ids are a numbering of their own. The
// first block fills bytes 3 and 4, and the empty block at 8 extends the file from 5 to 8 bytes
// with zeros.
TEST_F(RestoreTest, Win32StreamThroughTheProcessor) {
  MemorySource source({{2, Concat({SparseBlock(3, ToBytes("ab")), SparseBlock(8, {})})}});
  ASSERT_EQ(Restore(source).Code(), 0u);
  EXPECT_EQ(*Entry()->content, (Bytes{0, 0, 0, 'a', 'b', 0, 0, 0}));
}

}  // namespace
