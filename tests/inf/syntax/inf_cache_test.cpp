/*
 * Opens INF files by name through a cache made by CreateInfCache and compares the returned
 * pointers, names, checksums and traced failures. The trace callbacks append to two vectors shared
 * by the whole program, and the fixture empties them before a test body runs, so their sizes count
 * what that test has traced. Most fixture tests write real files to a scratch directory, while a
 * minimal directory object stands in where a recorded call or a forced failure is needed.
 */
#include "inf/syntax/inf_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "framework/trace.h"
#include "inf/syntax/inf.h"
#include "tests/fileobj/minimal_objects.h"
#include "tests/fileobj/posix_test_util.h"
#include "tests/framework/vtable_slot.h"
#include "tests/inf/syntax/inf_test_util.h"
#include "tests/inf/syntax/memory_file.h"

namespace {

using halvane_test::ScratchDir;
using halvane_test::Utf8;

std::vector<std::pair<int, std::string>> texts;  // (level, text) traced
std::vector<std::pair<int, uint32_t>> errors;    // (level, code) traced

// Texts of modules other than 0x1d are dropped, so the size checks count one module's lines.
// RecordError has no such filter.
void RecordText(Common::EventLevel level, uint32_t module, uint32_t, const char16_t* text) {
  if (module == 0x1d) texts.emplace_back(level, Utf8(text));
}
void RecordError(Common::EventLevel level, const Common::Error& error) {
  errors.emplace_back(level, error.Code());
}

class InfCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTraceSink(&RecordText, nullptr, &RecordError); }
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    texts.clear();
    errors.clear();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(scratch_ / name, std::ios::binary) << bytes;
  }
  ScratchDir scratch_;
  // Must stay declared after scratch_, because members are initialized in declaration order and
  // this initializer reads scratch_.path().
  posix_dir dir_{scratch_.path() + "/"};
};

TEST_F(InfCacheTest, NamesThatDifferInCaseGetTheSameInf) {
  Write("layout.INF", "[SourceDisksNames]\n1 = disk\n");
  const auto cache = CreateInfCache(&dir_, false);
  ASSERT_NE(cache, nullptr);
  Inf* first = cache->OpenInf(u"layout.INF");
  ASSERT_NE(first, nullptr);
  // The file is gone, so a second read would fail.
  ASSERT_EQ(std::remove((scratch_ / "layout.INF").c_str()), 0);
  EXPECT_EQ(cache->OpenInf(u"Layout.inf"), first);
  // The name kept is the spelling of the first open, not the "Layout.inf" asked for second.
  EXPECT_EQ(Utf8(cache->GetName(first)), "layout.INF");
  EXPECT_NE(first->FindSection(u"SourceDisksNames"), nullptr);
  EXPECT_EQ(first->GetChecksum(), 0u);
}

TEST_F(InfCacheTest, FailuresAreTracedAndNotRemembered) {
  const auto cache = CreateInfCache(&dir_, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->OpenInf(u"missing.inf"), nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, Common::EventLevelError);
  EXPECT_EQ(errors[0].second, uint32_t{FileErrNotFound});

  Write("bad.inf", "[open\n");
  EXPECT_EQ(cache->OpenInf(u"bad.inf"), nullptr);
  // A count of one also shows that the missing file above left no text here: it was reported as an
  // error object, the parse failure as a text.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], std::make_pair(int{Common::EventLevelError},
                                     std::string("OpenInf: Failed to parse 'bad.inf'.")));

  // Both are tried again.
  Write("missing.inf", "[a]\n");
  // Opening the stream truncates the file, so the valid section replaces the broken one.
  Write("bad.inf", "[b]\n");
  EXPECT_NE(cache->OpenInf(u"missing.inf"), nullptr);
  EXPECT_NE(cache->OpenInf(u"bad.inf"), nullptr);
}

TEST_F(InfCacheTest, ChecksumOption) {
  const std::string text = "[Version]\nSignature = x\n";
  Write("a.inf", text);
  // The expected checksum is computed from the same bytes in memory, so the test needs no fixed
  // number.
  halvane_test::MemoryFile bytes(text);
  const auto cache = CreateInfCache(&dir_, true);
  ASSERT_NE(cache, nullptr);
  Inf* inf = cache->OpenInf(u"a.inf");
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(inf->GetChecksum(), ComputeStreamChecksum(&bytes));
}

TEST_F(InfCacheTest, ForeignInfsAndEmptyNames) {
  auto* dir = new halvane_test::MinimalRiDir();
  // The test keeps ownership of the directory, and the cache, declared later, is destroyed before
  // it.
  std::unique_ptr<ri_dir> owned(dir);
  const auto cache = CreateInfCache(dir, false);
  ASSERT_NE(cache, nullptr);
  auto* own = dynamic_cast<halvane_test::MinimalRiDir*>(cache->GetDir());
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, dir);  // a copy of its own
  EXPECT_EQ(cache->OpenInf(nullptr), nullptr);
  EXPECT_EQ(cache->OpenInf(u""), nullptr);
  EXPECT_EQ(own->last_call(), u"");  // the directory was not asked
  const auto foreign = halvane_test::Parse("[a]\n");
  EXPECT_EQ(cache->GetName(foreign.get()), nullptr);
  EXPECT_EQ(cache->GetName(nullptr), nullptr);
}

TEST_F(InfCacheTest, CreationFailures) {
  EXPECT_EQ(CreateInfCache(nullptr, false), nullptr);
  halvane_test::MinimalRiDir dir;
  dir.set_fail_open_dir(true);
  try {
    (void)CreateInfCache(&dir, false);
    ADD_FAILURE() << "no error thrown";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), uint32_t{FileErrOpen});
  }
  // The caller's directory still holds its error after the catch.
  EXPECT_EQ(dir.GetError().Code(), uint32_t{FileErrOpen});  // a copy was thrown
}

TEST(InfCacheInterface, SlotOrder) {
  using halvane_test::VirtualSlot;
  // These are positions in the vtable, so reordering the virtual methods fails here even if all
  // callers still compile.
  EXPECT_EQ(VirtualSlot(&InfCache::GetDir), 2u);
  EXPECT_EQ(VirtualSlot(&InfCache::GetName), 3u);
  EXPECT_EQ(VirtualSlot(&InfCache::OpenInf), 4u);
}

}  // namespace
