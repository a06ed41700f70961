// Stream utilities: the line readers over 8-bit and UTF-16 files, the block copy between streams
// and the copy of a named file between directories, with their errors and traces.
#include "fileobj/stream_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "framework/message_catalog.h"
#include "framework/trace.h"
#include "message_ids.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::ScratchDir;

// The catalog texts these operations use, as the shipped catalog holds them; this program does
// not load the catalog.
const struct {
  uint32_t index;
  const char16_t* text;
} kCatalog[] = {
    {MessageId::kCannotCreateTargetFile, u"Cannot create target file '{0}'."},
    {MessageId::kCannotWriteTargetFile, u"Cannot write target file '{0}'."},
    {FileMsgNotFound, u"The specified file does not exist."},
    {FileMsgOpen, u"Error occurred while opening the file."},
    {FileMsgRead, u"Error occurred while reading the file."},
    {FileMsgWrite, u"Error occurred while writing the file."},
    {FileMsgDiskFull, u"The disk is full."},
};

// The initializer runs before main, so the texts are in place when the first test asks an error
// for its message. kCatalog stands above it because initialization within one source file follows
// the order of definition.
const bool kCatalogFilled = [] {
  for (const auto& entry : kCatalog) MessageCatalog[entry.index] = entry.text;
  return true;
}();

std::string Utf8(const std::u16string& text) {
  std::string out;
  return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
}

std::string Message(const Common::Error& error) {
  std::u16string text;
  error.GetMessage(text);
  return Utf8(text);
}

// Errors traced while a test runs.
std::vector<std::pair<int32_t, uint32_t>> traced;
void RecordText(Common::EventLevel, uint32_t, uint32_t, const char16_t*) {}
// Keeps level and code in the order the errors arrive, so a test can check both which errors were
// traced and that nothing else was. Text traces go to RecordText, which drops them.
void RecordError(Common::EventLevel level, const Common::Error& error) {
  traced.emplace_back(level, error.Code());
}

// A random-access file over bytes in memory that logs its reads and relative seeks and can be
// made to fail them.
class MemoryFile : public ri_file {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  // The end of the data shows as a count of 0 with no error, also when a seek has put the position
  // past the last byte. A failed read still counts in reads_ but leaves the position where it was.
  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    ++reads_;
    count = 0;
    if (fail_reads_) {
      SetError(MakeFileError(1, FileErrRead, FileMsgRead));
      return;
    }
    const uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    count = static_cast<uint32_t>(std::min<uint64_t>(size, available));
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    ClearError();
  }
  uint64_t SeekSet(int64_t offset) override { return Seek(offset); }
  // The offset is logged before the seek is tried, so seeks() also holds the ones that fail.
  // SeekSet and SeekEnd leave no entry, so the log shows just what a reader gave back.
  uint64_t SeekCur(int64_t offset) override {
    seeks_.push_back(offset);
    return Seek(static_cast<int64_t>(position_) + offset);
  }
  uint64_t SeekEnd(int64_t offset) override {
    return Seek(static_cast<int64_t>(bytes_.size()) + offset);
  }

  uint64_t position() const { return position_; }
  int reads() const { return reads_; }
  const std::vector<int64_t>& seeks() const { return seeks_; }
  void fail_reads() { fail_reads_ = true; }
  void fail_seeks() { fail_seeks_ = true; }

 private:
  // A refused seek sets the error and returns the old position unchanged. At position 2,
  // SeekCur(-4) asks for -2 and leaves the file at 2. There is no upper bound: a position past the
  // end is accepted, and Read then brings nothing.
  uint64_t Seek(int64_t position) {
    if (fail_seeks_ || position < 0) {
      SetError(MakeFileError(2, FileErrSeek, FileMsgRead));
      return position_;
    }
    ClearError();
    return position_ = static_cast<uint64_t>(position);
  }

  std::string bytes_;
  uint64_t position_ = 0;
  int reads_ = 0;
  std::vector<int64_t> seeks_;
  bool fail_reads_ = false;
  bool fail_seeks_ = false;
};

// A sequential output that keeps what it is given, up to a limit after which writes come short.
class MemoryOutput : public o_file {
 public:
  // Comes short without setting an error, so the caller must compare count with size. With a limit
  // of 2, writing "data" keeps "da" and gives count 2. The limit must not be set below what is
  // already held, because the subtraction is unsigned.
  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    count = std::min<uint32_t>(size, static_cast<uint32_t>(limit_ - bytes_.size()));
    bytes_.append(static_cast<const char*>(buffer), count);
    ClearError();
  }
  const std::string& bytes() const { return bytes_; }
  void set_limit(size_t limit) { limit_ = limit; }

 private:
  std::string bytes_;
  size_t limit_ = SIZE_MAX;
};

// Low byte first, whatever the machine's own order: the unit 0x0D0A becomes the bytes 0x0A, 0x0D.
std::string Utf16Bytes(const std::u16string& units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The lines ReadLine returns until it gives -1 (at most 10), as "result:line@position".
template <typename Unit>
std::vector<std::string> ReadAllLines(MemoryFile& file, uint32_t capacity) {
  std::vector<std::string> out;
  // One unit more than the capacity, so that even capacity 0 has a real buffer to pass.
  std::vector<Unit> buffer(capacity + 1);
  // The bound turns a reader that never reaches its end into a failed comparison instead of a
  // hang.
  for (int i = 0; i < 10; ++i) {
    const int32_t result = ReadLine(&file, buffer.data(), capacity);
    std::u16string line;
    for (int32_t j = 0; j < result; ++j) line += static_cast<char16_t>(buffer[j]);
    // The position after the call shows what was given back. For "a\r\nb\nc" and capacity 16 the
    // first call returns 1 with the position at 3, just after the CR LF: "1:a@3". The closing -1
    // is recorded too, with an empty text, so the final position is checked as well.
    out.push_back(std::to_string(result) + ":" + Utf8(line) + "@" +
                  std::to_string(file.position()));
    if (result < 0) break;
  }
  return out;
}

struct LineCase {
  const char* name;
  std::u16string content;
  uint32_t capacity;
  std::vector<std::string> expected;
};

// Capacities count units and positions are those of the 8-bit form. A full buffer ends a call
// without a line end: "abcd\nx" with capacity 4 gives "abcd", then the LF left over reads as an
// empty line, "0:@5". In the same way a CR whose LF did not fit stays in the text. Capacity 0
// gives -1 without moving, though the file has content.
const LineCase kLineCases[] = {
    {"CR LF, LF and a last line without end",
     u"a\r\nb\nc",
     16,
     {"1:a@3", "1:b@5", "1:c@6", "-1:@6"}},
    {"empty lines", u"\n\r\n\n", 8, {"0:@1", "0:@3", "0:@4", "-1:@4"}},
    {"a lone CR is text", u"a\rb\nc\r", 16, {"3:a\rb@4", "2:c\r@6", "-1:@6"}},
    {"a line as long as the buffer", u"abcd\nx", 4, {"4:abcd@4", "0:@5", "1:x@6", "-1:@6"}},
    {"a line longer than the buffer",
     u"abcdefghij\n",
     4,
     {"4:abcd@4", "4:efgh@8", "2:ij@11", "-1:@11"}},
    {"CR LF split by the buffer's end", u"abc\r\nz", 4, {"4:abc\r@4", "0:@5", "1:z@6", "-1:@6"}},
    {"the line end is the last unit", u"x\n", 2, {"1:x@2", "-1:@2"}},
    {"an empty file", u"", 4, {"-1:@0"}},
    {"capacity 0", u"abc", 0, {"-1:@0"}},
};

// Bytes of the 8-bit form: each unit's low byte; of the UTF-16 form: each unit little-endian.
TEST(ReadLine, EightBitLines) {
  for (const LineCase& c : kLineCases) {
    std::string bytes;
    for (char16_t unit : c.content) bytes += static_cast<char>(unit);
    MemoryFile file(bytes);
    EXPECT_EQ(ReadAllLines<char>(file, c.capacity), c.expected) << c.name;
  }
}

// Derives its expectations from the 8-bit ones: text, result and capacity stay the same because
// they count units, and just the position doubles, so "1:a@3" becomes "1:a@6".
TEST(ReadLine, Utf16LinesReadTheSameWithPositionsInBytes) {
  for (const LineCase& c : kLineCases) {
    MemoryFile file(Utf16Bytes(c.content));
    std::vector<std::string> expected;
    for (const std::string& line : c.expected) {
      // The last '@' is the separator put there by ReadAllLines; searching from the end keeps this
      // right even for a line that contains one.
      const size_t at = line.rfind('@');
      expected.push_back(line.substr(0, at + 1) +
                         std::to_string(2 * std::stoul(line.substr(at + 1))));
    }
    EXPECT_EQ(ReadAllLines<char16_t>(file, c.capacity), expected) << c.name;
  }
}

TEST(ReadLine, Utf16UnitsAreComparedWhole) {
  // 0x0D0A and 0x0A0D are text; only the units 0x000D and 0x000A end lines.
  MemoryFile file(Utf16Bytes(u"\u0d0a\u0a0d\r\nB"));
  // The file starts with the bytes 0A 0D 0D 0A, so a search by bytes would find a line end at
  // once. Two text units and the CR LF make four units, hence position 8, and B ends at 10.
  EXPECT_EQ(ReadAllLines<char16_t>(file, 16),
            (std::vector<std::string>{"2:\u0d0a\u0a0d@8", "1:B@10", "-1:@10"}));
}

// A trailing half unit must not keep the reader going for ever. After "AB" the stray byte is still
// unread at position 4; the next call uses it up and returns -1 at 5. When it directly follows a
// line end, it goes with that line: "1:A@5". ReadAllLines stops at its first -1, so the extra call
// below supplies the last expected entry.
TEST(ReadLine, AnOddUtf16FileEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"text and a stray byte", Utf16Bytes(u"AB") + "C", {"2:AB@4", "-1:@5", "-1:@5"}},
      {"a line end and a stray byte", Utf16Bytes(u"A\n") + "C", {"1:A@5", "-1:@5", "-1:@5"}},
      {"a line, a last line and a stray byte",
       Utf16Bytes(u"A\nB") + "C",
       {"1:A@4", "1:B@6", "-1:@7", "-1:@7"}},
      {"a stray byte alone", "C", {"-1:@1", "-1:@1"}},
  };
  for (const Case& c : cases) {
    MemoryFile file(c.bytes);
    std::vector<std::string> lines = ReadAllLines<char16_t>(file, 16);
    // One more call after the end must end as well.
    char16_t buffer[16];
    const int32_t again = ReadLine(&file, buffer, 16);
    lines.push_back(std::to_string(again) + ":@" + std::to_string(file.position()));
    EXPECT_EQ(lines, c.expected) << c.name;
  }
}

// With capacity 2 each read brings just what its line uses, and not even a seek by 0 may follow.
// The longer file has 7 bytes, all read by the first call; the line and its LF take 3, so one seek
// of -4 returns the rest.
TEST(ReadLine, GivesBackOnlyWhatLiesBeyondTheLine) {
  MemoryFile file("x\nyz");
  char buffer[2];
  EXPECT_EQ(ReadLine(&file, buffer, 2), 1);
  EXPECT_TRUE(file.seeks().empty()) << "the LF was the last byte read";
  EXPECT_EQ(ReadLine(&file, buffer, 2), 2);
  EXPECT_TRUE(file.seeks().empty());

  MemoryFile longer("ab\ncdef");
  char wide_buffer[16];
  EXPECT_EQ(ReadLine(&longer, wide_buffer, 16), 2);
  EXPECT_EQ(longer.seeks(), std::vector<int64_t>{-4});
}

// Neither result is unique to a failure: -1 is also the end of the file and 0 is also an empty
// line. In the second part "abc" was found, but "def" could not be given back, so the result is 0
// rather than 3 and the seek error stays in the file for the caller to look at.
TEST(ReadLine, FailuresShowInTheResultAndTheFile) {
  MemoryFile unreadable("abc\n");
  unreadable.fail_reads();
  char buffer[16];
  EXPECT_EQ(ReadLine(&unreadable, buffer, 16), -1);

  MemoryFile unseekable("abc\ndef");
  unseekable.fail_seeks();
  EXPECT_EQ(ReadLine(&unseekable, buffer, 16), 0);
  EXPECT_EQ(unseekable.GetError().Code(), FileErrSeek);
}

// The 19 bytes fit into the 64-byte buffer at once, so the second and third lines come out right
// only if what lies beyond each line is really given back to the open file.
TEST(ReadLine, RealFilesGiveBackWithSeekCur) {
  ScratchDir scratch;
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch / "lines.txt", "first\r\nsecond\nthird"));
  posix_dir dir(scratch.path());
  std::unique_ptr<ri_file> file(dir.OpenFile(u"lines.txt", true));
  ASSERT_NE(file, nullptr);
  char buffer[64];
  std::vector<std::string> lines;
  for (int32_t n; (n = ReadLine(file.get(), buffer, sizeof buffer)) >= 0;) {
    lines.emplace_back(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
}

template <typename Unit>
struct GrowResult {
  int32_t result;
  std::u16string line;  // up to and without the NUL
  bool terminated;
  uint32_t capacity;
};

// Buffer and capacity are references because ReadLineGrow may replace both; the caller must
// afterwards free the pointer it finds there with delete[], not the one it passed. Without a line
// the buffer is not looked at. Otherwise buffer[result] has to exist, as the NUL is looked for
// there.
template <typename Unit>
GrowResult<Unit> Grow(MemoryFile& file, Unit*& buffer, uint32_t& capacity) {
  const int32_t result = ReadLineGrow(&file, &buffer, &capacity);
  GrowResult<Unit> out{result, {}, false, capacity};
  if (result < 0) return out;
  for (int32_t i = 0; i < result; ++i) out.line += static_cast<char16_t>(buffer[i]);
  out.terminated = buffer[result] == 0;
  return out;
}

TEST(ReadLineGrow, GrowsToHoldTheWholeLine) {
  const std::string line = "abcdefghijklmnopqrst";  // 20 bytes
  MemoryFile file(line + "\nnext");
  uint32_t capacity = 4;
  char* buffer = new char[capacity];
  const GrowResult<char> first = Grow(file, buffer, capacity);
  EXPECT_EQ(first.result, 20);
  EXPECT_EQ(Utf8(first.line), line);
  EXPECT_TRUE(first.terminated);
  // Each step doubles the capacity and adds one: 4, 9, 19, 39. The 20 bytes and their NUL need 21
  // units, so 19 is not enough. The position is then 21, past the line and its LF.
  EXPECT_EQ(first.capacity, 39u) << "4, then 9, 19 and 39 units";
  EXPECT_EQ(file.position(), 21u);

  const GrowResult<char> second = Grow(file, buffer, capacity);
  EXPECT_EQ(second.result, 4);
  EXPECT_EQ(Utf8(second.line), "next");
  char* const kept = buffer;
  EXPECT_EQ(Grow(file, buffer, capacity).result, -1);
  EXPECT_EQ(buffer, kept) << "no line: the buffer is left alone";
  delete[] buffer;
}

// The smallest capacities have results of their own: 1 has room for no more than the NUL and gives
// -1 although there is text, while 0 gives 0 without a single read. Text and NUL are therefore not
// checked for capacity 0.
TEST(ReadLineGrow, EdgesOfTheBuffer) {
  struct Case {
    const char* name;
    std::string content;
    uint32_t capacity;
    int32_t result;
    std::string line;
  };
  const Case cases[] = {
      {"a last line one shorter than the buffer", "1234567", 8, 7, "1234567"},
      {"a line that just fits", "123456\nx", 8, 6, "123456"},
      {"CR LF", "ab\r\ncd", 16, 2, "ab"},
      {"an empty line", "\nx", 4, 0, ""},
      {"the end of the file", "", 4, -1, ""},
      {"capacity 1", "abc\n", 1, -1, ""},
      {"capacity 0", "abc\n", 0, 0, ""},
  };
  for (const Case& c : cases) {
    MemoryFile file(c.content);
    uint32_t capacity = c.capacity;
    // At least one unit is allocated because Grow looks at buffer[0] when the result is 0, which
    // is what capacity 0 gives.
    char* buffer = new char[capacity == 0 ? 1 : capacity];
    const GrowResult<char> got = Grow(file, buffer, capacity);
    EXPECT_EQ(got.result, c.result) << c.name;
    if (c.result >= 0 && c.capacity > 0) {
      EXPECT_EQ(Utf8(got.line), c.line) << c.name;
      EXPECT_TRUE(got.terminated) << c.name;
    }
    if (c.capacity == 0) {
      EXPECT_EQ(file.reads(), 0) << c.name;
    }
    delete[] buffer;
  }
}

TEST(ReadLineGrow, Utf16LinesGrowInUnits) {
  MemoryFile file(Utf16Bytes(u"0123456789\r\nB"));
  uint32_t capacity = 2;
  char16_t* buffer = new char16_t[capacity];
  const GrowResult<char16_t> first = Grow(file, buffer, capacity);
  EXPECT_EQ(first.result, 10);
  EXPECT_EQ(Utf8(first.line), "0123456789");
  EXPECT_TRUE(first.terminated);
  // The capacity counts units, not bytes, and grows past 11 although that would hold the ten
  // digits and a NUL. The position counts bytes: ten digits, CR and LF are 12 units, so 24.
  EXPECT_EQ(first.capacity, 23u) << "2, then 5, 11 and 23 units";
  EXPECT_EQ(file.position(), 24u);
  EXPECT_EQ(Grow(file, buffer, capacity).result, 1);
  delete[] buffer;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. Unlike a uniform
// filling, such content also shows blocks that were swapped or written twice.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(CopyStream, CopiesInBlocksAndCounts) {
  MemoryFile empty("");
  MemoryOutput nothing;
  // Starts at a value no copy here gives, so the check below proves that an empty source sets the
  // count to 0 rather than leaving it alone.
  uint64_t copied = 99;
  EXPECT_EQ(CopyStream(&empty, &nothing, &copied).Code(), 0u);
  EXPECT_EQ(copied, 0u);
  EXPECT_TRUE(nothing.bytes().empty());

  const std::string content = RandomBytes(2 * kCopyBlockSize + kCopyBlockSize / 2, 1);
  MemoryFile source(content);
  MemoryOutput target;
  EXPECT_EQ(CopyStream(&source, &target, &copied).Code(), 0u);
  EXPECT_EQ(copied, content.size());
  EXPECT_EQ(source.reads(), 4) << "two full blocks, a part, and the read that brings nothing";
  // Comparing inside EXPECT_TRUE keeps a failure from printing two and a half blocks of random
  // bytes.
  EXPECT_TRUE(target.bytes() == content);

  MemoryFile again(content);
  MemoryOutput without_count;
  EXPECT_EQ(CopyStream(&again, &without_count).Code(), 0u);
  EXPECT_TRUE(without_count.bytes() == content);
}

// A null stream has no error to take, so CopyStream must supply one itself: a read error for the
// source, a write error for the target. With real streams the error moves into the returned value,
// and the stream is good again afterwards.
TEST(CopyStream, ReturnsTheFirstErrorTakenOutOfItsFile) {
  MemoryFile source("data");
  MemoryOutput target;
  const Common::Error no_source = CopyStream(nullptr, &target);
  EXPECT_EQ(no_source.Code(), FileErrRead);
  EXPECT_EQ(Message(no_source), "Error occurred while reading the file.");
  const Common::Error no_target = CopyStream(&source, nullptr);
  EXPECT_EQ(no_target.Code(), FileErrWrite);
  EXPECT_EQ(Message(no_target), "Error occurred while writing the file.");

  MemoryFile unreadable("data");
  unreadable.fail_reads();
  EXPECT_EQ(CopyStream(&unreadable, &target).Code(), FileErrRead);
  EXPECT_TRUE(unreadable.good());

  MemoryFile long_source(RandomBytes(kCopyBlockSize + 10, 2));
  MemoryOutput full;
  // The first block fits whole; of the 10 bytes in the second just 3 do. The target reports no
  // error for this, so the disk-full error comes from the copy. The count stays at one block
  // although the target holds 3 bytes more.
  full.set_limit(kCopyBlockSize + 3);
  uint64_t copied = 0;
  EXPECT_EQ(CopyStream(&long_source, &full, &copied).Code(), FileErrDiskFull);
  EXPECT_TRUE(full.good());
  EXPECT_EQ(copied, kCopyBlockSize) << "the short block is not counted";
}

// A source that gives all its bytes on the first read and reports its end with that read as an
// error, or claims `extra` bytes more than it was asked for.
class EndErrorFile : public ri_file {
 public:
  explicit EndErrorFile(std::string bytes, uint32_t extra = 0)
      : bytes_(std::move(bytes)), extra_(extra) {}
  // The bytes given are removed, so a later read finds none. With extra_ set, the count is larger
  // than what was put into the buffer and no error is set: "data" read with size 4 and extra 100
  // gives count 104, while 4 bytes are written.
  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    count = static_cast<uint32_t>(std::min<size_t>(size, bytes_.size()));
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.erase(0, count);
    if (extra_ != 0) {
      count += extra_;
      return;
    }
    SetError(MakeFileError(3, FileErrEndOfFile, FileMsgEndOfFile));
  }
  uint64_t SeekSet(int64_t) override { return 0; }
  uint64_t SeekCur(int64_t) override { return 0; }
  uint64_t SeekEnd(int64_t) override { return 0; }

 private:
  std::string bytes_;
  uint32_t extra_;
};

TEST(CopyBlock, TellsWhichSideFailedAndHowTheSourceEnded) {
  // The source is a factory, so each case builds a fresh file when it runs. The mode decides what
  // a read of 4 bytes out of 8 means: moved for kSome, a failed source with an end-of-file error
  // for kExact. For kSomeUntilEndError, data that comes with the end error is moved and the error
  // stays in the source. A short write leaves "da" in the target, yet nothing counts as moved.
  const struct {
    const char* what;
    std::function<std::unique_ptr<ri_file>()> source;
    size_t target_limit;
    uint32_t size;
    BlockRead read;
    bool proceed;
    BlockCopy expected;
    uint32_t moved;
    uint32_t source_error;
    uint32_t target_error;
    const char* written;
  } kCases[] = {
      {"a block", [] { return std::make_unique<MemoryFile>("data"); }, SIZE_MAX, 8,
       BlockRead::kSome, true, BlockCopy::kMoved, 4, 0, 0, "data"},
      {"an empty source", [] { return std::make_unique<MemoryFile>(""); }, SIZE_MAX, 8,
       BlockRead::kSome, true, BlockCopy::kSourceEnd, 0, 0, 0, ""},
      {"a failed read",
       [] {
         auto file = std::make_unique<MemoryFile>("data");
         file->fail_reads();
         return file;
       },
       SIZE_MAX, 8, BlockRead::kSome, true, BlockCopy::kSourceFailed, 0, FileErrRead, 0, ""},
      {"a short write", [] { return std::make_unique<MemoryFile>("data"); }, 2, 8, BlockRead::kSome,
       true, BlockCopy::kTargetFailed, 0, 0, FileErrDiskFull, "da"},
      {"a short exact read", [] { return std::make_unique<MemoryFile>("data"); }, SIZE_MAX, 8,
       BlockRead::kExact, true, BlockCopy::kSourceFailed, 0, FileErrEndOfFile, 0, ""},
      {"an exact read", [] { return std::make_unique<MemoryFile>("data"); }, SIZE_MAX, 4,
       BlockRead::kExact, true, BlockCopy::kMoved, 4, 0, 0, "data"},
      {"an end error with data, taken as the end",
       [] { return std::make_unique<EndErrorFile>("data"); }, SIZE_MAX, 8,
       BlockRead::kSomeUntilEndError, true, BlockCopy::kMoved, 4, FileErrEndOfFile, 0, "data"},
      {"an end error with data, taken as a failure",
       [] { return std::make_unique<EndErrorFile>("data"); }, SIZE_MAX, 8, BlockRead::kSome, true,
       BlockCopy::kSourceFailed, 0, FileErrEndOfFile, 0, ""},
      {"a refused write", [] { return std::make_unique<MemoryFile>("data"); }, SIZE_MAX, 8,
       BlockRead::kSome, false, BlockCopy::kStopped, 0, 0, 0, ""},
      {"a count above the size", [] { return std::make_unique<EndErrorFile>("data", 100); },
       SIZE_MAX, 4, BlockRead::kSome, true, BlockCopy::kMoved, 4, 0, 0, "data"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ri_file> source = c.source();
    MemoryOutput target;
    target.set_limit(c.target_limit);
    // No case may ask for more than these 8 bytes. The claimed count of 104 must be cut down to
    // the size asked for, or the write would run past the buffer.
    char buffer[8] = {};
    uint32_t moved = 99;
    // The callback is asked between read and write: when it returns false, nothing is written and
    // neither file has an error. Unlike CopyStream, CopyBlock leaves errors in their files, which
    // is why both are examined below.
    EXPECT_EQ(CopyBlock(*source, target, buffer, c.size, moved, c.read, [&c] { return c.proceed; }),
              c.expected);
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(source->GetError().Code(), c.source_error);
    EXPECT_EQ(target.GetError().Code(), c.target_error);
    EXPECT_EQ(target.bytes(), c.written);
  }
}

class CopyFileTest : public ::testing::Test {
 protected:
  // The sink is registered once for the whole suite and writes to the shared list, so SetUp must
  // clear that list before each test.
  static void SetUpTestSuite() { RegisterTraceSink(&RecordText, nullptr, &RecordError); }
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    traced.clear();
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat((scratch_ / name).c_str(), &st) == 0;
  }
  ScratchDir scratch_;
};

TEST_F(CopyFileTest, CopiesTheFileIdentically) {
  const std::string content = RandomBytes(2 * kCopyBlockSize + kCopyBlockSize / 2, 3);
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "source.bin", content));
  // An existing, longer target is truncated.
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "target.bin", content + content));
  posix_dir dir(scratch_.path());
  EXPECT_EQ(CopyFileBetweenDirs(&dir, u"source.bin", &dir, u"target.bin").Code(), 0u);
  // An outside program compares the files, so the check does not rest on the code under test; cmp
  // exits with 0 only for identical files. The paths pass through a shell, hence the quoting.
  // Without truncation the target would keep its second half and differ.
  const std::string command = "cmp " + halvane_test::Quoted(scratch_ / "source.bin") + " " +
                              halvane_test::Quoted(scratch_ / "target.bin");
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(traced.empty());
}

// The source has to be opened before the target is created, or a failed copy would leave an empty
// file behind. A null source directory counts as an open failure, not as a file that was not
// found.
TEST_F(CopyFileTest, AMissingSourceGivesItsErrorAndNoTarget) {
  posix_dir dir(scratch_.path());
  const Common::Error error = CopyFileBetweenDirs(&dir, u"absent.bin", &dir, u"target.bin");
  EXPECT_EQ(error.Code(), FileErrNotFound);
  EXPECT_EQ(Message(error), "The specified file does not exist.");
  EXPECT_FALSE(Exists("target.bin"));

  const Common::Error no_dir = CopyFileBetweenDirs(nullptr, u"absent.bin", &dir, u"target.bin");
  EXPECT_EQ(no_dir.Code(), FileErrOpen);
  EXPECT_EQ(Message(no_dir), "Error occurred while opening the file.");
  EXPECT_FALSE(Exists("target.bin"));
}

TEST_F(CopyFileTest, AnUncreatableTargetThrowsTheFileCopyError) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "source.bin", "data"));
  posix_dir source_dir(scratch_.path());
  posix_dir missing_dir(scratch_ / "missing");
  // What the directory itself reports for the creation, the expected cause.
  posix_dir probe(scratch_ / "missing");
  // A separate directory object takes the failure, so missing_dir goes into the copy without an
  // error. The creation is expected to give null, on which delete does nothing. Taking the code
  // from here avoids fixing one particular cause.
  delete probe.CreateFileRW(u"out.bin", false, nullptr);
  const uint32_t cause_code = probe.GetError().Code();
  ASSERT_NE(cause_code, 0u);

  try {
    // Target failures are thrown, whereas source failures are returned. The thrown error names the
    // target file and carries the directory's own error as its cause, and it is traced exactly
    // once, at level 5.
    static_cast<void>(CopyFileBetweenDirs(&source_dir, u"source.bin", &missing_dir, u"out.bin"));
    FAIL() << "no exception";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), ErrFileCopy);
    EXPECT_EQ(Message(error), "Cannot create target file 'out.bin'.");
    EXPECT_EQ(error.GetCause().Code(), cause_code);
  }
  EXPECT_TRUE(missing_dir.good()) << "the cause was taken out of the directory";
  EXPECT_EQ(traced, (std::vector<std::pair<int32_t, uint32_t>>{{5, ErrFileCopy}}));
}

// A file on a full medium: every write comes short without an error of its own.
class FullFile : public rio_file {
 public:
  void Read(void*, uint32_t, uint32_t& count) override { count = 0; }
  // Sets no error, so the disk-full cause that the caller finds must be made by the copy from the
  // short count.
  void Write(const void*, uint32_t, uint32_t& count) override { count = 0; }
  void SetSize(uint64_t) override {}
  uint64_t SeekSet(int64_t) override { return 0; }
  uint64_t SeekCur(int64_t) override { return 0; }
  uint64_t SeekEnd(int64_t) override { return 0; }
};

// A directory whose created files lie on a full medium.
class FullDiskDir : public posix_dir {
 public:
  using posix_dir::posix_dir;
  rio_file* CreateFileRW(const char16_t*, bool, const FileAttributes*) override {
    return new FullFile();
  }
};

TEST_F(CopyFileTest, AnUnwritableTargetThrowsTheFileCopyError) {
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch_ / "source.bin", "data"));
  posix_dir source_dir(scratch_.path());
  FullDiskDir full(scratch_.path());
  try {
    static_cast<void>(CopyFileBetweenDirs(&source_dir, u"source.bin", &full, u"out.bin"));
    FAIL() << "no exception";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), ErrFileCopy);
    EXPECT_EQ(Message(error), "Cannot write target file 'out.bin'.");
    EXPECT_EQ(error.GetCause().Code(), FileErrDiskFull);
  }
  EXPECT_EQ(traced, (std::vector<std::pair<int32_t, uint32_t>>{{5, ErrFileCopy}}));
}

// The target is created before the first read, so a read that fails at once still leaves the file
// there. This error is returned rather than thrown, and it is not traced.
TEST_F(CopyFileTest, AFailedReadIsReturnedAndThePartialTargetStays) {
  posix_dir dir(scratch_.path());
  MemoryFile unreadable("data");
  unreadable.fail_reads();
  const Common::Error error = CopyToFile(&dir, u"partial.bin", &unreadable);
  EXPECT_EQ(error.Code(), FileErrRead);
  EXPECT_TRUE(unreadable.good());
  EXPECT_TRUE(Exists("partial.bin"));
  EXPECT_TRUE(traced.empty());
}

// A read-only directory of one file whose entries carry no identifier, as a host's may. It can
// also give no file without saying why.
class NoIdentifierDir : public ri_dir {
 public:
  class Entry : public i_dir::iterator {
   public:
    // Reports the end straight away, so the entry stands for a directory with a single file.
    void Next() override { SetError(Common::Error(3, FileErrEndOfFile)); }
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u"file.bin"; }
    uint64_t GetSize() override { return 4; }
    uint32_t GetType() override { return EntryTypeRegular; }
  };

  // The name and the sharing are recorded even when no file is given. With silent_failure the
  // result is null and no error is set, so the caller learns of the failure from the pointer
  // alone.
  ri_file* OpenFile(const char16_t* name, bool shared) override {
    opened_by_name = std::u16string(name) + (shared ? u" shared" : u" unshared");
    return silent_failure ? nullptr : new MemoryFile("data");
  }
  ri_file* OpenFile(iterator*, bool) override { return nullptr; }
  ri_file* OpenFile(const file_identifier*, bool) override {
    opened_by_identifier = true;
    return nullptr;
  }
  i_dir* OpenDir(const char16_t*) override { return nullptr; }
  i_dir* OpenDir(iterator*) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenParent(const char16_t**) override { return nullptr; }
  iterator* Enumerate() override { return nullptr; }
  iterator* Stat(const char16_t*) override { return new Entry(); }
  iterator* Stat(const file_identifier*) override { return nullptr; }
  iterator* StatSelf() override { return nullptr; }
  uint32_t Compare(i_dir*) override { return 2; }
  int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }

  std::u16string opened_by_name;
  bool opened_by_identifier = false;
  bool silent_failure = false;
};

// Stat succeeds but its entry has a null identifier, so the copy has to fall back to the name, and
// it opens the file unshared. The identifier overload must not be called at all, not even with
// null.
TEST_F(CopyFileTest, AnEntryWithoutAnIdentifierIsOpenedByName) {
  NoIdentifierDir source;
  posix_dir target(scratch_.path());
  EXPECT_EQ(CopyFileBetweenDirs(&source, u"file.bin", &target, u"copy.bin").Code(), 0u);
  EXPECT_EQ(source.opened_by_name, u"file.bin unshared");
  EXPECT_FALSE(source.opened_by_identifier);
  EXPECT_EQ(halvane_test::ReadWholeFile(scratch_ / "copy.bin"), "data");
}

// The directory holds no error here, so passing its state on would return code 0, which means
// success. The copy must report an open error of its own, and it must do so before creating the
// target.
TEST_F(CopyFileTest, ASourceThatDoesNotOpenIsNeverASuccess) {
  NoIdentifierDir source;
  source.silent_failure = true;
  posix_dir target(scratch_.path());
  const Common::Error error = CopyFileBetweenDirs(&source, u"file.bin", &target, u"copy.bin");
  EXPECT_EQ(error.Code(), FileErrOpen);
  EXPECT_FALSE(Exists("copy.bin"));
}

}  // namespace
