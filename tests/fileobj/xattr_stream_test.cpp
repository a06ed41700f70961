// Extended attributes as file objects, their listing and the records of the extended-attribute
// stream, against real files with setfattr and getfattr as the oracle.
#include "fileobj/xattr_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/posix_backup.h"
#include "tests/fileobj/backup_fakes.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"
#include "tests/fileobj/xattr_test_support.h"

namespace {

using halvane_test::Bytes;
using halvane_test::CommandOutput;
using halvane_test::DumpXAttrs;
using halvane_test::MemoryBackupStream;
using halvane_test::MemoryBackupWriter;
using halvane_test::MemoryInput;
using halvane_test::MessageOf;
using halvane_test::PutText;
using halvane_test::PutU16;
using halvane_test::PutU64;
using halvane_test::Quoted;
using halvane_test::RecordingCallback;
using halvane_test::ScratchDir;
using halvane_test::SetXAttr;
using halvane_test::ToBytes;

// Checks extended-attribute reading, writing, listing, backup and restore on real files and
// in-memory streams. Each XAttrTest case gets its own scratch file, whose attributes are set and
// read back with the attr tools, so the code under test is not its own judge. Record builds stream
// bytes by hand: the backup test compares its output with them, and the restore tests feed them to
// RestoreXAttrRecords, which asks an XAttrTarget for a stream per attribute and writes the value
// there. PathTarget sets real attributes, RecordingTarget keeps the writes in memory. Cases the
// file system cannot serve are skipped, not failed.
int64_t ErrnoOf(const Common::Error& error) { return error.GetCause().GetNumberField("code"); }

// A record: u16 name length with its NUL, u64 value size, the name, the value.
Bytes Record(const std::string& name, const std::string& value) {
  Bytes out;
  // The field counts the terminator: user.a has 6 letters, so it holds 7, and with the value abc
  // the record takes 2 + 8 + 7 + 3 = 20 bytes. A name must stay below 65535 bytes for the sum to
  // fit 16 bits.
  PutU16(out, static_cast<uint16_t>(name.size() + 1));
  PutU64(out, value.size());
  PutText(out, name);
  // PutText adds only the characters, so the NUL counted in the length is appended here. The value
  // gets none, as its size field alone marks its end.
  out.push_back(0);
  PutText(out, value);
  return out;
}

class XAttrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the test bodies, which compare whole message texts and not just codes.
    halvane_test::InstallFileCatalogTexts();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a path
    // without a folder.
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(halvane_test::WriteWholeFile(file_, "content"));
  }

  ScratchDir scratch_;
  // Built from scratch_, so it has to stay declared after it: members are initialised in order of
  // declaration.
  const std::string file_ = scratch_ / "f";
};

TEST_F(XAttrTest, StreamReadsTheWholeValueOnlyAtTheStart) {
  // The macro holds a GTEST_SKIP, which returns from the enclosing function. It therefore stands
  // in the test body itself, ahead of the first SetXAttr.
  HALVANE_REQUIRE_USER_XATTRS(scratch_.path());
  ASSERT_TRUE(SetXAttr(file_, "user.a", "abc"));
  XAttrStream value(file_, "user.a");
  EXPECT_EQ(value.GetSize(), 3u);
  char buffer[16] = {};
  // Starts at a number no read here can return, so the checks below show that Read sets it.
  uint32_t count = 99;
  value.Read(buffer, sizeof(buffer), count);
  ASSERT_TRUE(value.good()) << MessageOf(value.GetError());
  EXPECT_EQ(std::string(buffer, count), "abc");
  // The first read moved the position off 0. This one finds no more data and reports 0 bytes; only
  // seeking back to 0 makes the value readable again.
  value.Read(buffer, sizeof(buffer), count);
  EXPECT_EQ(count, 0u) << "only at position 0";
  EXPECT_EQ(value.SeekSet(0), 0u);
  value.Read(buffer, sizeof(buffer), count);
  EXPECT_EQ(count, 3u);
  // Seeking works on the value's size of 3: one before the end is 2, and 5 further is 7. Positions
  // past the end are accepted and not clamped.
  EXPECT_EQ(value.SeekEnd(-1), 2u);
  EXPECT_EQ(value.SeekCur(5), 7u);

  // A value larger than the buffer cannot be read in part.
  EXPECT_EQ(value.SeekSet(0), 0u);
  // Two bytes of room for a value of three: the system call answers ERANGE instead of cutting the
  // value, and count must come back as 0.
  value.Read(buffer, 2, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(value.GetError().Code(), FileErrRead);
  EXPECT_EQ(MessageOf(value.GetError()), "Error occurred while reading the file.");
  EXPECT_EQ(ErrnoOf(value.GetError()), ERANGE);

  XAttrStream missing(file_, "user.missing");
  // A missing attribute has no size, which is reported as all 64 bits set, so that it cannot be
  // confused with the size 0 of an empty value.
  EXPECT_EQ(missing.GetSize(), 0xFFFFFFFFFFFFFFFFULL);
  missing.Read(buffer, sizeof(buffer), count);
  EXPECT_EQ(missing.GetError().Code(), FileErrRead);
  EXPECT_EQ(ErrnoOf(missing.GetError()), ENODATA);
}

TEST_F(XAttrTest, EachWriteReplacesTheValue) {
  HALVANE_REQUIRE_USER_XATTRS(scratch_.path());
  XAttrStream value(file_, "user.w");
  uint32_t count = 0;
  value.Write("first value", 11, count);
  ASSERT_TRUE(value.good()) << MessageOf(value.GetError());
  EXPECT_EQ(count, 11u);
  // The shorter value leaves nothing of the first one behind: the dump shows just 0x78 and 0x79,
  // the codes of x and y.
  value.Write("xy", 2, count);
  EXPECT_EQ(DumpXAttrs(scratch_.path(), "f"), "user.w=0x7879\n");
  value.Write("", 0, count);
  EXPECT_EQ(DumpXAttrs(scratch_.path(), "f"), "user.w=0x\n") << "an empty value is a value";

  // Attributes are replaced whole by Write, so even a size of 0 is refused here and does not empty
  // the value.
  value.SetSize(0);
  EXPECT_EQ(value.GetError().Code(), FileErrNotSupported);

  // Constructing the stream on a missing path is not what is tested; the failure is looked for
  // after Write, where the cause keeps the errno behind the general code.
  XAttrStream nowhere(scratch_ / "missing", "user.w");
  nowhere.Write("x", 1, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(nowhere.GetError().Code(), FileErrNotSupported);
  EXPECT_EQ(MessageOf(nowhere.GetError()), "The operation is not supported.");
  EXPECT_EQ(ErrnoOf(nowhere.GetError()), ENOENT);
}

TEST_F(XAttrTest, ListingMatchesGetfattr) {
  HALVANE_REQUIRE_USER_XATTRS(scratch_.path());
  ASSERT_TRUE(SetXAttr(file_, "user.first", "1"));
  // A null value leaves out the -v option, which gives the attribute an empty value; it must still
  // be listed.
  ASSERT_TRUE(SetXAttr(file_, "user.second", nullptr));
  ASSERT_TRUE(SetXAttr(file_, "user.third", "333"));
  std::vector<std::string> names{"kept"};
  ASSERT_EQ(ListXAttrs(file_, names).Code(), 0u);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "kept") << "names are appended";
  // Takes out the entry that was there before the call, since getfattr knows nothing of it.
  names.erase(names.begin());

  // getfattr lists every namespace with -m -.
  std::vector<std::string> expected;
  const std::string out = CommandOutput("getfattr -h -m - --absolute-names " + Quoted(file_));
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // Without -d getfattr prints bare names below a "# file:" line, so dropping that line and the
    // blank ones leaves the names.
    if (!line.empty() && line[0] != '#') expected.push_back(line);
    start = end + 1;
  }
  // Neither side promises an order, so both are sorted before the comparison.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  std::vector<std::string> none;
  const Common::Error error = ListXAttrs(scratch_ / "missing", none);
  EXPECT_EQ(error.Code(), FileErrNotSupported);
  EXPECT_EQ(ErrnoOf(error), ENOENT);
}

TEST(XAttrRecord, HeadOfUserA) {
  // 7 is the name length with its NUL and 3 the value size, both with the low byte first. The head
  // is 2 + 8 + 7 = 17 bytes and ends before the value.
  Bytes expected{7, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  PutText(expected, "user.a");
  expected.push_back(0);
  EXPECT_EQ(XAttrRecordHead("user.a", 3), expected);
  EXPECT_EQ(XAttrRecordHead("user.a", 3).size(), 17u);
}

TEST_F(XAttrTest, BackupOfOneAttributeIsTwentyBytesInTwoBlocks) {
  HALVANE_REQUIRE_USER_XATTRS(scratch_.path());
  ASSERT_TRUE(SetXAttr(file_, "user.a", "abc"));
  MemoryBackupWriter writer;
  RequestBackup request;
  request.writer = &writer;
  {
    // The inner scope destroys the stream before the writer's record of it is examined.
    std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamXAttrs));
    const Common::Error error = BackupXAttr(file_, "user.a", stream.get(), request);
    ASSERT_EQ(error.Code(), 0u) << MessageOf(error);
  }
  ASSERT_EQ(writer.streams().size(), 1u);
  EXPECT_EQ(writer.streams()[0].bytes, Record("user.a", "abc"));
  EXPECT_EQ(writer.streams()[0].bytes.size(), 20u);
  // The head goes out as one block of 17 bytes and the value as another of 3, so the split is
  // checked as well as the bytes.
  EXPECT_EQ(writer.streams()[0].blocks, (std::vector<uint32_t>{17, 3}));
}

// A folder in memory (tmpfs), whose file system keeps attribute values larger than a disk block;
// removed with its files when the object goes.
class MemoryFsScratch {
 public:
  MemoryFsScratch() {
    std::string pattern = "/dev/shm/halvane-xattr-XXXXXX";
    // mkdtemp replaces the X characters in place, hence the writable string. On failure path_
    // stays empty, which FileWithBigValue and the destructor both test for.
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~MemoryFsScratch() {
    if (!path_.empty()) (void)system(("rm -rf " + Quoted(path_)).c_str());
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  MemoryFsScratch(const MemoryFsScratch&) = delete;
  MemoryFsScratch& operator=(const MemoryFsScratch&) = delete;

  // A file of the folder that holds `value` as its attribute user.big; empty when that cannot be.
  std::string FileWithBigValue(const std::string& value) {
    if (path_.empty()) return "";
    const std::string file = path_ + "/f";
    // The value travels as a C string on a shell command line, so it must hold no NUL and not
    // begin with 0x or 0s, which setfattr would decode.
    if (!halvane_test::WriteWholeFile(file, "") || !SetXAttr(file, "user.big", value.c_str())) {
      return "";
    }
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(XAttrTest, BackupOfAValueBeyondOneBlockFails) {
  MemoryFsScratch scratch;
  // One byte more than 16 KiB. The backup has to report a read error for such a value and not
  // store a shortened one.
  const std::string file = scratch.FileWithBigValue(std::string(16385, 'v'));
  if (file.empty()) GTEST_SKIP() << "no file system here keeps values of 16385 bytes";
  MemoryBackupWriter writer;
  RequestBackup request;
  request.writer = &writer;
  std::unique_ptr<file_backup_stream> stream(writer.CreateStream(BackupStreamXAttrs));
  const Common::Error error = BackupXAttr(file, "user.big", stream.get(), request);
  EXPECT_EQ(error.Code(), FileErrRead);
  EXPECT_EQ(MessageOf(error), "Error occurred while reading the file.");
}

// Sets the attributes of one real path.
class PathTarget final : public XAttrTarget {
 public:
  explicit PathTarget(std::string path) : path_(std::move(path)) {}
  // The error argument is never set here: a path that cannot take the attribute shows up in the
  // stream's own error after Write.
  std::unique_ptr<o_file> OpenValue(const std::string& name, Common::Error&) override {
    return std::unique_ptr<o_file>(new XAttrStream(path_, name));
  }

 private:
  std::string path_;
};

TEST_F(XAttrTest, ValueInSeveralPiecesIsSetWhole) {
  MemoryFsScratch scratch;
  std::string value(40000, 'a');
  // Puts a letter from b to u at every 997th byte, such as b at 0 and s at 997 (997 % 20 is 17). A
  // piece lost, repeated or misplaced would then change the text.
  for (size_t i = 0; i < value.size(); i += 997) value[i] = static_cast<char>('b' + i % 20);
  const std::string file = scratch.FileWithBigValue("x");
  // Tries the full 40000 bytes under another name first, so that a limit of the file system leads
  // to a skip and not to a failed restore.
  if (file.empty() || !SetXAttr(file, "user.probe", value.c_str())) {
    GTEST_SKIP() << "no file system here keeps values of 40000 bytes";
  }
  MemoryInput input(Record("user.big", value));
  PathTarget target(file);
  ASSERT_EQ(RestoreXAttrRecords(input, target, nullptr).Code(), 0u);
  EXPECT_EQ(CommandOutput("getfattr --only-values -n user.big " + Quoted(file)), value);
}

TEST_F(XAttrTest, RestoredRecordsMatchGetfattr) {
  HALVANE_REQUIRE_USER_XATTRS(scratch_.path());
  Bytes stream = Record("user.a", "abc");
  const Bytes empty = Record("user.empty", "");
  stream.insert(stream.end(), empty.begin(), empty.end());
  MemoryInput input(stream);
  PathTarget target(file_);
  ASSERT_EQ(RestoreXAttrRecords(input, target, nullptr).Code(), 0u);
  EXPECT_EQ(DumpXAttrs(scratch_.path(), "f"), "user.a=0x616263\nuser.empty=0x\n");
}

// Collects what the records set, one file per attribute.
class RecordingTarget final : public XAttrTarget {
 public:
  // Holds a reference to its owner, so the RecordingTarget must outlive the streams it hands out.
  struct Value final : o_file {
    Value(RecordingTarget& owner, std::string attribute)
        : target(owner), name(std::move(attribute)) {}
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
      const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
      // Each Write call adds an entry, so a value written in two pieces would appear twice. That
      // is how the size of writes proves one write per attribute.
      target.writes.emplace_back(name, Bytes(bytes, bytes + size));
      count = size;
    }
    RecordingTarget& target;
    std::string name;
  };

  std::unique_ptr<o_file> OpenValue(const std::string& name, Common::Error& error) override {
    if (refuse) {
      // Pairs the null stream with an error, whose code the restore is expected to pass on to its
      // caller.
      error = Common::Error(1, FileErrRead);
      return nullptr;
    }
    return std::unique_ptr<o_file>(new Value(*this, name));
  }

  std::vector<std::pair<std::string, Bytes>> writes;
  bool refuse = false;
};

TEST_F(XAttrTest, RecordsAreGatheredAndSetOnceEach) {
  std::string large(40000, 'L');
  // A single odd byte in the middle shows whether the gathered pieces keep their places.
  large[20000] = 'M';
  Bytes stream = Record("user.a", "abc");
  const Bytes empty = Record("user.empty", "");
  const Bytes big = Record("user.large", large);
  stream.insert(stream.end(), empty.begin(), empty.end());
  stream.insert(stream.end(), big.begin(), big.end());
  MemoryInput input(stream);
  RecordingTarget target;
  RecordingCallback callback;
  ASSERT_EQ(RestoreXAttrRecords(input, target, &callback).Code(), 0u);
  ASSERT_EQ(target.writes.size(), 3u);
  EXPECT_EQ(target.writes[0], std::make_pair(std::string("user.a"), ToBytes("abc")));
  EXPECT_EQ(target.writes[1], std::make_pair(std::string("user.empty"), Bytes()));
  EXPECT_EQ(target.writes[2], std::make_pair(std::string("user.large"), ToBytes(large)));

  MemoryInput refused(Record("user.a", "abc"));
  target.refuse = true;
  EXPECT_EQ(RestoreXAttrRecords(refused, target, nullptr).Code(), FileErrRead);

  MemoryInput canceled(Record("user.a", "abc"));
  // The restore must stop with FileErrCanceled before its first write. refuse is switched off
  // again and the three earlier entries are cleared, as either would spoil the checks that follow.
  callback.cancel_after = 0;
  target.refuse = false;
  target.writes.clear();
  EXPECT_EQ(RestoreXAttrRecords(canceled, target, &callback).Code(), FileErrCanceled);
  EXPECT_TRUE(target.writes.empty());
}

// Malformed records are refused with 0x4000d before any attribute is set; the memory input is
// exact, so a read beyond a record's bytes would be seen by the sanitizers.
TEST_F(XAttrTest, MalformedRecordsAreCorrupt) {
  Bytes no_terminator = Record("user.a", "abc");
  // The name starts at offset 10, after the 2 and 8 byte fields, so offset 16 is the NUL that ends
  // user.a.
  no_terminator[10 + 6] = 'x';
  Bytes inner_nul = Record("user.ab", "v");
  // Overwrites the a of user.ab; the terminator stays in place, so only the inner NUL is wrong.
  inner_nul[10 + 5] = 0;
  Bytes zero_length = Record("user.a", "abc");
  zero_length[0] = 0;
  Bytes only_nul{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes value_beyond = Record("user.a", "abc");
  // Raises the low byte of the value size from 3 to 9, while 3 bytes are left in the stream.
  value_beyond[2] = 9;
  Bytes value_too_large = Record("user.a", "");
  value_too_large[2] = 1;
  // Third byte of the size field, worth 65536; with the 1 in the lowest byte this is one more than
  // Linux allows for an attribute value.
  value_too_large[4] = 1;  // 65537
  Bytes name_beyond = Record("user.a", "");
  name_beyond[0] = 200;
  Bytes after_good = Record("user.ok", "1");
  // Three bytes where a head needs at least ten. The good record before them is already set when
  // the fault is found, hence the count of 1 in the table.
  after_good.insert(after_good.end(), {5, 0, 0});
  const struct {
    const char* what;
    Bytes stream;
    size_t set;  // attributes set before the fault
  } kCases[] = {
      {"name length 0", zero_length, 0},
      {"name of only its NUL", only_nul, 0},
      {"name without its terminator", no_terminator, 0},
      {"name with a NUL inside", inner_nul, 0},
      {"name beyond the stream", name_beyond, 0},
      {"value beyond the stream", value_beyond, 0},
      {"value larger than any attribute", value_too_large, 0},
      {"head cut short after a good record", after_good, 1},
  };
  for (const auto& c : kCases) {
    MemoryInput input(c.stream);
    RecordingTarget target;
    const Common::Error error = RestoreXAttrRecords(input, target, nullptr);
    EXPECT_EQ(error.Code(), FileErrCorrupt) << c.what;
    EXPECT_EQ(MessageOf(error), "The file is corrupted.") << c.what;
    EXPECT_EQ(target.writes.size(), c.set) << c.what;
  }
}

}  // namespace
