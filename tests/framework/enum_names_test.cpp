// Enumeration tables and the enum-value error record. The catalog range is process-wide state, so
// the test that publishes one lives in this program of its own.
#include "framework/enum_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/error_record.h"
#include "framework/message_catalog.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"

namespace {

using Processor::EnumEntry;
using Processor::EnumTable;

// Initialised before main starts the tests, so the catalog is filled whichever test runs first or
// alone.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

std::string MessageOf(const Common::Error& error) {
  std::u16string message;
  error.GetMessage(message);
  return halvane_test::Utf8(
      icu::UnicodeString(message.data(), static_cast<int32_t>(message.size())));
}

// Expected results by position: entries[i] belongs to texts[i], and the texts of one case are
// parsed in order with a common counter.
struct ParseCase {
  std::vector<const char*> texts;
  std::vector<std::pair<std::string, int32_t>> entries;
};

// A name ends at the first space, tab or equals sign, so " leading" has an empty one. Without an
// equals sign the value is the counter; each entry then leaves the counter one above its value, so
// "Y = 5" makes the following "Z" 6. A number too large for the type becomes 2147483647, and the
// entry after it wraps to the lowest value.
TEST(EnumNamesTest, ParseEntries) {
  const ParseCase cases[] = {
      {{"X", "Y = 5", "Z"}, {{"X", 0}, {"Y", 5}, {"Z", 6}}},
      {{"X", "Y = 9", "Z"}, {{"X", 0}, {"Y", 9}, {"Z", 10}}},
      {{"X = -1", "Y"}, {{"X", 1}, {"Y", 2}}},                       // the sign is never read
      {{"A=3", "B\t=\t0x10", "C"}, {{"A", 3}, {"B", 0}, {"C", 1}}},  // digits stop at 'x'
      {{"Tab\tRest", "Next"}, {{"Tab", 0}, {"Next", 1}}},
      {{" leading", "=7", ""}, {{"", 0}, {"", 7}, {"", 8}}},
      {{"Big = 99999999999", "After"}, {{"Big", 2147483647}, {"After", -2147483647 - 1}}},
  };
  for (const ParseCase& c : cases) {
    // Starts at 0 for each case and is carried from one text to the next.
    int32_t counter = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EnumEntry entry;
      Processor::ParseEnumEntry(entry, c.texts[i], counter);
      EXPECT_EQ(entry.name, c.entries[i].first) << c.texts[i];
      EXPECT_EQ(entry.value, c.entries[i].second) << c.texts[i];
    }
  }
}

TEST(EnumNamesTest, FirstEntryWins) {
  EnumEntry entries[3];
  int32_t counter = 0;
  Processor::ParseEnumEntry(entries[0], "First = 4", counter);
  Processor::ParseEnumEntry(entries[1], "Second = 4", counter);
  // Takes 5 from the counter that "Second = 4" left behind, even though that entry loses the
  // lookup for 4.
  Processor::ParseEnumEntry(entries[2], "Third", counter);
  const EnumTable table(entries, 3, "Sample");
  EXPECT_EQ(Processor::EnumValueName(table, 4), "First");
  EXPECT_EQ(Processor::EnumValueName(table, 5), "Third");
}

TEST(EnumNamesTest, ValueWithoutNameThrows) {
  EnumEntry entry;
  int32_t counter = 0;
  Processor::ParseEnumEntry(entry, "Only", counter);
  const EnumTable table(&entry, 1, "Sample");
  try {
    // The only value in the table is 0, so the lookup has to throw; a negative number also shows
    // that the sign reaches the message.
    Processor::EnumValueName(table, -3);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x10073u);
    EXPECT_EQ(error.GetTag(), 0xd864380ee514f17bULL);
    EXPECT_EQ(MessageOf(error),
              "Failed to convert value '-3' of enumerator 'Sample' to a string value.");
    EXPECT_STREQ(error.GetAnsiField("ErrorValue"), "-3");
    EXPECT_STREQ(error.GetAnsiField("EnumTypeName"), "Sample");
  }
}

TEST(EnumNamesTest, RecordFieldsAndClone) {
  const Common::Error error =
      Processor::MakeErrorRecord(0xe514f17b, 0xd864380e, 0x10073, u"msg", "14", "Type");
  // The header, then u"msg", "14" and "Type" with their NULs.
  EXPECT_EQ(error.Record()->size, sizeof(Processor::EnumErrorRecord) + 8 + 3 + 5);
  // Fields are found by exact name and type: another case, or the wide getter, gives null, and the
  // number getter gives 0.
  EXPECT_STREQ(error.GetAnsiField("ErrorValue"), "14");
  EXPECT_STREQ(error.GetAnsiField("EnumTypeName"), "Type");
  EXPECT_EQ(error.GetAnsiField("Other"), nullptr);
  EXPECT_EQ(error.GetAnsiField("errorvalue"), nullptr);
  EXPECT_EQ(error.GetWideField("ErrorValue"), nullptr);
  EXPECT_EQ(error.GetNumberField("ErrorValue"), 0);
  EXPECT_STREQ(error.GetFieldNames(), "ErrorValue,EnumTypeName");
  EXPECT_EQ(MessageOf(error), "msg");

  // A shared record is cloned when a cause is set; the clone finds its texts by their positions.
  const Common::Error shared = error;
  Common::Error changed = error;
  changed.SetCause(Common::Error(1, 2));
  ASSERT_NE(changed.Record(), error.Record());
  EXPECT_STREQ(changed.GetAnsiField("ErrorValue"), "14");
  EXPECT_STREQ(changed.GetAnsiField("EnumTypeName"), "Type");
  EXPECT_EQ(MessageOf(changed), "msg");
  EXPECT_EQ(changed.GetCause().Code(), 2u);
  EXPECT_EQ(shared.GetCause().Code(), 0u);

  EXPECT_EQ(Processor::MakeErrorRecord(1, 2, 0, u"msg", "a", "b").Code(), 0u);
  const Common::Error nulls = Processor::MakeErrorRecord(1, 2, 3, nullptr, nullptr, nullptr);
  // Null texts take no space, not even for a NUL, so the record is just its header. A null field
  // reads back as null, but a null message as an empty string.
  EXPECT_EQ(nulls.Record()->size, sizeof(Processor::EnumErrorRecord));
  EXPECT_EQ(nulls.GetAnsiField("ErrorValue"), nullptr);
  EXPECT_EQ(MessageOf(nulls), "");
}

TEST(EnumNamesTest, CatalogTextsAreReferenced) {
  // Static because the record keeps the addresses of these texts and not copies, so they must
  // outlive it.
  static struct {
    char16_t message[16] = u"catalog message";
    char type_name[8] = "Catalog";
  } catalog;
  // The range covers the whole struct, with its end one past the last byte; both texts lie inside
  // it, while the literal "7" does not.
  PublishMessageCatalogRange(&catalog, &catalog + 1);
  const Common::Error error =
      Processor::MakeErrorRecord(1, 0, 5, catalog.message, "7", catalog.type_name);
  // Withdrawn at once because the range is shared by the process. The record below still reads its
  // texts, since it has already stored their addresses.
  PublishMessageCatalogRange(nullptr, nullptr);
  const auto* record = reinterpret_cast<const Processor::EnumErrorRecord*>(error.Record());
  EXPECT_EQ(record->message, reinterpret_cast<uintptr_t>(catalog.message));
  EXPECT_EQ(record->type_name, reinterpret_cast<uintptr_t>(catalog.type_name));
  // The 2 bytes are "7" and its NUL.
  EXPECT_EQ(record->header.size, sizeof(Processor::EnumErrorRecord) + 2);  // only "7" copied
  EXPECT_EQ(MessageOf(error), "catalog message");
  EXPECT_STREQ(error.GetAnsiField("ErrorValue"), "7");
  EXPECT_EQ(error.GetAnsiField("EnumTypeName"), catalog.type_name);
}

}  // namespace
