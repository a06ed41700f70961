// The driver-store look-up over index files written by tests/inf/fixtures/driver_store.py from the
// stored layout: found and not found, chains, the bounds of chain heads, folder names and records,
// damaged chains and offsets, and the errors of missing or unreadable index files.
#include "inf/driver_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/posix_dir.h"
#include "message_ids.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Quote;
using hive_test::RunCommand;

using engine_test::MessageOf;

std::vector<uint32_t> Numbers(const std::string& json, const std::string& key) {
  std::vector<uint32_t> out;
  std::smatch list;
  if (!std::regex_search(json, list, std::regex("\"" + key + "\": \\[([^\\]]*)\\]"))) return out;
  const std::string items = list[1];
  const std::regex number("-?\\d+");
  for (auto it = std::sregex_iterator(items.begin(), items.end(), number);
       it != std::sregex_iterator(); ++it) {
    out.push_back(static_cast<uint32_t>(std::stol(it->str())));
  }
  return out;
}

// A folder holding the two index files of one description.
class Store {
 public:
  explicit Store(const std::string& spec) {
    reg_test::FillCatalogTexts(
        {MessageId::kOpenDriverStoreIndexFailed, MessageId::kReadDriverStoreFailed});
    const std::string spec_file = scratch_.File("spec.json");
    hive_test::WriteFile(spec_file, hive_test::Bytes(spec.begin(), spec.end()));
    int status = -1;
    layout_ = RunCommand(
        "python3 " +
            Quote(std::string(HALVANE_SOURCE_DIR) + "/tests/inf/fixtures/driver_store.py") + " " +
            Quote(scratch_.path()) + " < " + Quote(spec_file),
        &status);
    EXPECT_EQ(status, 0) << spec;
    std::filesystem::remove(spec_file);
    dir_ = std::make_unique<posix_dir>(scratch_.path());
  }

  // Looks `name` up; the folder name found, or "<none>".
  std::string Find(const char16_t* name) {
    Processor::String folder;
    return FindInDriverStore(dir_.get(), Processor::String(name), folder)
               ? engine_test::Utf8(folder.c_str())
               : "<none>";
  }
  uint32_t FindEntry(const char16_t* name) {
    std::unique_ptr<ri_file> table(dir_->OpenFile(u"infpub.dat", false));
    return table != nullptr ? DriverStoreFindEntry(table.get(), name) : 0xDEAD;
  }
  uint32_t Entry(size_t i) { return Numbers(layout_, "entries").at(i); }
  std::vector<uint32_t> Buckets() { return Numbers(layout_, "buckets"); }
  const std::string& path() const { return scratch_.path(); }
  posix_dir* dir() { return dir_.get(); }

 private:
  hive_test::ScratchDir scratch_;
  std::string layout_;
  std::unique_ptr<posix_dir> dir_;
};

TEST(DriverStore, FindsTheEntryIgnoringCase) {
  Store store(
      R"({"entries": [{"name": "oem1.inf", "refs": [0]}, {"name": "oem22.inf", "refs": [1]}],
                  "records": [{"text": "oem1.inf_x86_0c2b"}, {"text": "oem22.inf_x86_77"}]})");
  EXPECT_EQ(store.Find(u"OEM1.INF"), "oem1.inf_x86_0c2b");
  EXPECT_EQ(store.Find(u"oem22.inf"), "oem22.inf_x86_77");
  EXPECT_EQ(store.FindEntry(u"Oem1.Inf"), store.Entry(0));
  EXPECT_EQ(store.Find(u"oem2.inf"), "<none>");
  EXPECT_EQ(store.Find(u"oem1.in"), "<none>");    // a stored name that is longer
  EXPECT_EQ(store.Find(u"oem1.infx"), "<none>");  // one that is shorter
  EXPECT_EQ(store.Find(u""), "<none>");
}

// Names of equal unit sums share a bucket: "abc.inf", "bca.inf", "bac.inf", "cab.inf", "acb.inf".
TEST(DriverStore, WalksTheChainOfABucket) {
  Store store(R"({"entries": [{"name": "abc.inf", "refs": [0]}, {"name": "bca.inf", "refs": [1]},
                              {"name": "bac.inf"}, {"name": "cab.inf", "refs": [2]}],
                  "records": [{"text": "first"}, {"text": "second"}, {"text": "third"}]})");
  const std::vector<uint32_t> buckets = store.Buckets();
  ASSERT_EQ(buckets[0], buckets[1]);
  ASSERT_EQ(buckets[0], buckets[3]);
  EXPECT_EQ(store.Find(u"abc.inf"), "first");
  EXPECT_EQ(store.Find(u"BCA.inf"), "second");
  EXPECT_EQ(store.Find(u"cab.inf"), "third");
  EXPECT_EQ(store.Find(u"bac.inf"), "<none>");  // found, but every reference is none
  EXPECT_EQ(store.FindEntry(u"bac.inf"), store.Entry(2));
  EXPECT_EQ(store.FindEntry(u"acb.inf"), 0u);
}

TEST(DriverStore, ChainHeadsOutsideTheirBounds) {
  // Bucket of "a.inf": 97 + 46 + 105 + 110 + 102 = 460.
  const struct {
    const char* what;
    const char* spec;
    const char* expected;
  } cases[] = {
      {"head of exactly 2035", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}], "heads": {"460": 2035}})",
       "<none>"},
      {"head equal to the bound", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}], "bound": 2052})",
       "<none>"},
      {"head past the bound", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}], "bound": 2000})",
       "<none>"},
      {"head past the file", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}], "heads": {"460": 900000}, "bound": 1000000})",
       "<none>"},
      {"negative head", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}], "heads": {"460": -5}})",
       "<none>"},
      {"head just above 2035 inside the table", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}], "heads": {"460": 2036}})",
       "<none>"},
      {"sound", R"({"entries": [{"name": "a.inf", "refs": [0]}],
         "records": [{"text": "pkg"}]})",
       "pkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(c.spec);
    EXPECT_EQ(store.Find(u"a.inf"), c.expected);
  }
}

TEST(DriverStore, DamagedChainsEnd) {
  // The chain "abc.inf", "bca.inf" (at 2052 and 2152) whose second next offset is damaged; the
  // searched "cab.inf" lies in the same bucket.
  const struct {
    const char* what;
    const char* next;
  } cases[] = {
      {"a loop back to the head", "2052"},
      {"a loop onto itself", "2152"},
      {"past the file", "4000000000"},
      {"into the bucket table", "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(R"({"entries": [{"name": "abc.inf", "refs": [0]}, {"name": "bca.inf", "next": )" +
                std::string(c.next) + R"(}], "records": [{"text": "p"}]})");
    ASSERT_EQ(store.Entry(1), 2152u);
    EXPECT_EQ(store.FindEntry(u"cab.inf"), 0u);
    EXPECT_EQ(store.Find(u"abc.inf"), "p");
  }
}

TEST(DriverStore, FolderNamesAndRecords) {
  const std::string name1023(1023, 'n');
  const std::string name1024(1024, 'n');
  const struct {
    const char* what;
    std::string refs;
    std::string records;
    const char* expected;
  } cases[] = {
      {"a name of 1023 units", "[0]", "{\"text\": \"" + name1023 + "\"}", nullptr},
      {"a name of 1024 units, then a short one", "[0, 1]",
       "{\"text\": \"" + name1024 + "\"}, {\"text\": \"short\"}", "short"},
      {"none references are passed over", R"(["none", "none", 1])",
       R"({"text": "x"}, {"text": "third"})", "third"},
      {"all eight none", R"(["none", "none", "none", "none", "none", "none", "none", "none"])",
       R"({"text": "x"})", "<none>"},
      {"a record past the file", R"([{"raw": 5000}, 0])", R"({"text": "ok"})", "ok"},
      {"a record without its terminator", "[1, 0]",
       R"({"text": "ok"}, {"text": "cut", "unterminated": true})", "ok"},
      {"the only record without its terminator", "[0]", R"({"text": "cut", "unterminated": true})",
       "<none>"},
      {"folder names that are not one plain name", "[0, 1, 2, 3, 4]",
       R"({"text": ".."}, {"text": "a\\b"}, {"text": "x/y"}, {"text": ""}, {"text": "good"})",
       "good"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store store("{\"entries\": [{\"name\": \"x.inf\", \"refs\": " + c.refs + "}], \"records\": [" +
                c.records + "]}");
    EXPECT_EQ(store.Find(u"x.inf"), c.expected != nullptr ? c.expected : name1023);
  }
}

TEST(DriverStore, EntriesCutShort) {
  // The entry's name without its 0 unit at the very end of infpub.dat, or the references cut.
  Store unterminated(R"({"entries": [{"name": "x.inf", "refs": [0]}], "records": [{"text": "p"}],
                        "truncate": {"infpub.dat": 2072}})");
  EXPECT_EQ(unterminated.Find(u"x.inf"), "<none>");
  Store cut(R"({"entries": [{"name": "x.inf", "refs": [0]}], "records": [{"text": "p"}],
               "truncate": {"infpub.dat": 2140}})");
  EXPECT_EQ(cut.Find(u"x.inf"), "<none>");
}

TEST(DriverStore, MissingOrUnreadableIndexFiles) {
  const struct {
    const char* what;
    const char* spec;
    const char* expected;
  } cases[] = {
      {"no infstor.dat, name not stored", R"({"omit": ["infstor.dat"]})",
       "Failed to open Driver Store database file 'infstor.dat'."},
      {"no infpub.dat", R"({"omit": ["infpub.dat"]})",
       "Failed to open Driver Store database file 'infpub.dat'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(c.spec);
    try {
      store.Find(u"missing.inf");
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), ErrDriverStoreDb);
      EXPECT_EQ(MessageOf(error), c.expected);
      EXPECT_NE(error.GetCause().Code(), 0u);
    }
  }
  // A read that fails: infpub.dat is a folder, which opens but cannot be read.
  Store store(R"({"omit": ["infpub.dat"]})");
  std::filesystem::create_directory(store.path() + "/infpub.dat");
  try {
    store.Find(u"x.inf");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), ErrDriverStoreDb);
    EXPECT_EQ(MessageOf(error), "Failed to read Vista Driver Store.");
  }
}

TEST(DriverStore, HashOfNames) {
  // Sums of the lower-cased units modulo 509; a sum past 2^31 wraps to a negative number, whose
  // remainder is negative too.
  const struct {
    std::u16string name;
    int32_t hash;
  } cases[] = {
      {u"oem1.inf", (111 + 101 + 109 + 49 + 46 + 105 + 110 + 102) % 509},
      {u"OEM1.INF", (111 + 101 + 109 + 49 + 46 + 105 + 110 + 102) % 509},
      {u"\u00C4.inf", (0xE4 + 46 + 105 + 110 + 102) % 509},
      {u"", 0},
      {std::u16string(32769, u'\uFFFF'), -241},
  };
  for (const auto& c : cases) EXPECT_EQ(DriverStoreHash(c.name.c_str()), c.hash);
}

}  // namespace
