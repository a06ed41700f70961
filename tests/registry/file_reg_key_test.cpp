// Registry keys and values over hives: interface queries, the Variant tables in both directions,
// iterators with their fixed counts, and when a hive is written back.
#include "registry/file_reg_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/posix_dir.h"
#include "framework/meta_class.h"
#include "framework/trace.h"
#include "registry/hive/file_reg.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Bytes;
using Processor::AutoRef;
using Processor::Binary;
using Processor::RegKey;
using Processor::RegValue;
using Processor::String;
using Processor::TypedRegValue;
using Processor::Variant;

// Converts to UTF-8 so that names and texts can be compared with plain literals and read in a
// failure message.
std::string Narrow(const String& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Copies the bytes out while the local reference holds the binary, so the result stays valid after
// the variant is gone. The tests call it where the expected type is TBinary.
std::vector<uint8_t> BytesOf(const Variant& value) {
  const AutoRef<Binary> binary = value.GetBinary();
  return std::vector<uint8_t>(binary->GetData(), binary->GetData() + binary->GetSize());
}

// An empty vector may give a null data(), and memcpy must not get a null pointer even for zero
// bytes, hence the check before the copy. The variant then holds a binary of size 0, which is not
// the same as an empty variant: the write test stores the first and gets no entry for the second.
Variant BinaryVariant(const std::vector<uint8_t>& bytes) {
  AutoRef<Binary> binary(new Binary(static_cast<uint32_t>(bytes.size())), Processor::kAttachRef);
  if (!bytes.empty()) std::memcpy(binary->GetData(), bytes.data(), bytes.size());
  return Variant(binary);
}

// The base block: what a hive rewrites only when it is closed.
Bytes BaseBlock(const Bytes& hive) { return Bytes(hive.begin(), hive.begin() + 4096); }

// Open hands out a key object even when no hive can be read, so callers see the failure only in
// the answers: null for iterators, subkeys and values, and an empty name.
TEST(FileRegKeyTest, KeyWithoutHiveAnswersEverythingEmpty) {
  hive_test::ScratchDir scratch;
  posix_dir dir(scratch.path());
  // Two ways to have no hive: a folder that lacks the file, and no folder at all.
  const AutoRef<RegKey> keys[] = {FileRegKey::Open(&dir, u"missing"),
                                  FileRegKey::Open(nullptr, u"missing")};
  for (const AutoRef<RegKey>& key : keys) {
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Values(), nullptr);
    EXPECT_EQ(key->Subkeys(), nullptr);
    EXPECT_TRUE(key->GetName().isEmpty());
    EXPECT_EQ(key->OpenKey(u"A"), nullptr);
    EXPECT_EQ(key->CreateKey(u"A"), nullptr);
    EXPECT_EQ(key->OpenValue(u"v"), nullptr);
    // The deletes have no result to check; it is enough that they return on a key with no hive.
    key->DeleteValue(u"v");
    key->DeleteKey(u"A");
  }
  // A file that is no hive opens the same way.
  hive_test::WriteFile(scratch.File("junk"), Bytes(8192, 0x5a));
  const AutoRef<RegKey> junk = FileRegKey::Open(&dir, u"junk");
  ASSERT_NE(junk, nullptr);
  EXPECT_EQ(junk->Subkeys(), nullptr);
  // The key is still held here, so this shows that opening the file and asking for its subkeys
  // left its bytes alone.
  EXPECT_EQ(hive_test::ReadFile(scratch.File("junk")), Bytes(8192, 0x5a));
}

// A query succeeds for the object's own id and the ids of its bases, and fails for the other
// family and for id 0. The value need not exist in the hive: OpenValue still gives an object for
// it.
TEST(FileRegKeyTest, InterfacesAnswerTheirOwnIdsAndTheirBases) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  const AutoRef<RegKey> key = reg_test::OpenMemoryKey(bytes);
  const AutoRef<RegValue> value = key->OpenValue(u"v");
  ASSERT_NE(value, nullptr);
  // The pointers are borrowed; `key` and `value` above hold the objects for as long as the table
  // is used.
  const struct {
    Processor::Interface* object;
    uint32_t id;
    bool answered;
  } cases[] = {
      {key.Get(), InterfaceIdFileRegKey, true},
      {key.Get(), Processor::InterfaceIdRegKey, true},
      {key.Get(), Processor::InterfaceIdRegValue, false},
      {key.Get(), 0, false},
      {value.Get(), InterfaceIdFileRegValue, true},
      {value.Get(), Processor::InterfaceIdTypedRegValue, true},
      {value.Get(), Processor::InterfaceIdRegValue, true},
      {value.Get(), Processor::InterfaceIdRegKey, false},
      {value.Get(), InterfaceIdFileRegKey, false},
  };
  for (const auto& c : cases) {
    const Processor::InterfaceRef answer = c.object->QueryInterface(c.id);
    EXPECT_EQ(static_cast<bool>(answer), c.answered) << std::hex << c.id;
    if (!answer) continue;
    // The answer carries the meta class of the id asked for, not of the object's own class: asking
    // the value for InterfaceIdRegValue gives that id back, while its own GetMetaClass below
    // reports InterfaceIdFileRegValue.
    EXPECT_EQ(answer.GetMetaClass()->GetInterfaceId(), c.id);
    // The reference that came with the answer is given back by hand, through the answer's own meta
    // class and object pointer. This is why rows without an answer must leave the loop step
    // earlier.
    answer.GetMetaClass()->Release(answer.GetObject());
  }
  EXPECT_EQ(key->GetMetaClass()->GetInterfaceId(), InterfaceIdFileRegKey);
  EXPECT_EQ(value->GetMetaClass()->GetInterfaceId(), InterfaceIdFileRegValue);
  const AutoRef<TypedRegValue> typed(value.Get(), Processor::kCastRef);
  EXPECT_NE(typed, nullptr);
  const AutoRef<FileRegKey> file_key(key.Get(), Processor::kCastRef);
  // Going down to FileRegKey and back up to RegKey must end at the same address, so the cast gives
  // the same object and not a wrapper.
  EXPECT_EQ(static_cast<RegKey*>(file_key.Get()), key.Get());
}

class FileRegValueReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The number in hex(n) is the stored type, and the bytes after it are stored as written, so
    // lengths that do not fit the type can be set up too. Strings are little-endian UTF-16: 61,00
    // is "a".
    bytes_ = std::make_shared<Bytes>(
        reg_test::HiveFromReg("[R\\K]\n"
                              "\"sz\"=hex(1):61,00,62,00,63,00,00,00\n"
                              "\"sz nul\"=hex(1):61,00,00,00,62,00,00,00\n"
                              "\"sz odd\"=hex(1):61,00,62\n"
                              "\"sz empty\"=hex(1):\n"
                              "\"expand\"=hex(2):25,00,58,00,25,00,00,00\n"
                              "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                              "\"dword\"=dword:00000007\n"
                              "\"dword short\"=hex(4):07,01\n"
                              "\"dword long\"=hex(4):01,02,03,04,05,06,07,08\n"
                              "\"qword\"=hex(b):01,02,03,04,05,06,07,88\n"
                              "\"qword short\"=hex(b):01,02\n"
                              "\"binary\"=hex(3):01,02,03\n"
                              "\"binary empty\"=hex(3):\n"
                              "\"none\"=hex(0):09\n"
                              "\"big endian\"=hex(5):00,00,00,01\n"));
    // An empty result would mean that the text was not turned into a hive; stopping here keeps the
    // later steps from failing for a less clear reason.
    ASSERT_FALSE(bytes_->empty());
    root_ = reg_test::OpenMemoryKey(bytes_);
    key_ = root_->OpenKey(u"K");
    ASSERT_NE(key_, nullptr);
  }

  // Members are destroyed in reverse order: the key goes first, then the root, and this reference
  // to the bytes last.
  std::shared_ptr<Bytes> bytes_;
  AutoRef<RegKey> root_;
  AutoRef<RegKey> key_;
};

// Reads each stored value twice, through Get and through GetTyped, and compares type, kind and
// content. The two differ for "expand" alone: Get gives the text "%X%" with its percent signs
// kept, GetTyped gives the eight raw bytes, closing nul included, with kind 1.
TEST_F(FileRegValueReadTest, StoredTypesMapToVariants) {
  using V = Variant;
  const std::vector<uint8_t> none;
  // Texts end at the first nul, so 61,00,00,00,62,00,00,00 reads as "a". An empty string is still
  // a TString, but an empty binary reads as TEmpty, the same as a missing value.
  const struct {
    const char16_t* name;
    V::Type get;
    V::Type typed;
    uint32_t kind;
    const char* text;             // for TString
    std::vector<uint8_t> binary;  // for TBinary
    // Numbers are little-endian and surplus bytes are dropped: the dword stored as 01 to 08 gives
    // 0x04030201 from its first four bytes.
    uint64_t number;              // for TULong and TLong64
  } cases[] = {
      {u"sz", V::TString, V::TString, 0, "abc", none, 0},
      {u"sz nul", V::TString, V::TString, 0, "a", none, 0},
      {u"sz odd", V::TString, V::TString, 0, "ab", none, 0},  // the half unit is widened
      {u"sz empty", V::TString, V::TString, 0, "", none, 0},
      {u"expand", V::TString, V::TBinary, 1, "%X%", {0x25, 0, 0x58, 0, 0x25, 0, 0, 0}, 0},
      {u"multi", V::TBinary, V::TBinary, 2, "", {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}, 0},
      {u"dword", V::TULong, V::TULong, 0, "", none, 7},
      // Short numbers read with their missing bytes as 0.
      {u"dword short", V::TULong, V::TULong, 0, "", none, 0x0107},
      {u"dword long", V::TULong, V::TULong, 0, "", none, 0x04030201},
      {u"qword", V::TLong64, V::TLong64, 0, "", none, 0x8807060504030201ULL},
      {u"qword short", V::TLong64, V::TLong64, 0, "", none, 0x0201},
      {u"binary", V::TBinary, V::TBinary, 0, "", {1, 2, 3}, 0},
      {u"binary empty", V::TEmpty, V::TEmpty, 0, "", none, 0},
      {u"none", V::TBinary, V::TBinary, 0, "", {9}, 0},
      {u"big endian", V::TBinary, V::TBinary, 0, "", {0, 0, 0, 1}, 0},
      {u"missing", V::TEmpty, V::TEmpty, 0, "", none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(String(c.name)));
    // Also non-null for "missing": the object stands for a name, and whether a value is there
    // shows only when it is read.
    const AutoRef<RegValue> value = key_->OpenValue(c.name);
    ASSERT_NE(value, nullptr);
    const AutoRef<TypedRegValue> typed(value.Get(), Processor::kCastRef);
    ASSERT_NE(typed, nullptr);
    const Variant plain = value->Get(false);
    // No row expects 99, so a call that leaves the kind unset fails the comparison below.
    uint32_t kind = 99;
    const Variant with_kind = typed->GetTyped(kind, false);
    EXPECT_EQ(plain.GetType(), c.get);
    EXPECT_EQ(with_kind.GetType(), c.typed);
    EXPECT_EQ(kind, c.kind);
    // The expected types choose which content is compared. The "expand" row passes through both
    // this check and the next, once as text and once as bytes.
    if (c.get == V::TString) {
      EXPECT_EQ(Narrow(plain.GetString()), c.text);
    }
    if (c.typed == V::TBinary) {
      EXPECT_EQ(BytesOf(with_kind), c.binary);
    }
    if (c.get == V::TBinary) {
      EXPECT_EQ(BytesOf(plain), c.binary);
    }
    if (c.get == V::TULong) {
      EXPECT_EQ(plain.GetULong(), c.number);
    }
    if (c.get == V::TLong64) {
      // The qword row ends in byte 0x88, which sets the top bit and makes the signed number
      // negative; the cast compares the bits with the unsigned column.
      EXPECT_EQ(static_cast<uint64_t>(plain.GetLong64()), c.number);
    }
    EXPECT_EQ(value->GetName(), String(c.name));
  }
}

// Writes one value per variant type, lets the hive be written back, and then compares a complete
// listing made by hivex, so that the stored form is judged by a second reader and not by the code
// that wrote it.
TEST(FileRegValueWriteTest, VariantsAreStoredByTagAndReadBackByHivex) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  {
    // The inner scope matters: the hive is written back when the last object on it goes, and the
    // listing below needs the finished bytes.
    const AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes);
    const AutoRef<RegKey> key = root->CreateKey(u"K");
    ASSERT_NE(key, nullptr);
    // Opens the value afresh for each call. Set creates the value if the name is not there yet.
    auto set = [&](const char16_t* name, const Variant& value) {
      return key->OpenValue(name)->Set(value);
    };
    auto set_typed = [&](const char16_t* name, uint32_t kind, const Variant& value) {
      const AutoRef<TypedRegValue> typed(key->OpenValue(name).Get(), Processor::kCastRef);
      return typed->SetTyped(kind, value);
    };
    // Signed numbers are stored by their bits: -2 becomes dword fffffffe here and fe followed by
    // seven ff bytes as a 64-bit value.
    EXPECT_TRUE(set(u"long", Variant(int32_t{-2})));
    EXPECT_TRUE(set(u"ulong", Variant(uint32_t{7})));
    EXPECT_TRUE(set(u"string", Variant(u"ab")));
    EXPECT_TRUE(set(u"long64", Variant(int64_t{-2})));
    // Eight different bytes make the order visible: the listing shows them lowest first, 08 down
    // to 01.
    EXPECT_TRUE(set(u"ulong64", Variant(uint64_t{0x0102030405060708ULL})));
    EXPECT_TRUE(set(u"binary", BinaryVariant({1, 2, 3})));
    EXPECT_TRUE(set(u"binary empty", BinaryVariant({})));
    // Reports success but stores nothing: the listing has no "empty" entry, although "binary
    // empty" has one with no bytes.
    EXPECT_TRUE(set(u"empty", Variant()));
    // These four types have no stored form. Set returns false, and the exact listing below also
    // proves that no entry was left under their names.
    EXPECT_FALSE(set(u"bool", Variant(true)));
    EXPECT_FALSE(set(u"double", Variant(1.5)));
    EXPECT_FALSE(set(u"date", Variant(Processor::Date(1000.0))));
    EXPECT_FALSE(set(u"identifier", Variant(std::string("id"))));
    // A value of another type is replaced whatever its type.
    EXPECT_TRUE(set(u"replaced", Variant(u"text")));
    EXPECT_TRUE(set(u"replaced", Variant(uint32_t{1})));
    // Typed binaries are stored byte for byte, with no nul added and no check for whole units:
    // 25,00 stays two bytes and 61,00,00 stays three. The plain string "ab" above does get a
    // closing nul.
    EXPECT_TRUE(set_typed(u"expand", TypedRegValue::kKindExpandString, BinaryVariant({0x25, 0})));
    EXPECT_TRUE(set_typed(u"multi", TypedRegValue::kKindMultiString, BinaryVariant({0x61, 0, 0})));
    EXPECT_TRUE(set_typed(u"plain", TypedRegValue::kKindPlain, Variant(uint32_t{3})));
    // An unknown kind is refused by the return value, whereas a known kind with a variant that is
    // not binary, as in the next call, throws.
    EXPECT_FALSE(set_typed(u"kind 3", 3, BinaryVariant({1})));
    EXPECT_THROW(set_typed(u"expand text", TypedRegValue::kKindExpandString, Variant(u"x")),
                 Processor::Variant::Error);
  }
  EXPECT_EQ(reg_test::HivexListing(*bytes), std::string(reg_test::kRegHeader) +
                                                "[\\]\n\n"
                                                "[\\K]\n"
                                                "\"binary\"=hex(3):01,02,03\n"
                                                "\"binary empty\"=hex(3):\n"
                                                "\"expand\"=hex(2):25,00\n"
                                                "\"long\"=dword:fffffffe\n"
                                                "\"long64\"=hex(b):fe,ff,ff,ff,ff,ff,ff,ff\n"
                                                "\"multi\"=hex(7):61,00,00\n"
                                                "\"plain\"=dword:00000003\n"
                                                "\"replaced\"=dword:00000001\n"
                                                "\"string\"=hex(1):61,00,62,00,00,00\n"
                                                "\"ulong\"=dword:00000007\n"
                                                "\"ulong64\"=hex(b):08,07,06,05,04,03,02,01\n\n");
}

// An iterator takes its count when it is made but looks up the content of a position when asked.
// Values added later are not visited, and a position whose key was deleted still counts.
TEST(FileRegKeyIteratorTest, CountsAreFixedWhenTheIteratorIsMade) {
  auto bytes = std::make_shared<Bytes>(reg_test::HiveFromReg(
      "[R\\K]\n\"a\"=dword:00000001\n\"b\"=dword:00000002\n\"c\"=dword:00000003\n\n"
      "[R\\K\\S1]\n\n[R\\K\\S2]\n"));
  ASSERT_FALSE(bytes->empty());
  const AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes);
  const AutoRef<RegKey> key = root->OpenKey(u"K");
  ASSERT_NE(key, nullptr);

  std::unique_ptr<RegKey::Iterator> values(key->Values());
  ASSERT_NE(values, nullptr);
  // Added after the iterator was made with three values, so the loop below must stop at "c".
  ASSERT_TRUE(key->OpenValue(u"d")->Set(Variant(uint32_t{4})));
  std::vector<std::string> names;
  for (; values->IsValid(); values->Next()) names.push_back(Narrow(values->Get()->GetName()));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(values->IsValid());
  // The loop left the iterator one past its last position; a step back makes it valid again, on
  // "c".
  EXPECT_TRUE(values->Prev().IsValid());
  const Processor::InterfaceRef current = values->Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current.GetMetaClass()->GetInterfaceId(), Processor::InterfaceIdRegValue);
  EXPECT_EQ(Narrow(static_cast<RegValue*>(current.GetObject())->GetName()), "c");
  // Current, like QueryInterface, comes with a reference that the caller releases by hand.
  current.GetMetaClass()->Release(current.GetObject());

  std::unique_ptr<RegKey::SubkeyIterator> subkeys(key->Subkeys());
  ASSERT_NE(subkeys, nullptr);
  // The iterator was made with two subkeys. Deleting the second leaves "S1" at the first position
  // and nothing at the second.
  key->DeleteKey(u"S2");
  ASSERT_TRUE(subkeys->IsValid());
  EXPECT_EQ(Narrow(subkeys->Get()->GetName()), "S1");
  // The second position no longer holds a key: a key object without a hive behind it.
  ASSERT_TRUE(subkeys->Next().IsValid());
  const AutoRef<RegKey> gone = subkeys->Get();
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->Values(), nullptr);
  EXPECT_TRUE(gone->GetName().isEmpty());
  // The fixed count of two ends the walk here, not the state of the hive.
  EXPECT_FALSE(subkeys->Next().IsValid());
}

// A stored key name may contain a backslash, which a path would split into two keys. Get on such a
// name must give a key object with no hive behind it, and must not create "a" with "b" below it.
TEST(FileRegKeyIteratorTest, StoredNameWithSeparatorCreatesNothing) {
  hive_test::ScratchDir scratch;
  hive_test::RunCommand("python3 " +
                        hive_test::Quote(hive_test::FixtureDir() + "/make_empty_hive.py") + " " +
                        hive_test::Quote(scratch.File("h")));
  // The backslashes are halved twice: the C++ literal leaves two before the "b", and printf turns
  // those into one, so hivexsh receives the name a\b.
  hive_test::RunCommand("printf 'add a\\\\b\\ncommit\\n' | hivexsh -w " +
                        hive_test::Quote(scratch.File("h")));
  // Works on a copy in memory, so the file stays as the reference for the last comparison.
  auto bytes = std::make_shared<Bytes>(hive_test::ReadFile(scratch.File("h")));
  {
    // The scope releases the iterator and keys first, so the comparison after it also covers what
    // a write-back would have changed.
    const AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes);
    std::unique_ptr<RegKey::SubkeyIterator> subkeys(root->Subkeys());
    ASSERT_NE(subkeys, nullptr);
    ASSERT_TRUE(subkeys->IsValid());
    const AutoRef<RegKey> odd = subkeys->Get();
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->Values(), nullptr);
    EXPECT_EQ(root->OpenKey(u"a"), nullptr);
  }
  EXPECT_EQ(*bytes, hive_test::ReadFile(scratch.File("h")));
}

// Keys and values share one hive, and it is written back when the last of them goes, whichever
// that is. Here a single value outlives the root it came from.
TEST(FileRegKeyLifetimeTest, HiveIsWrittenWhenTheLastObjectGoes) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  const Bytes base_before = BaseBlock(*bytes);
  AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes);
  // Creates both levels of the path; the listing below shows [\A] as well as [\A\B].
  AutoRef<RegKey> key = root->CreateKey(u"A\\B");
  ASSERT_NE(key, nullptr);
  AutoRef<RegValue> value = key->OpenValue(u"v");
  ASSERT_TRUE(value->Set(Variant(u"x")));
  std::unique_ptr<RegKey::Iterator> values(key->Values());
  root = nullptr;
  key = nullptr;
  // The root and the key are gone, but the iterator and the value are left, so the base block must
  // not have changed.
  EXPECT_EQ(BaseBlock(*bytes), base_before);
  values.reset();
  EXPECT_EQ(BaseBlock(*bytes), base_before);
  // The last object on the hive: releasing it triggers the write-back.
  value = nullptr;
  EXPECT_NE(BaseBlock(*bytes), base_before);
  EXPECT_EQ(reg_test::HivexListing(*bytes), std::string(reg_test::kRegHeader) +
                                                "[\\]\n\n[\\A]\n\n[\\A\\B]\n"
                                                "\"v\"=hex(1):78,00,00,00\n\n");
}

// CloseHive is the way to learn whether the write-back worked. It succeeds only on the root, only
// when that one reference is left, and only once.
TEST(FileRegKeyLifetimeTest, CloseHiveRefusesWhileOthersHoldTheHiveAndReportsFailedWrites) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  const Bytes base_before = BaseBlock(*bytes);
  AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes);
  // A second reference to the same object as `root`, so both have to be counted when the hive is
  // to be closed.
  AutoRef<FileRegKey> file_root(root.Get(), Processor::kCastRef);
  AutoRef<RegKey> key = root->CreateKey(u"A");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(file_root->HasOtherReferences());
  EXPECT_FALSE(file_root->CloseHive());
  {
    const AutoRef<FileRegKey> file_key(key.Get(), Processor::kCastRef);
    EXPECT_FALSE(file_key->CloseHive());  // not a root
  }
  EXPECT_EQ(BaseBlock(*bytes), base_before);
  key = nullptr;
  EXPECT_FALSE(file_root->CloseHive());  // `root` still holds it
  root = nullptr;
  EXPECT_FALSE(file_root->HasOtherReferences());
  EXPECT_TRUE(file_root->CloseHive());
  // A successful close gives up the handle, so a second call has nothing to close and returns
  // false.
  EXPECT_FALSE(file_root->HasHandle());
  EXPECT_FALSE(file_root->CloseHive());
  EXPECT_NE(reg_test::HivexListing(*bytes).find("[\\A]"), std::string::npos);

  // The fewest writes that let the change itself through leave none for the close.
  bool reached = false;
  // Raises the number of writes allowed until CreateKey succeeds. The upper bound only keeps a
  // broken build from looping on; the check after the loop fails if no round got that far.
  for (int allowed = 0; allowed < 64 && !reached; ++allowed) {
    auto failing = std::make_shared<Bytes>(hive_test::EmptyHive(3));
    AutoRef<RegKey> failing_root = reg_test::OpenMemoryKey(failing, allowed);
    AutoRef<FileRegKey> failing_file(failing_root.Get(), Processor::kCastRef);
    // The key that CreateKey returns is dropped at the end of this statement. Together with the
    // release of `failing_root` below, that leaves one reference, as CloseHive demands.
    const bool changed = failing_root->CreateKey(u"A") != nullptr;
    failing_root = nullptr;
    if (!changed) continue;
    reached = true;
    EXPECT_FALSE(failing_file->CloseHive()) << allowed;
  }
  EXPECT_TRUE(reached);
}

// The sink is a plain function with no context argument, so its results go to a global that the
// test clears before each round.
std::vector<std::pair<Common::EventLevel, std::u16string>> g_traced;
// Keeps lines of the registry module only, so that traces from other parts do not upset the exact
// count in the test.
void RecordTrace(Common::EventLevel level, uint32_t module, uint32_t /*id*/, const char16_t* text) {
  if (module == registry::kRegistryModule) g_traced.emplace_back(level, text);
}

// Releasing the last key of a hive writes it back with nobody left to tell; a failure is traced.
TEST(FileRegKeyLifetimeTest, AWriteBackThatFailsWhenTheLastKeyGoesIsTraced) {
  RegisterTraceSink(&RecordTrace, nullptr, nullptr);
  // The first round, with -1, sets no limit and proves that a good write-back traces nothing; with
  // 0 the first write already fails.
  for (int allowed : {-1, 0}) {
    g_traced.clear();
    auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
    AutoRef<RegKey> root = reg_test::OpenMemoryKey(bytes, allowed);
    // Succeeds even with no writes allowed, because the change is held in memory until the hive is
    // written back.
    ASSERT_NE(root->CreateKey(u"A"), nullptr);
    root = nullptr;
    if (allowed < 0) {
      EXPECT_TRUE(g_traced.empty());
      continue;
    }
    ASSERT_EQ(g_traced.size(), 1u);
    EXPECT_EQ(g_traced[0].first, Common::EventLevelSevere);
    EXPECT_NE(g_traced[0].second.find(u"could not be written back"), std::u16string::npos);
  }
}

}  // namespace
