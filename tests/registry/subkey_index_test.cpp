// The subkey index: the list kinds made for new keys, ordered inserts into li, lf, lh and ri lists,
// hints and hashes, the lf limit, deletion, and the error of an unreadable entry.
#include "registry/hive/subkey_index.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "framework/error.h"
#include "framework/message_catalog.h"
#include "registry/hive/hive.h"
#include "registry/hive/key_cell.h"
#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Bytes;
using Processor::AutoRef;
using Processor::RegKey;
using registry::IndexCell;
using registry::IndexKind;

struct Fixture {
  std::shared_ptr<Bytes> bytes;
  std::unique_ptr<file_reg> root;
  std::unique_ptr<file_reg> parent;

  explicit Fixture(const Bytes& hive) : bytes(std::make_shared<Bytes>(hive)) {
    root = hive_test::OpenMemory(bytes);
    parent.reset(root->OpenKey(u"Parent"));
  }
  registry::Hive& hive() { return *registry::HiveOf(*root); }
  registry::KeyNode Node(const file_reg& key) {
    registry::KeyNode node;
    EXPECT_TRUE(registry::ReadKeyNode(hive(), key.key_offset(), node));
    return node;
  }
  IndexCell List(const file_reg& key) {
    IndexCell list;
    EXPECT_TRUE(registry::ReadIndexCell(hive(), Node(key).subkey_list(), list));
    return list;
  }
  std::vector<WString> Names(file_reg& key) {
    std::vector<WString> names;
    for (uint32_t i = 0; i < key.GetSubkeyCount(); ++i) names.push_back(key.GetSubkeyName(i));
    return names;
  }
  bool Create(file_reg& key, const WString& name) {
    std::unique_ptr<file_reg> made(key.CreateKey(name));
    return made != nullptr;
  }
};

TEST(SubkeyIndexTest, FirstSubkeyGetsAListOfTheHivesKind) {
  for (uint32_t minor : {3u, 5u}) {
    Fixture f(hive_test::EmptyHive(minor));
    ASSERT_TRUE(f.Create(*f.root, u"Abcdef"));
    const IndexCell list = f.List(*f.root);
    EXPECT_EQ(list.kind(), minor == 5 ? IndexKind::kLh : IndexKind::kLf);
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.Get32(8), minor == 5 ? registry::HashName(u"Abcdef")
                                        : uint32_t{'A' | 'b' << 8 | 'c' << 16 | 'd' << 24});
  }
}

TEST(SubkeyIndexTest, HintsAndHashes) {
  EXPECT_EQ(registry::FastIndexHint(u"ab"), uint32_t{'a' | 'b' << 8});
  EXPECT_EQ(registry::FastIndexHint(u"a\u0100cd"), uint32_t{'c' << 16 | 'd' << 24});
  EXPECT_EQ(registry::HashName(u""), 0u);
  EXPECT_EQ(registry::HashName(u"a"), uint32_t{'A'});
  EXPECT_EQ(registry::HashName(u"ab"), uint32_t{'A' * 37 + 'B'});
  // Upper-casing maps one unit to one unit: the sharp s stays, as the native writer keeps it.
  EXPECT_EQ(registry::HashName(u"\u00DF"), 0xDFu);
}

TEST(SubkeyIndexTest, LiInsertsKeepUpperCaseOrder) {
  Fixture f(hive_test::ListHive("li", 3, "--names Beta,delta,PHI"));
  ASSERT_NE(f.parent, nullptr);
  ASSERT_TRUE(f.Create(*f.parent, u"Charlie"));
  EXPECT_EQ(f.Names(*f.parent), (std::vector<WString>{u"Beta", u"Charlie", u"delta", u"PHI"}));
  ASSERT_TRUE(f.Create(*f.parent, u"alpha"));
  ASSERT_TRUE(f.Create(*f.parent, u"psi"));
  EXPECT_EQ(f.Names(*f.parent),
            (std::vector<WString>{u"alpha", u"Beta", u"Charlie", u"delta", u"PHI", u"psi"}));
  EXPECT_EQ(f.List(*f.parent).kind(), IndexKind::kLi);
  EXPECT_EQ(f.Node(*f.parent).subkey_count(), 6u);
}

TEST(SubkeyIndexTest, HashListInsertsKeepOrderAndConvertToTheHivesKind) {
  for (uint32_t minor : {3u, 5u}) {
    Fixture f(hive_test::ListHive("lf", minor, "--names b,D,f"));
    ASSERT_TRUE(f.Create(*f.parent, u"a"));
    ASSERT_TRUE(f.Create(*f.parent, u"C"));  // ties with "c" in the hints' upper case
    ASSERT_TRUE(f.Create(*f.parent, u"e"));
    ASSERT_TRUE(f.Create(*f.parent, u"[x"));
    ASSERT_TRUE(f.Create(*f.parent, u"{x"));
    EXPECT_EQ(f.Names(*f.parent),
              (std::vector<WString>{u"a", u"b", u"C", u"D", u"e", u"f", u"[x", u"{x"}));
    EXPECT_EQ(f.List(*f.parent).kind(), minor == 5 ? IndexKind::kLh : IndexKind::kLf);
    ASSERT_TRUE(f.root->Close());
    EXPECT_EQ(hive_test::Lint(*f.bytes), "") << minor;
  }
}

TEST(SubkeyIndexTest, FastListsStopAt505Entries) {
  Fixture f(hive_test::ListHive("lf", 3, "--children 504"));
  ASSERT_TRUE(f.Create(*f.parent, u"Zlast"));
  EXPECT_EQ(f.Node(*f.parent).subkey_count(), 505u);
  const registry::KeyNode node = f.Node(*f.parent);
  EXPECT_FALSE(f.Create(*f.parent, u"Zmore"));
  const registry::KeyNode after = f.Node(*f.parent);
  EXPECT_EQ(after.subkey_count(), 505u);
  EXPECT_EQ(after.subkey_list(), node.subkey_list());
  EXPECT_EQ(f.List(*f.parent).count(), 505u);
  // The refused key left no trace: its security cell still counts only the keys that exist.
  ASSERT_TRUE(f.root->Close());
  EXPECT_EQ(hive_test::Lint(*f.bytes), "");
}

// Freed cells are never reused, so a list copied whole into a new cell on every insert makes a hive
// grow with the square of its entries (2000 would take about 25 MB).
TEST(SubkeyIndexTest, ListsGrowWithRoomToSpare) {
  for (uint32_t minor : {3u, 5u}) {
    Fixture f(hive_test::EmptyHive(minor));
    const size_t before = f.bytes->size();
    std::unique_ptr<file_reg> key(f.root->CreateKey(u"Many"));
    ASSERT_NE(key, nullptr);
    const int kEntries = minor == 3 ? 500 : 2000;  // an lf list takes at most 505
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "n" + std::to_string(i * 7919 % kEntries);
      const WString wide(name.begin(), name.end());
      ASSERT_TRUE(key->SetDword(wide, static_cast<uint32_t>(i))) << i;
      ASSERT_TRUE(f.Create(*key, wide)) << i;
    }
    EXPECT_EQ(key->GetValueCount(), static_cast<uint32_t>(kEntries));
    EXPECT_EQ(key->GetSubkeyCount(), static_cast<uint32_t>(kEntries));
    key.reset();
    ASSERT_TRUE(f.root->Close());
    // Each entry costs a key node, a value cell, its share of the lists and of the bins: under 300
    // bytes.
    EXPECT_LT(f.bytes->size() - before, kEntries * 300u) << minor;
    EXPECT_EQ(hive_test::Lint(*f.bytes), "") << minor;
  }
}

TEST(SubkeyIndexTest, RiInsertsGoIntoTheSubListsAndNeverAddOne) {
  Fixture f(hive_test::ListHive("ri", 3, "--names b,d,f,h,j --per-leaf 3"));
  ASSERT_TRUE(f.Create(*f.parent, u"c"));
  ASSERT_TRUE(f.Create(*f.parent, u"i"));
  ASSERT_TRUE(f.Create(*f.parent, u"z"));
  ASSERT_TRUE(f.Create(*f.parent, u"a"));
  EXPECT_EQ(f.Names(*f.parent),
            (std::vector<WString>{u"a", u"b", u"c", u"d", u"f", u"h", u"i", u"j", u"z"}));
  const IndexCell ri = f.List(*f.parent);
  EXPECT_EQ(ri.kind(), IndexKind::kRi);
  EXPECT_EQ(ri.count(), 2u);
  ASSERT_TRUE(f.root->Close());
  EXPECT_EQ(hive_test::Lint(*f.bytes), "");
}

TEST(SubkeyIndexTest, RiIndexesRunOnAcrossSubLists) {
  Fixture f(hive_test::ListHive("ri", 3, "--names a,b,c,d,e --per-leaf 3"));
  const uint32_t list = f.Node(*f.parent).subkey_list();
  registry::KeyNode node;
  ASSERT_TRUE(registry::ReadKeyNode(f.hive(), registry::GetSubkeyOffset(f.hive(), list, 4), node));
  EXPECT_EQ(registry::KeyNodeName(node), u"e");
  EXPECT_EQ(registry::GetSubkeyOffset(f.hive(), list, 5), 0u);
  std::unique_ptr<file_reg> found(f.root->OpenKey(u"Parent\\D"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetName(), u"d");
}

// Lets hivex add a key to the root and commit; hivex computes the hash of its own entry.
bool HivexAddsKey(const std::shared_ptr<Bytes>& bytes, const char* python_name) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("h"), *bytes);
  int status = -1;
  hive_test::RunCommand(std::string(hive_test::SystemPython()) +
                            " -c 'import hivex,sys; h = hivex.Hivex(sys.argv[1], write=True); "
                            "h.node_add_child(h.root(), \"" +
                            python_name + "\"); h.commit(None)' " +
                            hive_test::Quote(dir.File("h")) + " 2>&1",
                        &status);
  *bytes = hive_test::ReadFile(dir.File("h"));
  return status == 0;
}

// The names of the root's subkeys as hivex reads them, one a line; empty when hivex refuses the
// hive.
std::string HivexRootNames(const Bytes& bytes) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("h"), bytes);
  int status = -1;
  const std::string out = hive_test::RunCommand(
      std::string(hive_test::SystemPython()) +
          " -c 'import hivex,sys; h = hivex.Hivex(sys.argv[1]); "
          "sys.stdout.buffer.write(\"\".join(h.node_name(c) + \"\\n\" for c in "
          "h.node_children(h.root())).encode(\"utf-8\", \"surrogatepass\"))' " +
          hive_test::Quote(dir.File("h")) + " 2>/dev/null",
      &status);
  return status == 0 ? out : std::string();
}

// Names are equal by length and full case folding, and some stored names equal to an ASCII name
// carry another hash: U+212A KELVIN SIGN is its own upper case but folds to 'k', and hivex hashes
// its "x\u017f" otherwise than Windows hashes "XS". Such a key is found, and not made a second
// time, in short and long (indexed) lists of either kind.
TEST(SubkeyIndexTest, NamesEqualByFoldingAreFoundWhateverTheirHash) {
  struct Case {
    const char* stored;  // UTF-8
    bool by_hivex;       // stored through hivex, else through the library
    const char16_t* wanted;
  };
  const Case cases[] = {{"x\u212a", false, u"xk"}, {"x\u017f", true, u"xs"}};
  std::set<IndexKind> kinds;
  for (uint32_t minor : {3u, 5u}) {
    for (int siblings : {0, 40}) {
      for (const Case& c : cases) {
        const std::string what = std::string(c.stored) + " minor " + std::to_string(minor) +
                                 " siblings " + std::to_string(siblings);
        auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(minor));
        {
          std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes);
          for (int i = 0; i < siblings; ++i) {
            const std::string name = "s" + std::to_string(i);
            ASSERT_NE(std::unique_ptr<file_reg>(root->CreateKey(WString(name.begin(), name.end()))),
                      nullptr);
          }
          if (!c.by_hivex) {
            const icu::UnicodeString name = icu::UnicodeString::fromUTF8(c.stored);
            ASSERT_NE(std::unique_ptr<file_reg>(root->CreateKey(
                          WString(name.getBuffer(), static_cast<size_t>(name.length())))),
                      nullptr);
          }
          ASSERT_TRUE(root->Close());
        }
        if (c.by_hivex) {
          ASSERT_TRUE(HivexAddsKey(bytes, c.stored)) << what;
        }
        {
          Fixture f(*bytes);
          kinds.insert(f.List(*f.root).kind());
          std::unique_ptr<file_reg> found(f.root->OpenKey(c.wanted));
          EXPECT_NE(found, nullptr) << what;
          found.reset();
          EXPECT_NE(std::unique_ptr<file_reg>(f.root->CreateKey(c.wanted)), nullptr) << what;
          EXPECT_EQ(f.root->GetSubkeyCount(), static_cast<uint32_t>(siblings + 1)) << what;
          ASSERT_TRUE(f.root->Close());
          bytes = f.bytes;
        }
        const std::string names = HivexRootNames(*bytes);
        EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), siblings + 1) << what;
        EXPECT_NE(names.find(std::string(c.stored) + "\n"), std::string::npos) << what << names;
      }
    }
  }
  EXPECT_EQ(kinds, (std::set<IndexKind>{IndexKind::kLf, IndexKind::kLh}));
}

// The index of a long list holds only while the list does: a deleted key is not found, and a key
// made again is listed once.
TEST(SubkeyIndexTest, LongListLookupsFollowDeletesAndInserts) {
  for (uint32_t minor : {3u, 5u}) {
    Fixture f(hive_test::EmptyHive(minor));
    for (int i = 0; i < 40; ++i) {
      const std::string name = "k" + std::to_string(i);
      ASSERT_TRUE(f.Create(*f.root, WString(name.begin(), name.end())));
    }
    EXPECT_NE(std::unique_ptr<file_reg>(f.root->OpenKey(u"K7")), nullptr);
    EXPECT_EQ(std::unique_ptr<file_reg>(f.root->OpenKey(u"k40")), nullptr);
    ASSERT_TRUE(f.root->DeleteKey(u"k7"));
    EXPECT_EQ(std::unique_ptr<file_reg>(f.root->OpenKey(u"K7")), nullptr) << minor;
    ASSERT_TRUE(f.Create(*f.root, u"k40"));
    EXPECT_NE(std::unique_ptr<file_reg>(f.root->OpenKey(u"K40")), nullptr) << minor;
    ASSERT_TRUE(f.Create(*f.root, u"K7"));
    ASSERT_TRUE(f.Create(*f.root, u"k7"));
    EXPECT_EQ(f.root->GetSubkeyCount(), 41u) << minor;
    ASSERT_TRUE(f.root->Close());
    EXPECT_EQ(hive_test::Lint(*f.bytes), "") << minor;
  }
}

// Counts the reads a hive makes of its file.
class CountingHiveFile : public registry::MemoryHiveFile {
 public:
  CountingHiveFile(std::shared_ptr<Bytes> bytes, int* reads)
      : registry::MemoryHiveFile(std::move(bytes)), reads_(reads) {}
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    ++*reads_;
    return registry::MemoryHiveFile::ReadAt(position, buffer, count);
  }

 private:
  int* reads_;
};

TEST(SubkeyIndexTest, AnRiNamingOneSubListTwiceSearchesItOnce) {
  Fixture f(hive_test::ListHive("ri", 3, "--names a,b,c,d,e --per-leaf 3"));
  const uint32_t list = f.Node(*f.parent).subkey_list();
  IndexCell ri;
  ASSERT_TRUE(registry::ReadIndexCell(f.hive(), list, ri));
  ASSERT_EQ(ri.kind(), IndexKind::kRi);
  ASSERT_EQ(ri.count(), 2u);
  // The cell's file position: bins start at 0x1000; the cell has its size word, "ri" and a count.
  const size_t entries = 0x1000 + list + 8;
  auto patched = [&](bool twice) {
    auto bytes = std::make_shared<Bytes>(*f.bytes);
    if (twice) {
      std::copy_n(bytes->begin() + entries, 4, bytes->begin() + entries + 4);  // [A, A]
    } else {
      (*bytes)[entries - 2] = 1;  // [A]
      (*bytes)[entries - 1] = 0;
    }
    return bytes;
  };
  auto reads_of_missing_name = [&](std::shared_ptr<Bytes> bytes) {
    int reads = 0;
    std::unique_ptr<file_reg> root(
        file_reg::Open(std::make_unique<CountingHiveFile>(std::move(bytes), &reads), true));
    EXPECT_NE(root, nullptr);
    if (root == nullptr) return -1;
    const int before = reads;
    EXPECT_EQ(registry::FindSubkey(*registry::HiveOf(*root), list, u"zzz"), 0u);
    return reads - before;
  };
  EXPECT_EQ(reads_of_missing_name(patched(true)), reads_of_missing_name(patched(false)));
}

TEST(SubkeyIndexTest, DeletingRemovesLeavesOnly) {
  for (const char* kind : {"li", "lf", "lh", "ri"}) {
    Fixture f(hive_test::ListHive(kind, 5, "--names a,b,c,d --per-leaf 2"));
    std::unique_ptr<file_reg> grandchild(f.parent->CreateKey(u"b\\inner"));
    ASSERT_NE(grandchild, nullptr);
    grandchild.reset();
    const Bytes before = *f.bytes;
    EXPECT_FALSE(f.parent->DeleteKey(u"b")) << kind;  // has a subkey
    EXPECT_FALSE(f.parent->DeleteKey(u"x")) << kind;  // not there
    EXPECT_EQ(*f.bytes, before) << kind;
    EXPECT_TRUE(f.parent->DeleteKey(u"C")) << kind;
    EXPECT_TRUE(f.parent->DeleteKey(u"d")) << kind;  // empties an ri's second sub-list
    EXPECT_EQ(f.Names(*f.parent), (std::vector<WString>{u"a", u"b"})) << kind;
    std::unique_ptr<file_reg> b(f.parent->OpenKey(u"b"));
    EXPECT_TRUE(b->DeleteKey(u"inner"));
    EXPECT_EQ(f.Node(*b).subkey_list(), 0xFFFFFFFFu);  // its emptied list is gone
    b.reset();
    EXPECT_TRUE(f.parent->DeleteKey(u"a"));
    EXPECT_TRUE(f.parent->DeleteKey(u"b"));
    EXPECT_EQ(f.parent->GetSubkeyCount(), 0u);
    EXPECT_TRUE(f.Create(*f.parent, u"again"));
    f.parent.reset();
    ASSERT_TRUE(f.root->Close());
    EXPECT_EQ(hive_test::Lint(*f.bytes), "") << kind;
  }
}

TEST(SubkeyIndexTest, UnreadableEntryDuringInsertRaisesKeyNodeNotFound) {
  static const char16_t kText[] =
      u"The specified keynode cannot be found. The registry is probably corrupted.";
  // The catalog may be loaded already; until it is, the entry is filled here.
  const void* loaded = MessageCatalog[registry::kMessageKeyNodeNotFound];
  if (loaded == nullptr) MessageCatalog[registry::kMessageKeyNodeNotFound] = kText;
  Fixture f(hive_test::ListHive("li", 3, "--names b,d,f"));
  // Break the last entry's key node signature.
  const IndexCell list = f.List(*f.parent);
  const uint64_t last = registry::IndexEntryOffset(list, 2);
  ASSERT_TRUE(f.hive().Write(last, "x", 1, false));
  // The key handles report the damage, and leave the parent unchanged.
  registry::AddStatus status = registry::AddStatus::kAdded;
  EXPECT_EQ(std::unique_ptr<file_reg>(f.parent->CreateKey(u"c", status)), nullptr);
  EXPECT_EQ(status, registry::AddStatus::kLastEntryUnreadable);
  EXPECT_EQ(f.Node(*f.parent).subkey_count(), 3u);
  f.parent.reset();
  ASSERT_TRUE(f.root->Close());
  // The key objects raise it.
  const AutoRef<RegKey> root = reg_test::OpenMemoryKey(f.bytes);
  const AutoRef<RegKey> parent = root->OpenKey(u"Parent");
  ASSERT_NE(parent, nullptr);
  try {
    (void)parent->CreateKey(u"c");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.Code(), ErrorHiveKeyNodeNotFound);
    EXPECT_EQ(e.GetTag(), 0x093053e9111a774fULL);
    std::u16string message;
    e.GetMessage(message);
    EXPECT_EQ(message, kText);
  }
  MessageCatalog[registry::kMessageKeyNodeNotFound] = loaded;
}

}  // namespace
