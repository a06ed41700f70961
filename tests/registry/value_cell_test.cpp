// Key and value cells: how data is stored (inline, one cell, big data), how values are updated and
// deleted, how names are stored and matched, and what a new key's cell holds.
#include "registry/hive/value_cell.h"

#include <gtest/gtest.h>

#include "registry/hive/key_cell.h"
#include "registry/hive/hive.h"
#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Bytes;
using registry::ValueCell;

class ValueCellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    empty3_ = new Bytes(hive_test::EmptyHive(3));
    empty5_ = new Bytes(hive_test::EmptyHive(5));
  }
  static void TearDownTestSuite() {
    delete empty3_;
    delete empty5_;
  }

  void Open(uint32_t minor = 3) {
    bytes_ = std::make_shared<Bytes>(minor == 5 ? *empty5_ : *empty3_);
    root_ = hive_test::OpenMemory(bytes_);
    ASSERT_NE(root_, nullptr);
  }
  registry::Hive& hive() { return *registry::HiveOf(*root_); }
  uint64_t key() { return root_->key_offset(); }

  ValueCell Cell(const WString& name) {
    ValueCell cell;
    EXPECT_TRUE(registry::ReadValueCell(hive(), registry::FindValue(hive(), key(), name), cell));
    return cell;
  }
  bool Set(const WString& name, const Bytes& data, uint32_t type = 3) {
    const uint32_t count = static_cast<uint32_t>(data.size());
    return root_->SetValue(name, data.data(), &count, type);
  }
  Bytes Get(const WString& name, uint32_t* type = nullptr) {
    uint32_t count = 0;
    uint32_t t = 0;
    root_->QueryValue(name, nullptr, &count, &t);
    Bytes data(count);
    EXPECT_TRUE(root_->QueryValue(name, data.data(), &count, &t));
    if (type != nullptr) *type = t;
    return data;
  }
  bool IsAllocated(uint32_t cell) {
    uint32_t size = 0;
    return registry::CellDataSize(hive(), cell, size);
  }

  static Bytes* empty3_;
  static Bytes* empty5_;
  std::shared_ptr<Bytes> bytes_;
  std::unique_ptr<file_reg> root_;
};
Bytes* ValueCellTest::empty3_ = nullptr;
Bytes* ValueCellTest::empty5_ = nullptr;

TEST_F(ValueCellTest, SmallDataIsInlineAndLongerDataHasACell) {
  Open();
  ASSERT_TRUE(Set(u"four", {1, 2, 3, 4}));
  ASSERT_TRUE(Set(u"five", {1, 2, 3, 4, 5}));
  ASSERT_TRUE(Set(u"none", {}));
  EXPECT_EQ(Cell(u"four").data_length_word(), 0x80000004u);
  EXPECT_EQ(Cell(u"five").data_length_word(), 5u);
  EXPECT_EQ(Cell(u"none").data_length_word(), 0x80000000u);
  EXPECT_EQ(Get(u"four"), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Get(u"five"), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Get(u"none"), Bytes());
}

TEST_F(ValueCellTest, QueryReportsTheSizeWhenTheBufferIsTooSmall) {
  Open();
  const Bytes twelve(12, 7);
  ASSERT_TRUE(Set(u"v", twelve, 3));
  uint8_t buffer[12] = {};
  uint32_t count = 0;
  uint32_t type = 0;
  EXPECT_FALSE(root_->QueryValue(u"v", buffer, &count, &type));
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(type, 3u);
  count = 12;
  EXPECT_TRUE(root_->QueryValue(u"v", buffer, &count, &type));
  EXPECT_EQ(Bytes(buffer, buffer + 12), twelve);
  count = 12;
  EXPECT_FALSE(root_->QueryValue(u"missing", buffer, &count, &type));
  EXPECT_EQ(count, 0u);
}

TEST_F(ValueCellTest, SettingAgainReplacesTypeAndDataInPlace) {
  Open();
  ASSERT_TRUE(root_->SetDword(u"v", 5));
  const uint64_t offset = registry::FindValue(hive(), key(), u"v");
  ASSERT_TRUE(root_->SetString(u"V", u"text"));
  EXPECT_EQ(root_->GetValueCount(), 1u);
  EXPECT_EQ(registry::FindValue(hive(), key(), u"v"), offset);
  uint32_t type = 0;
  EXPECT_EQ(Get(u"v", &type).size(), 10u);
  EXPECT_EQ(type, 1u);
}

TEST_F(ValueCellTest, GrowingGetsNewStorageAndShrinkingKeepsTheOldCell) {
  Open();
  ASSERT_TRUE(Set(u"v", {1, 2, 3, 4}));
  ASSERT_TRUE(Set(u"v", Bytes(8, 8)));  // inline to a cell: nothing to free
  const uint32_t eight = Cell(u"v").data_word();
  EXPECT_TRUE(IsAllocated(eight));
  ASSERT_TRUE(Set(u"v", Bytes(16, 16)));  // a bigger cell; the old one is freed
  const uint32_t sixteen = Cell(u"v").data_word();
  EXPECT_NE(sixteen, eight);
  EXPECT_FALSE(IsAllocated(eight));
  ASSERT_TRUE(Set(u"v", Bytes(10, 10)));  // fits the old cell: written in place
  EXPECT_EQ(Cell(u"v").data_word(), sixteen);
  ASSERT_TRUE(Set(u"v", {9, 9}));  // inline; the data cell stays allocated
  EXPECT_TRUE(Cell(u"v").is_inline());
  EXPECT_TRUE(IsAllocated(sixteen));
  EXPECT_EQ(Get(u"v"), (Bytes{9, 9}));
}

TEST_F(ValueCellTest, DataOverOneSegmentIsBigDataFromMinorVersionFour) {
  for (uint32_t minor : {3u, 5u}) {
    Open(minor);
    Bytes big(40000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(Set(u"big", big));
    ASSERT_TRUE(Set(u"edge", Bytes(16344, 1)));
    EXPECT_EQ(Get(u"big"), big);
    registry::CellCopy head;
    ASSERT_TRUE(registry::ReadCell(hive(), Cell(u"big").data_word(), 8, head));
    EXPECT_EQ(head.data()[0] == 'd' && head.data()[1] == 'b', minor == 5) << minor;
    ASSERT_TRUE(registry::ReadCell(hive(), Cell(u"edge").data_word(), 8, head));
    EXPECT_FALSE(head.data()[0] == 'd' && head.data()[1] == 'b');
    // Shrinking big data below one segment must not write 5000 bytes into the small db cell.
    ASSERT_TRUE(Set(u"big", Bytes(5000, 3)));
    EXPECT_EQ(Get(u"big"), Bytes(5000, 3));
    ASSERT_TRUE(root_->Close());
    EXPECT_EQ(hive_test::Lint(*bytes_), "") << minor;
  }
}

TEST_F(ValueCellTest, DataOfMoreSegmentsThanABigDataCellCountsIsRefused) {
  Open(5);
  // The segment count is 16 bits wide. The length is refused before any of the data is read, so a
  // small buffer stands in for the 1 GB that would be stored.
  const uint8_t data[16] = {};
  const uint32_t count = 16344u * 0x10000u;
  EXPECT_FALSE(root_->SetValue(u"huge", data, &count, 3));
  uint32_t size = 0;
  uint32_t type = 0;
  EXPECT_FALSE(root_->QueryValue(u"huge", nullptr, &size, &type));
  EXPECT_EQ(root_->GetValueCount(), 0u);
}

TEST_F(ValueCellTest, BigDataWhoseSegmentsShareACellIsRefused) {
  Open(5);
  ASSERT_TRUE(Set(u"big", Bytes(40000, 7)));
  // Every entry of the segment list names the first segment: the length then counts data that
  // the hive does not hold, up to a gigabyte from a few cells.
  registry::CellCopy head;
  ASSERT_TRUE(registry::ReadCell(hive(), Cell(u"big").data_word(), 8, head));
  registry::CellCopy list;
  ASSERT_TRUE(registry::ReadCell(hive(), head.Get32(4), 12, list));
  list.Set32(4, list.Get32(0));
  list.Set32(8, list.Get32(0));
  ASSERT_TRUE(registry::WriteCell(hive(), list, 12));
  uint32_t count = 0;
  uint32_t type = 0;
  root_->QueryValue(u"big", nullptr, &count, &type);
  EXPECT_EQ(count, 0u);  // no size is reported for it
  Bytes buffer(40000);
  count = 40000;
  EXPECT_FALSE(root_->QueryValue(u"big", buffer.data(), &count, &type));
}

TEST_F(ValueCellTest, DeletingTheOnlyValueKeepsTheList) {
  Open();
  ASSERT_TRUE(root_->SetDword(u"a", 1));
  registry::KeyNode node;
  ASSERT_TRUE(registry::ReadKeyNode(hive(), key(), node));
  const uint32_t list = node.value_list();
  EXPECT_TRUE(root_->DeleteValue(u"A"));
  ASSERT_TRUE(registry::ReadKeyNode(hive(), key(), node));
  EXPECT_EQ(node.value_count(), 0u);
  EXPECT_EQ(node.value_list(), list);
  EXPECT_FALSE(root_->DeleteValue(u"a"));
}

TEST_F(ValueCellTest, DeletingKeepsTheOrderOfTheOthers) {
  Open();
  for (const char16_t* name : {u"a", u"b", u"c"}) ASSERT_TRUE(root_->SetDword(name, 1));
  EXPECT_TRUE(root_->DeleteValue(u"b"));
  ASSERT_EQ(root_->GetValueCount(), 2u);
  EXPECT_EQ(root_->GetValueName(0), u"a");
  EXPECT_EQ(root_->GetValueName(1), u"c");
  EXPECT_EQ(root_->GetValueName(2), u"");
}

TEST_F(ValueCellTest, TheDefaultValueIsFoundAgainAndStoredInTheNativeForm) {
  Open();
  ASSERT_TRUE(root_->SetString(u"", u"one"));
  ASSERT_TRUE(root_->SetString(u"", u"two"));
  EXPECT_EQ(root_->GetValueCount(), 1u);
  EXPECT_EQ(root_->GetString(u"", u"?"), u"two");
  EXPECT_FALSE(Cell(u"").compressed_name());
  EXPECT_EQ(Cell(u"").name_length(), 0u);
}

TEST_F(ValueCellTest, NamesAreStoredEightBitWhenTheyFitAndMatchedWithoutCase) {
  Open();
  const struct {
    const char16_t* name;
    const char16_t* other_case;
    bool eight_bit;
  } cases[] = {
      {u"Plain", u"pLAIN", true},
      {u"\u00EBigenaardig", u"\u00CBIGENAARDIG", true},  // Latin-1: 8-bit, matched as UTF-16
      {u"\u041A\u043B\u044E\u0447", u"\u043A\u041B\u042E\u0427", false},
      {u"ab\u20AC", u"AB\u20AC", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(root_->SetDword(c.name, 1)) << static_cast<int>(c.name[0]);
    ASSERT_TRUE(root_->SetDword(c.other_case, 2));
    EXPECT_EQ(root_->GetDword(c.name, 0), 2u);
    const ValueCell cell = Cell(c.name);
    EXPECT_EQ(cell.compressed_name(), c.eight_bit);
    EXPECT_EQ(cell.name_length(),
              std::char_traits<char16_t>::length(c.name) * (c.eight_bit ? 1 : 2));
  }
  EXPECT_EQ(root_->GetValueCount(), 4u);
  // A stored name that only begins with the wanted one is another name.
  EXPECT_EQ(root_->GetDword(u"Plai", 9), 9u);
  EXPECT_EQ(root_->GetDword(u"Plainer", 9), 9u);
}

TEST_F(ValueCellTest, ANewKeyFollowsItsParentsTimeAndSecurity) {
  Open();
  registry::KeyNode parent;
  ASSERT_TRUE(registry::ReadKeyNode(hive(), key(), parent));
  registry::SecurityCell security;
  ASSERT_TRUE(registry::ReadSecurityCell(hive(), parent.security(), security));
  const uint32_t references = security.reference_count();
  std::unique_ptr<file_reg> child(root_->CreateKey(u"Child"));
  ASSERT_NE(child, nullptr);
  registry::KeyNode node;
  ASSERT_TRUE(registry::ReadKeyNode(hive(), child->key_offset(), node));
  EXPECT_EQ(node.Get64(registry::nk::kLastWrite), parent.Get64(registry::nk::kLastWrite) + 256);
  EXPECT_EQ(node.security(), parent.security());
  EXPECT_EQ(node.parent(), key());
  EXPECT_TRUE(node.compressed_name());
  ASSERT_TRUE(registry::ReadSecurityCell(hive(), parent.security(), security));
  EXPECT_EQ(security.reference_count(), references + 1);
}

TEST_F(ValueCellTest, DamagedValueDataIsRefusedNotRead) {
  Open();
  ASSERT_TRUE(Set(u"v", Bytes(64, 1)));
  // The data length claims more than the data cell holds.
  ValueCell cell = Cell(u"v");
  cell.Set32(registry::vk::kDataLength, 100000);
  ASSERT_TRUE(registry::WriteValueCell(hive(), cell));
  uint32_t count = 0;
  uint32_t type = 0;
  EXPECT_FALSE(root_->QueryValue(u"v", nullptr, &count, &type));
  EXPECT_EQ(count, 0u);
  // An update must not write 200 bytes in place into the 64-byte cell either.
  cell.Set32(registry::vk::kDataLength, 300);
  ASSERT_TRUE(registry::WriteValueCell(hive(), cell));
  ASSERT_TRUE(Set(u"v", Bytes(200, 2)));
  EXPECT_EQ(Get(u"v"), Bytes(200, 2));
  // Inline data longer than the field.
  cell = Cell(u"v");
  cell.Set32(registry::vk::kDataLength, 0x80000010u);
  ASSERT_TRUE(registry::WriteValueCell(hive(), cell));
  count = 64;
  uint8_t buffer[64];
  EXPECT_FALSE(root_->QueryValue(u"v", buffer, &count, &type));
}

TEST_F(ValueCellTest, AnEmptyValueHasNoDataCellToFreeWhenItGrows) {
  Open();
  ASSERT_TRUE(Set(u"v", Bytes(2, 1)));
  // Empty data outside the field: the data word names no storage of the value, here the cell of
  // the key itself.
  ValueCell cell = Cell(u"v");
  cell.Set32(registry::vk::kDataLength, 0);
  cell.Set32(registry::vk::kData, static_cast<uint32_t>(key()));
  ASSERT_TRUE(registry::WriteValueCell(hive(), cell));
  EXPECT_EQ(Get(u"v"), Bytes());
  ASSERT_TRUE(Set(u"v", Bytes(8, 3)));
  EXPECT_TRUE(IsAllocated(static_cast<uint32_t>(key())));
  EXPECT_EQ(Get(u"v"), Bytes(8, 3));
  ASSERT_TRUE(root_->Close());
  EXPECT_EQ(hive_test::Lint(*bytes_), "");
}

}  // namespace
