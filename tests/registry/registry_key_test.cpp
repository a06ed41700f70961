// Keys of the view: path opening, creation, subtree deletion, enumeration, typed writes and the
// QueryValue size protocol.
#include "registry/registry_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "registry/hive/key_cell.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Bytes;
using Processor::AutoRef;
using Processor::RegKey;

// Runs RegistryKeyLinuxImpl against hives held in memory and checks results both through the key
// objects and in the stored bytes. Most tests share a fixture that builds a hive, wraps its root
// key, and hands the bytes to independent readers once the root is released. Changes reach those
// bytes only at the write-back, so tests drop their subkey objects first and list the hive last.
// Tests that need a failing write, a damaged subkey list or no hive at all open a key of their own
// instead.
std::string Narrow(const char16_t* text) {
  std::string out;
  Processor::String(text).toUTF8String(out);
  return out;
}

// Open has to run before anything else in a test, since it fills both members.
class RegistryKeyTest : public ::testing::Test {
 protected:
  // An empty text takes the ready-made empty hive; any other text must place its keys below R,
  // parents before children.
  void Open(const std::string& reg) {
    bytes_ =
        std::make_shared<Bytes>(reg.empty() ? hive_test::EmptyHive(3) : reg_test::HiveFromReg(reg));
    ASSERT_FALSE(bytes_->empty());
    // This reference ends with the method, so afterwards the key lives on through root_ alone and
    // resetting root_ can release it.
    const AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes_);
    root_ = std::make_unique<RegistryKeyLinuxImpl>(root.Get());
  }
  // Releases the root: the hive is written back, and its listing by python3-hivex returned.
  std::string CloseAndList() {
    // The reset has to come before the listing: until then changes sit in memory and bytes_ still
    // holds the hive as it was opened.
    root_.reset();
    return reg_test::HivexListing(*bytes_);
  }
  // The caller owns what OpenSubKey returns; the temporary pointer frees it at once, so a check
  // leaves no key open.
  bool Exists(const char16_t* path) {
    return std::unique_ptr<RegistryKey>(root_->OpenSubKey(path)) != nullptr;
  }

  // Shared with the open hive, whose write-back lands in these same bytes, and still readable
  // after root_ is gone.
  std::shared_ptr<Bytes> bytes_;
  // Null before Open and again after CloseAndList.
  std::unique_ptr<RegistryKey> root_;
};

TEST_F(RegistryKeyTest, OpenSubKeyOpensEveryComponentAndRefusesEmptyOnes) {
  Open("[R\\Control]\n\n[R\\Control\\Class]\n\n[R\\Control\\Class\\X]\n");
  // A path is refused as soon as one part between backslashes is empty: "Control\" splits into
  // "Control" and an empty last part, so it fails although Control exists. Letter case does not
  // matter.
  const struct {
    const char16_t* path;
    bool opened;
  } cases[] = {
      {u"Control", true},
      {u"Control\\Class", true},
      {u"cONTROL\\class\\x", true},
      {u"Control\\", false},
      {u"\\Control", false},
      {u"Control\\\\Class", false},
      {u"", false},
      {nullptr, false},
      {u"Missing", false},
      {u"Control\\Missing", false},
      {u"Control\\Class\\X\\Y", false},
  };
  for (const auto& c : cases) {
    // One case is a null path, so the trace text is chosen before Narrow would be given the
    // pointer.
    EXPECT_EQ(Exists(c.path), c.opened) << (c.path != nullptr ? Narrow(c.path) : "null");
  }
}

TEST_F(RegistryKeyTest, CreateSubKeyMakesEveryMissingKey) {
  Open("");
  std::unique_ptr<RegistryKey> made(root_->CreateSubKey(u"A\\B\\C"));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->SetDword(u"v", 1));
  // The lower-case path must lead to the keys just made. Finding the value "v" through this second
  // object shows that both reach the same key.
  std::unique_ptr<RegistryKey> again(root_->CreateSubKey(u"a\\b\\c"));
  ASSERT_NE(again, nullptr);
  RegistryValueType type{};
  uint32_t size = 0;
  // With a null buffer the query reports only type and size, which is enough to prove that the
  // value exists.
  EXPECT_TRUE(again->QueryValue(u"V", &type, nullptr, &size));
  EXPECT_EQ(root_->CreateSubKey(u""), nullptr);
  EXPECT_EQ(root_->CreateSubKey(nullptr), nullptr);
  // The empty middle part refuses the path, and the listing below shows that no D was made under
  // A.
  EXPECT_EQ(root_->CreateSubKey(u"A\\\\D"), nullptr);
  made.reset();
  again.reset();
  EXPECT_EQ(CloseAndList(),
            std::string(reg_test::kRegHeader) +
                "[\\]\n\n[\\A]\n\n[\\A\\B]\n\n[\\A\\B\\C]\n\"v\"=dword:00000001\n\n");
}

TEST_F(RegistryKeyTest, DeleteSubKeyRemovesWholeSubtreesByRelativePath) {
  Open(
      "[R\\T]\n\n[R\\T\\A]\n\"v\"=dword:00000001\n\n[R\\T\\A\\B]\n\n[R\\T\\A\\B\\C]\n\n"
      "[R\\T\\A\\B2]\n\n[R\\Enum]\n\n[R\\Enum\\PCI]\n\n[R\\Enum\\PCI\\VEN_8086&DEV_7190]\n\n"
      "[R\\Enum\\PCI\\VEN_8086&DEV_7190\\3&1]\n\n[R\\Enum\\PCI\\Other]\n");
  std::unique_ptr<RegistryKey> t(root_->OpenSubKey(u"T"));
  ASSERT_NE(t, nullptr);
  // Takes A with B, B\C and B2 beneath it, while T itself stays, as the listing at the end shows.
  EXPECT_TRUE(t->DeleteSubKey(u"a"));
  // The same key under its stored spelling: it is already gone, and deleting a missing key is a
  // failure.
  EXPECT_FALSE(t->DeleteSubKey(u"A"));
  EXPECT_FALSE(root_->DeleteSubKey(u"Missing"));
  EXPECT_FALSE(root_->DeleteSubKey(u""));
  EXPECT_FALSE(root_->DeleteSubKey(nullptr));
  // A relative path deletes its last component below the key that the rest names.
  EXPECT_FALSE(root_->DeleteSubKey(u"Enum\\PCI\\"));
  EXPECT_FALSE(root_->DeleteSubKey(u"\\Enum"));
  EXPECT_FALSE(root_->DeleteSubKey(u"Enum\\\\PCI"));
  EXPECT_FALSE(root_->DeleteSubKey(u"Enum\\Missing\\X"));
  std::unique_ptr<RegistryKey> e(root_->OpenSubKey(u"Enum"));
  // PCI is only walked through; the last part goes together with its child "3&1", and the sibling
  // "Other" must survive.
  EXPECT_TRUE(e->DeleteSubKey(u"PCI\\VEN_8086&DEV_7190"));
  t.reset();
  e.reset();
  EXPECT_EQ(CloseAndList(),
            std::string(reg_test::kRegHeader) +
                "[\\]\n\n[\\Enum]\n\n[\\Enum\\PCI]\n\n[\\Enum\\PCI\\Other]\n\n[\\T]\n\n");
  EXPECT_EQ(hive_test::Lint(*bytes_), "");
}

// The deletion is made in memory; the file sees it only when the hive is written back, and a
// write-back that fails is reported there and leaves the file as it was.
TEST(RegistryKeyDeleteTest, DeletionTheHiveCannotWriteIsReportedAtTheClose) {
  auto bytes = std::make_shared<Bytes>(reg_test::HiveFromReg("[R\\A]\n\n[R\\A\\B]\n"));
  ASSERT_FALSE(bytes->empty());
  // A copy of the contents, not of the pointer, because the hive shares and could change the
  // original.
  const Bytes before = *bytes;
  // With 0 writes allowed, the first write of the write-back already fails.
  AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes, 0);
  {
    // The block makes the wrapper let go of the key before the hive is closed below.
    RegistryKeyLinuxImpl key(root.Get());
    EXPECT_TRUE(key.DeleteSubKey(u"A"));
    EXPECT_EQ(std::unique_ptr<RegistryKey>(key.OpenSubKey(u"A")), nullptr);
  }
  // CloseHive is called through FileRegKey, hence the cast. The new reference is taken before root
  // is dropped, so the key stays alive and the result of the close can be seen.
  const AutoRef<FileRegKey> file_root(root.Get(), Processor::kCastRef);
  root = nullptr;
  EXPECT_FALSE(file_root->CloseHive());
  EXPECT_EQ(*bytes, before);
}

TEST(RegistryKeyDeleteTest, ASubkeyListThatLeadsBackEndsTheDeletion) {
  auto bytes = std::make_shared<Bytes>(reg_test::HiveFromReg("[R\\A]\n"));
  ASSERT_FALSE(bytes->empty());
  {
    // A lists its parent's subkeys, itself among them.
    const std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes);
    const std::unique_ptr<file_reg> a(root->OpenKey(u"A"));
    ASSERT_NE(a, nullptr);
    registry::KeyNode root_node;
    registry::KeyNode a_node;
    ASSERT_TRUE(registry::ReadKeyNode(*registry::HiveOf(*root), root->key_offset(), root_node));
    ASSERT_TRUE(registry::ReadKeyNode(*registry::HiveOf(*root), a->key_offset(), a_node));
    // Count and list change together: A now claims one subkey, in the very list that holds A. So
    // A\A is A again, and so is A\A\A, without end.
    a_node.Set32(registry::nk::kSubkeyCount, 1);
    a_node.Set32(registry::nk::kSubkeyList, root_node.subkey_list());
    ASSERT_TRUE(registry::WriteKeyNode(*registry::HiveOf(*root), a_node));
  }
  const AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes);
  RegistryKeyLinuxImpl key(root.Get());
  // Simply following the list down would never finish; the deletion has to give up and return
  // false.
  EXPECT_FALSE(key.DeleteSubKey(u"A"));
  // A still opens through its own loop, so the refused deletion removed nothing and the altered
  // node was really in use.
  EXPECT_NE(std::unique_ptr<RegistryKey>(key.OpenSubKey(u"A\\A\\A")), nullptr);
}

TEST_F(RegistryKeyTest, DeleteSubKeyRemovesThousandKeys) {
  Open("");
  // Ten branches of ten keys, each with nine leaves: 1,000 keys below "Big".
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 9; ++c) {
        // The loops form 10 * 10 * 9 = 900 leaf paths; CreateSubKey adds the missing parents on
        // the way.
        const std::string path =
            "Big\\A" + std::to_string(a) + "\\B" + std::to_string(b) + "\\C" + std::to_string(c);
        // Widening char by char is enough here because the paths are plain ASCII.
        const std::u16string wide(path.begin(), path.end());
        ASSERT_NE(std::unique_ptr<RegistryKey>(root_->CreateSubKey(wide.c_str())), nullptr);
      }
    }
  }
  // A sibling that must outlast the deletion of "Big".
  ASSERT_NE(std::unique_ptr<RegistryKey>(root_->CreateSubKey(u"Kept")), nullptr);
  EXPECT_TRUE(root_->DeleteSubKey(u"Big"));
  EXPECT_FALSE(Exists(u"Big"));
  EXPECT_EQ(CloseAndList(), std::string(reg_test::kRegHeader) + "[\\]\n\n[\\Kept]\n\n");
  EXPECT_EQ(hive_test::Lint(*bytes_), "");
}

// Collects the names it is given and, when handed a key, deletes each named subkey from it during
// the enumeration.
class Recorder : public EnumKeyCallback {
 public:
  explicit Recorder(RegistryKey* deleting = nullptr) : deleting_(deleting) {}
  bool OnKey(const char16_t* name) override {
    names.push_back(Narrow(name));
    // Only successful deletions are counted, so a refused one shows up as a lower total.
    if (deleting_ != nullptr) deleted += deleting_->DeleteSubKey(name) ? 1 : 0;
    // False lets the enumeration go on; the test below receives all four names with it.
    return false;
  }
  std::vector<std::string> names;
  int deleted = 0;

 private:
  // Not owned and may be null; the key must outlive the recorder's use.
  RegistryKey* deleting_;
};

TEST_F(RegistryKeyTest, EnumSubKeysVisitsEveryKeyOnceAlsoWhenTheCallbackDeletes) {
  Open("[R\\K]\n\n[R\\K\\a]\n\n[R\\K\\b]\n\n[R\\K\\b\\x]\n\n[R\\K\\c]\n\n[R\\K\\d]\n\n[R\\E]\n");
  EXPECT_FALSE(root_->EnumSubKeys(nullptr));
  std::unique_ptr<RegistryKey> empty(root_->OpenSubKey(u"E"));
  Recorder none;
  // A key without subkeys is a success with no calls, unlike the null callback above.
  EXPECT_TRUE(empty->EnumSubKeys(&none));
  EXPECT_TRUE(none.names.empty());

  std::unique_ptr<RegistryKey> k(root_->OpenSubKey(u"K"));
  // The recorder deletes from the key being enumerated. A walk by live index would skip keys: once
  // "a" is gone, index 1 names "c" and "b" is missed.
  Recorder deleting(k.get());
  EXPECT_TRUE(k->EnumSubKeys(&deleting));
  EXPECT_EQ(deleting.names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(deleting.deleted, 4);
  Recorder after;
  EXPECT_TRUE(k->EnumSubKeys(&after));
  EXPECT_TRUE(after.names.empty());
}

TEST(RegistryKeyWithoutHiveTest, EveryOperationFails) {
  // Opened without a hive file, this gives a key object that has nothing behind it.
  const AutoRef<RegKey> none = FileRegKey::Open(nullptr, u"missing");
  RegistryKeyLinuxImpl key(none.Get());
  Recorder recorder;
  RegistryValueType type = RegistryValueBinary;
  uint32_t size = 0;
  const uint8_t byte = 1;
  EXPECT_EQ(key.OpenSubKey(u"A"), nullptr);
  EXPECT_EQ(key.CreateSubKey(u"A"), nullptr);
  EXPECT_FALSE(key.DeleteSubKey(u"A"));
  // The exception among these calls: a value that is not there counts as deleted, as it does for
  // "missing" in the write test.
  EXPECT_TRUE(key.DeleteValue(u"v"));
  EXPECT_FALSE(key.EnumSubKeys(&recorder));
  EXPECT_FALSE(key.SetDword(u"v", 1));
  EXPECT_FALSE(key.SetString(u"v", u"x", false));
  EXPECT_FALSE(key.SetString(u"v", u"x", true));
  EXPECT_FALSE(key.SetMultiString(u"v", u"x\0"));
  EXPECT_FALSE(key.SetBinary(u"v", &byte, 1, false));
  EXPECT_FALSE(key.QueryValue(u"v", &type, nullptr, &size));
}

TEST_F(RegistryKeyTest, WritesStoreTheByteLayoutsOfEveryType) {
  Open("");
  std::unique_ptr<RegistryKey> k(root_->CreateSubKey(u"K"));
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_TRUE(k->SetDword(u"dword", 0x01020304));
  EXPECT_TRUE(k->SetString(u"sz", u"ab", false));
  EXPECT_TRUE(k->SetString(u"expand", u"%A%", true));
  // A null text is stored as an empty string, a single NUL of two bytes.
  EXPECT_TRUE(k->SetString(u"null text", nullptr, false));
  // The literal's own closing NUL is the list's second one: a, NUL, b, NUL, NUL make 5 units, the
  // 10 bytes listed below.
  EXPECT_TRUE(k->SetMultiString(u"multi", u"a\0b\0"));
  // Null and empty lists are both stored as two NULs, four bytes.
  EXPECT_TRUE(k->SetMultiString(u"multi null", nullptr));
  EXPECT_TRUE(k->SetMultiString(u"multi empty", u""));
  EXPECT_TRUE(k->SetBinary(u"binary", bytes, 3, true));
  EXPECT_FALSE(k->SetBinary(u"binary", bytes, 0, false));  // leaves the value as it was
  // SetBinary refuses a length of 0, so an empty binary value needs this separate call.
  EXPECT_TRUE(StoreEmptyBinary(*k, u"binary empty"));
  EXPECT_FALSE(k->SetBinary(u"binary null", nullptr, 2, false));
  // A null name addresses the key's default value, listed as "@"; seven letters and a NUL give its
  // 16 bytes.
  EXPECT_TRUE(k->SetString(nullptr, u"default", false));
  EXPECT_TRUE(k->DeleteValue(u"missing"));
  EXPECT_TRUE(k->SetDword(u"gone", 1));
  EXPECT_TRUE(k->DeleteValue(u"GONE"));
  k.reset();
  // The listing is in name order, not in the order of the writes. "gone" and "binary null" must
  // not appear in it.
  const std::string expected = std::string(reg_test::kRegHeader) +
                               "[\\]\n\n[\\K]\n"
                               "@=hex(1):64,00,65,00,66,00,61,00,75,00,6c,00,74,00,00,00\n"
                               "\"binary\"=hex(3):01,02,03\n"
                               "\"binary empty\"=hex(3):\n"
                               "\"dword\"=dword:01020304\n"
                               "\"expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                               "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                               "\"multi empty\"=hex(7):00,00,00,00\n"
                               "\"multi null\"=hex(7):00,00,00,00\n"
                               "\"null text\"=hex(1):00,00\n"
                               "\"sz\"=hex(1):61,00,62,00,00,00\n\n";
  EXPECT_EQ(CloseAndList(), expected);
  // libregf reads the same types and sizes.
  const std::string regf = reg_test::RegfListing(*bytes_);
  // Each text is searched for on its own, so the order of values in this listing does not matter.
  for (const char* line : {"(default)\nType: string (REG_SZ)\nData size: 16\nData: default",
                           "Type: binary data (REG_BINARY)\nData size: 3",
                           "Type: 32-bit integer little-endian (REG_DWORD_LITTLE_ENDIAN)\nData "
                           "size: 4\nData: 16909060",
                           "Type: expandable string (REG_EXPAND_SZ)\nData size: 8\nData: %A%",
                           "Type: multi-value string (REG_MULTI_SZ)\nData size: 10",
                           "Type: string (REG_SZ)\nData size: 6\nData: ab"}) {
    EXPECT_NE(regf.find(line), std::string::npos) << line;
  }
}

// "Straße" and "Strasse" fold alike but differ in length: the hive layer keeps them apart, and the
// query must find the one it was asked for, also after the other is deleted.
TEST_F(RegistryKeyTest, QueryValueMatchesNamesAsEveryOtherOperationDoes) {
  Open("");
  std::unique_ptr<RegistryKey> k(root_->CreateSubKey(u"K"));
  // The escape takes exactly four hex digits, so the "e" after it is a letter of the name. This
  // name has 6 units, "Strasse" has 7.
  ASSERT_TRUE(k->SetDword(u"Stra\u00dfe", 1));
  ASSERT_TRUE(k->SetDword(u"Strasse", 2));
  RegistryValueType type = RegistryValueBinary;
  uint32_t value = 0;
  uint32_t size = sizeof value;
  ASSERT_TRUE(k->QueryValue(u"STRASSE", &type, &value, &size));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(k->DeleteValue(u"Strasse"));
  // The size is both input and output, so it is set to the buffer's capacity again before each
  // query.
  size = sizeof value;
  // DeleteValue also returns true for a missing value, so this query is the proof. It must not
  // fall back to the name with the sharp s.
  EXPECT_FALSE(k->QueryValue(u"Strasse", &type, &value, &size));
  size = sizeof value;
  ASSERT_TRUE(k->QueryValue(u"STRA\u00dfE", &type, &value, &size));
  EXPECT_EQ(value, 1u);
}

TEST_F(RegistryKeyTest, QueryValueSizeProtocol) {
  Open(
      "[R\\K]\n"
      "\"ProgramFilesDir\"=hex(1):43,00,3a,00,5c,00,00,00\n"
      "\"sz nul\"=hex(1):61,00,00,00,62,00,00,00\n"
      "\"dword\"=dword:00000007\n"
      "\"qword\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"expand\"=hex(2):25,00,00,00\n"
      "\"multi\"=hex(7):61,00,00,00,00,00\n"
      "\"binary\"=hex(3):01,02\n"
      "\"binary empty\"=hex(3):\n"
      "\"multi empty\"=hex(7):\n"
      "\"dword short\"=hex(4):01,02\n"
      "\"qword short\"=hex(b):01,02,03\n"
      "\"none\"=hex(0):05\n");
  std::unique_ptr<RegistryKey> k(root_->OpenSubKey(u"K"));
  ASSERT_NE(k, nullptr);
  // On entry size is the buffer's capacity, on return the value's size. "ProgramFilesDir" with 7
  // bytes offered reports 8 and copies nothing; with 8 it is copied. "sz nul" stores 8 bytes but
  // reports 4, as the string ends at its first NUL.
  const struct {
    const char16_t* name;
    uint32_t capacity;  // bytes offered in a buffer (0: a null buffer)
    // Also true when the buffer is too small, so a caller must compare the returned size with its
    // capacity.
    bool result;
    // The interface's own type number, not the hive's: hex(1) comes back as 2, and hex(b) and
    // hex(0) both as 1, like binary.
    uint32_t type;
    uint32_t size;
    std::vector<uint8_t> copied;  // the buffer's first `size` bytes when it was filled
  } cases[] = {
      {u"programfilesdir", 0, true, 2, 8, {}},
      {u"ProgramFilesDir", 7, true, 2, 8, {}},
      {u"ProgramFilesDir", 8, true, 2, 8, {0x43, 0, 0x3a, 0, 0x5c, 0, 0, 0}},
      {u"sz nul", 16, true, 2, 4, {0x61, 0, 0, 0}},
      {u"dword", 2, true, 5, 4, {}},
      {u"dword", 4, true, 5, 4, {7, 0, 0, 0}},
      {u"qword", 8, true, 1, 8, {1, 0, 0, 0, 0, 0, 0, 0}},
      {u"expand", 4, true, 4, 4, {0x25, 0, 0, 0}},
      {u"multi", 6, true, 3, 6, {0x61, 0, 0, 0, 0, 0}},
      {u"binary", 1, true, 1, 2, {}},
      {u"binary", 2, true, 1, 2, {1, 2}},
      {u"none", 1, true, 1, 1, {5}},
      {u"binary empty", 4, true, 1, 0, {}},
      {u"multi empty", 4, true, 3, 0, {}},
      // A short number reads with its missing bytes as 0, reported at its full width.
      {u"dword short", 4, true, 5, 4, {1, 2, 0, 0}},
      {u"qword short", 8, true, 1, 8, {1, 2, 3, 0, 0, 0, 0, 0}},
      {u"missing", 4, false, 99, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name) + " " + std::to_string(c.capacity));
    // The filler makes stray writes visible; 16 bytes is the largest capacity in the table.
    std::vector<uint8_t> buffer(16, 0xee);
    // A marker no row expects from a found value: the "missing" row checks that type and size stay
    // untouched.
    RegistryValueType type = static_cast<RegistryValueType>(99);
    uint32_t size = c.capacity;
    EXPECT_EQ(k->QueryValue(c.name, &type, c.capacity == 0 ? nullptr : buffer.data(), &size),
              c.result);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    // The whole buffer is compared: for "dword short" that is 1, 2, 0, 0 and then twelve filler
    // bytes. An empty list means that nothing may be written.
    const std::vector<uint8_t> expected = c.copied.empty() ? std::vector<uint8_t>(16, 0xee) : [&] {
      std::vector<uint8_t> filled(16, 0xee);
      std::copy(c.copied.begin(), c.copied.end(), filled.begin());
      return filled;
    }();
    EXPECT_EQ(buffer, expected);
  }
}

}  // namespace
