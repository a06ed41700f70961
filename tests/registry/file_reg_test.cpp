// Key handles: path walks, typed reads and writes, and when a hive is written back.
#include "registry/hive/file_reg.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "framework/trace.h"
#include "tests/fileobj/dir_wrappers.h"
#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Bytes;

// Starts each test with a hive that holds the chain A, B, C below the root. Handles come back as
// raw pointers that the caller owns, hence the unique_ptr around them. The root is declared after
// the bytes and so goes first, while the bytes it may still write to exist.
class FileRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = std::make_shared<Bytes>(hive_test::EmptyHive(3));
    root_ = hive_test::OpenMemory(bytes_);
    ASSERT_NE(root_, nullptr);
    std::unique_ptr<file_reg> made(root_->CreateKey(u"A\\B\\C"));
    ASSERT_NE(made, nullptr);
  }
  WString NameAt(const WString& path) {
    std::unique_ptr<file_reg> key(root_->OpenKey(path));
    return key == nullptr ? u"<none>" : key->GetName();
  }

  std::shared_ptr<Bytes> bytes_;
  std::unique_ptr<file_reg> root_;
};

// Lookup ignores case but GetName gives the stored spelling: "a\b" opens the key named "B". Only
// one backslash at the end is dropped, so "A\B\" opens B, while "A\B\\" still has an empty
// component and fails, as do an empty path and a leading backslash.
TEST_F(FileRegTest, PathsOpenByComponentWithOneTrailingBackslashIgnored) {
  const struct {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"A", u"A"},
      {u"a\\b", u"B"},
      {u"A\\B\\C", u"C"},
      {u"A\\B\\", u"B"},
      {u"A\\B\\\\", u"<none>"},
      {u"", u"<none>"},
      {u"\\", u"<none>"},
      {u"\\A", u"<none>"},
      {u"A\\\\B", u"<none>"},
      {u"A\\X", u"<none>"},
      {u"A\\B\\C\\D", u"<none>"},
  };
  // Prints the code of the first character to mark the failing row; for the empty path that is its
  // closing nul, 0.
  for (const auto& c : cases) EXPECT_EQ(NameAt(c.path), c.name) << static_cast<int>(c.path[0]);
}

TEST_F(FileRegTest, CreateMakesMissingKeysAndOpensExistingOnes) {
  const Bytes before = *bytes_;
  // Spelt in lower case on purpose: a comparison that minded case would create a second chain
  // instead of finding the first.
  std::unique_ptr<file_reg> again(root_->CreateKey(u"a\\b\\c"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetName(), u"C");
  EXPECT_EQ(*bytes_, before);  // nothing was created
  // Two levels are missing; the handle returned is for the last of them.
  std::unique_ptr<file_reg> deeper(root_->CreateKey(u"A\\B\\C\\D\\E"));
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(deeper->GetName(), u"E");
  std::unique_ptr<file_reg> b(root_->OpenKey(u"A\\B"));
  // Still one subkey after both calls, so no twin of C was made.
  EXPECT_EQ(b->GetSubkeyCount(), 1u);
  EXPECT_EQ(b->GetSubkeyName(0), u"C");
  // An index past the end gives an empty name, not an error.
  EXPECT_EQ(b->GetSubkeyName(1), u"");
  EXPECT_EQ(root_->CreateKey(u"A\\\\B"), nullptr);
  // The write side hands out the same handle.
  ro_reg& writer = *root_;
  std::unique_ptr<ro_reg> written(writer.CreateKey(u"A"));
  EXPECT_NE(written, nullptr);
}

// GetString answers for type 1 alone and GetDword for type 4 with exactly four bytes; anything
// else gives the caller's default. The defaults "-" and 9 differ from the stored data, so a
// default cannot pass for a read.
TEST_F(FileRegTest, TypedReads) {
  const uint8_t eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t eight_count = 8;
  const char16_t expand[] = u"%X%";
  // Counts are in bytes and include the nul: four units of two bytes, 8 in all.
  const uint32_t expand_count = sizeof expand;
  ASSERT_TRUE(root_->SetString(u"sz", u"text"));
  ASSERT_TRUE(root_->SetString(u"empty", u""));
  ASSERT_TRUE(root_->SetValue(u"expand", expand, &expand_count, 2));
  ASSERT_TRUE(root_->SetDword(u"dword", 7));
  ASSERT_TRUE(root_->SetValue(u"long dword", eight, &eight_count, 4));
  EXPECT_EQ(root_->GetString(u"sz", u"-"), u"text");
  EXPECT_EQ(root_->GetString(u"empty", u"-"), u"");
  EXPECT_EQ(root_->GetString(u"expand", u"-"), u"-");
  EXPECT_EQ(root_->GetString(u"dword", u"-"), u"-");
  EXPECT_EQ(root_->GetString(u"missing", u"-"), u"-");
  EXPECT_EQ(root_->GetDword(u"dword", 9), 7u);
  // The first four bytes would read as 1, but the size is wrong, so the default comes back.
  // RegValue objects are more lenient and read such a value from its first four bytes.
  EXPECT_EQ(root_->GetDword(u"long dword", 9), 9u);
  EXPECT_EQ(root_->GetDword(u"sz", 9), 9u);
}

TEST_F(FileRegTest, SetStringStoresTheTextAndItsNul) {
  ASSERT_TRUE(root_->SetString(u"two", u"ab"));
  uint8_t data[16];
  // The count works both ways: the room in the buffer goes in, the size of the data comes out.
  uint32_t count = sizeof data;
  uint32_t type = 0;
  ASSERT_TRUE(root_->QueryValue(u"two", data, &count, &type));
  // Two characters and the nul, two bytes each.
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(Bytes(data, data + 6), (Bytes{'a', 0, 'b', 0, 0, 0}));
  const uint8_t raw[3] = {1, 2, 3};
  const uint32_t raw_count = 3;
  ASSERT_TRUE(root_->SetBinary(u"bin", raw, &raw_count));
  // The query before left 6 here, so the full room has to be set again.
  count = sizeof data;
  ASSERT_TRUE(root_->QueryValue(u"bin", data, &count, &type));
  EXPECT_EQ(type, 3u);
}

// Handles to subkeys change the hive in memory only; releasing them writes nothing. The bytes
// change when the root handle goes.
TEST_F(FileRegTest, OnlyTheRootHandleWritesTheHiveBack) {
  // Writes out the keys made in SetUp, so that `closed` is a settled state and later differences
  // come from this test alone.
  ASSERT_TRUE(root_->Close());
  const Bytes closed = *bytes_;
  root_ = hive_test::OpenMemory(bytes_);
  std::unique_ptr<file_reg> sub(root_->OpenKey(u"A"));
  ASSERT_TRUE(sub->SetDword(u"v", 1));  // inline into a new value cell: a pending bin
  std::unique_ptr<file_reg> made(sub->CreateKey(u"New"));
  made.reset();
  sub.reset();
  // Nothing reaches the file before the root handle writes the hive back.
  EXPECT_EQ(*bytes_, closed);
  root_.reset();
  EXPECT_NE(*bytes_, closed);
  // An empty report means that the check found nothing wrong with the written hive.
  EXPECT_EQ(hive_test::Lint(*bytes_), "");
  // Opens the written bytes anew, so the key must be found in them and not in the memory of the
  // old handle.
  root_ = hive_test::OpenMemory(bytes_, true);
  EXPECT_EQ(NameAt(u"A\\New"), u"New");
}

// The limit of 512 levels is counted from the root of the hive, not from the handle used. One more
// level is refused from the root with a long path, and also with a single component from the
// deepest key.
TEST_F(FileRegTest, NoKeyIsCreatedDeeperThanTheTreesWindowsMakes) {
  WString path = u"k";
  // The path starts with one component and gains 511 more, 512 in all.
  for (int i = 1; i < 512; ++i) path += u"\\k";
  const std::unique_ptr<file_reg> deepest(root_->CreateKey(path));
  ASSERT_NE(deepest, nullptr);  // 512 levels below the root
  EXPECT_EQ(std::unique_ptr<file_reg>(root_->CreateKey(path + u"\\k")), nullptr);
  EXPECT_EQ(std::unique_ptr<file_reg>(deepest->CreateKey(u"k")), nullptr);
  const std::unique_ptr<file_reg> reopened(root_->OpenKey(path));
  ASSERT_NE(reopened, nullptr);
  // The refused calls must not leave a partly made key behind.
  EXPECT_EQ(reopened->GetSubkeyCount(), 0u);
  EXPECT_EQ(std::unique_ptr<file_reg>(reopened->CreateKey(u"k")), nullptr);
}

// Neither a null file nor 8192 zero bytes gives a handle; Open reports both by returning null.
TEST_F(FileRegTest, HivesThatDoNotOpenGiveNoHandle) {
  EXPECT_EQ(file_reg::Open(nullptr, true), nullptr);
  auto garbage = std::make_shared<Bytes>(8192, 0);
  EXPECT_EQ(hive_test::OpenMemory(garbage), nullptr);
}

TEST_F(FileRegTest, AFailedWriteBackIsReported) {
  // Settles the changes from SetUp first; otherwise they would use up the single write allowed
  // below.
  ASSERT_TRUE(root_->Close());
  // The root's key node, changed in place, goes out (one write); the new bins then fail to.
  root_ = hive_test::OpenMemory(bytes_, false, 1);
  ASSERT_NE(root_, nullptr);
  ASSERT_TRUE(root_->SetDword(u"v", 1));
  EXPECT_FALSE(root_->Close());
}

}  // namespace

namespace {

// The library's own path: a hive file in a folder, reached through a posix_dir.
TEST(FileRegOnDisk, OpensChangesAndWritesBackThroughADirectory) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("SYSTEM"), hive_test::EmptyHive(5));
  posix_dir folder(dir.path());
  {
    // Opened for writing, yet a missing file is not made: Open finds hives and does not create
    // them.
    std::unique_ptr<file_reg> root(file_reg::Open(&folder, u"system2", false));
    EXPECT_EQ(root, nullptr);  // no such file: nothing is created
    root.reset(file_reg::Open(&folder, u"SYSTEM", false));
    ASSERT_NE(root, nullptr);
    std::unique_ptr<file_reg> key(root->CreateKey(u"ControlSet001\\Services"));
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetString(u"ImagePath", u"system32\\drivers\\x.sys"));
    // The subkey handle goes before the root handle it came from is closed.
    key.reset();
    EXPECT_TRUE(root->Close());
  }
  EXPECT_EQ(hive_test::Lint(hive_test::ReadFile(dir.File("SYSTEM"))), "");
  // The cast to ri_dir picks the overload of Open that takes no read-only flag.
  std::unique_ptr<file_reg> reader(file_reg::Open(static_cast<ri_dir*>(&folder), u"SYSTEM"));
  ASSERT_NE(reader, nullptr);
  // Key and value names are spelt in another case than when they were stored, so this also checks
  // the lookup after a round trip through the file.
  std::unique_ptr<file_reg> key(reader->OpenKey(u"controlset001\\SERVICES"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString(u"imagepath", u""), u"system32\\drivers\\x.sys");
}

// Level, code and cause code of each traced error.
std::vector<std::tuple<int32_t, uint32_t, uint32_t>> g_traced;
// Takes the plain trace lines and drops them; the test looks at error reports only.
void IgnoreLine(Common::EventLevel, uint32_t, uint32_t, const char16_t*) {}
void RecordError(Common::EventLevel level, const Common::Error& error) {
  // Code and cause are copied as numbers, so nothing refers to the error object after the call. An
  // error with no cause shows up as 0, as in the first row of the table.
  g_traced.emplace_back(level, error.Code(), error.GetCause().Code());
}

// The hive layer answers only with a null handle; the file's reason reaches the trace at level 4.
TEST(FileRegOnDisk, TheReasonAHiveFileFailsIsTraced) {
  RegisterTraceSink(&IgnoreLine, nullptr, &RecordError);
  const int32_t saved_level = GetTraceLevel();
  // Lowers the threshold so that the error reports get through to the sink; the old level is put
  // back at the end for the tests that follow.
  SetTraceLevel(Common::EventLevelDebug);
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("SYSTEM"), hive_test::EmptyHive(5));
  halvane_test::FailingReadFolder unreadable(dir.path());
  posix_dir plain(dir.path());
  // The missing file appears twice because reading and writing must give the same reason: a failed
  // open, with "not found" as its cause.
  const struct {
    rio_dir* folder;
    const char16_t* name;
    bool read_only;
    uint32_t code;
    uint32_t cause;
  } cases[] = {
      // The first read gives a few bytes, which the exact read of the base block reports as the
      // end of the file.
      {&unreadable, u"SYSTEM", true, FileErrEndOfFile, 0},
      {&plain, u"missing", true, FileErrOpen, FileErrNotFound},
      {&plain, u"missing", false, FileErrOpen, FileErrNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.read_only ? " read-only" : " read-write"));
    g_traced.clear();
    EXPECT_EQ(std::unique_ptr<file_reg>(file_reg::Open(c.folder, c.name, c.read_only)), nullptr);
    // Stops before the element access below, which would be undefined on an empty vector.
    ASSERT_FALSE(g_traced.empty());
    // Checks the first report alone; later ones may follow from it.
    EXPECT_EQ(g_traced[0], std::make_tuple(int32_t{Common::EventLevelError}, c.code, c.cause));
  }
  SetTraceLevel(saved_level);
}

}  // namespace
