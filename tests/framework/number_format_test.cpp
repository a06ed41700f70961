// The radix and ICU number formats.
#include "framework/number_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/string.h"
#include "framework/string_util.h"
#include "framework/variant.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::U;
using halvane_test::Utf8;
using Processor::NumberFormat;
using Processor::String;
using Processor::Variant;

// Runs as a static initialiser, so the catalog call happens before a test body asks for a format.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

// The output string starts non-empty, so a Format that appends to it or leaves it alone shows up
// in the result. An expected empty text therefore means that Format cleared the string and
// returned 0.
std::string FormatWith(const NumberFormat& format, const Variant& value, int32_t min_digits = 0) {
  String out(u"previous");
  const int32_t length = format.Format(out, value, min_digits);
  EXPECT_EQ(length, out.length());
  return Utf8(out);
}

TEST(NumberFormatHexTest, Radix16) {
  std::unique_ptr<NumberFormat> hex(NumberFormat::Create(1));
  // The width of the variant's type decides the digits of a negative number: -1 gives eight F
  // digits as a 32-bit value and sixteen as a 64-bit one.
  EXPECT_EQ(FormatWith(*hex, Variant(-1)), "FFFFFFFF");
  EXPECT_EQ(FormatWith(*hex, Variant(int64_t{-1})), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(FormatWith(*hex, Variant(0)), "0");
  EXPECT_EQ(FormatWith(*hex, Variant(255), 8), "000000FF");
  EXPECT_EQ(FormatWith(*hex, Variant(uint32_t{0xABCDEF})), "ABCDEF");
  EXPECT_EQ(FormatWith(*hex, Variant(uint64_t{0x1D2A})), "1D2A");
  EXPECT_EQ(FormatWith(*hex, Variant(1), 40), std::string(32, '0') + "1");  // 33 units at most
}

TEST(NumberFormatHexTest, Radix10TakesOnlyIntegers) {
  std::unique_ptr<NumberFormat> dec(NumberFormat::Create(2));
  // Decimal output is unsigned as well, so the 32-bit -1 prints as 2^32 - 1.
  EXPECT_EQ(FormatWith(*dec, Variant(-1)), "4294967295");
  EXPECT_EQ(FormatWith(*dec, Variant(uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(FormatWith(*dec, Variant(42), 5), "00042");
  for (const Variant& other :
       {Variant(1.0), Variant("7"), Variant(true), Variant(), Variant(Processor::Date(5.0))}) {
    EXPECT_EQ(FormatWith(*dec, other), "") << other.GetType();
  }
  std::unique_ptr<NumberFormat> any_kind(NumberFormat::Create(77));
  EXPECT_EQ(FormatWith(*any_kind, Variant(255)), "255");
}

TEST(NumberFormatHexTest, FormatToBufferKeepsLowDigits) {
  Processor::NumberFormatHEX hex(16);
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  // The value has five digits and the buffer takes three, so the leading A and B are dropped. The
  // fourth unit keeps its filler because the write stays within the capacity of 3.
  EXPECT_EQ(hex.FormatToBuffer(buffer, 3, Variant(uint32_t{0xABCDE}), 0), 3);
  EXPECT_EQ(std::u16string(buffer, 4), u"CDE#");  // no terminator
  // Padding comes before the cut: six digits give 000001, of which the last four remain.
  EXPECT_EQ(hex.FormatToBuffer(buffer, 4, Variant(1), 6), 4);
  EXPECT_EQ(std::u16string(buffer, 4), u"0001");
  // A capacity of 0 writes nothing.
  char16_t guard[2] = {u'#', u'#'};
  // The buffer starts at the second unit, so a write just before it would change guard[0] and a
  // write at its start would change guard[1].
  EXPECT_EQ(hex.FormatToBuffer(guard + 1, 0, Variant(5), 0), 0);
  EXPECT_EQ(std::u16string(guard, 2), u"##");
  EXPECT_EQ(hex.FormatToBuffer(buffer, 4, Variant(1.5), 0), 0);
}

TEST(NumberFormatHexTest, Parse) {
  struct Case {
    const char* text;
    double value;
    uint32_t count;
  };
  // The count covers everything consumed, including a sign and a 0x prefix, even when no digit
  // follows: "+-1" stops after one sign with value 0. The prefix switches this decimal format to
  // base 16, so "-0x10" gives -16 after 5 units. Leading spaces, grouping commas and decimal
  // points are not accepted.
  const Case cases[] = {
      {"0x1F", 31, 4}, {"0X1f", 31, 4},   {"-12abc", -12, 3},
      {"+-1", 0, 1},   {"12.5", 12, 2},   {"0x", 0, 2},
      {"x1", 0, 0},    {"12:30", 12, 2},  {"007", 7, 3},
      {"", 0, 0},      {" 5", 0, 0},      {"5 ", 5, 1},
      {"1,000", 1, 1}, {"0-1", 0, 1},     {"0x1x", 1, 3},
      {"+7", 7, 2},    {"-0x10", -16, 5}, {"18446744073709551616", 0, 20},  // wraps modulo 2^64
  };
  std::unique_ptr<NumberFormat> dec(NumberFormat::Create(2));
  for (const Case& c : cases) {
    // No row expects 99, so a Parse that fails to store the count is caught even where the
    // expected count is 0.
    uint32_t count = 99;
    EXPECT_EQ(dec->Parse(U(c.text), &count), c.value) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  std::unique_ptr<NumberFormat> hex(NumberFormat::Create(1));
  uint32_t count = 0;
  // Without a prefix this format reads base 16 and stops at the z: 15 * 16 + 15 = 255 after two
  // units.
  EXPECT_EQ(hex->Parse(U("ffz"), &count), 255.0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(hex->Parse(U("10"), nullptr), 16.0);
}

TEST(NumberFormatIcuTest, FormatsInTheLocale) {
  std::unique_ptr<NumberFormat> locale(NumberFormat::Create(0));
  EXPECT_EQ(FormatWith(*locale, Variant(1234567)), "1,234,567");
  EXPECT_EQ(FormatWith(*locale, Variant(-5)), "-5");
  EXPECT_EQ(FormatWith(*locale, Variant(uint32_t{4000000000u})), "4,000,000,000");
  // 64-bit integers bypass the locale's grouping and come out as plain unsigned digits, unlike the
  // 32-bit values above.
  EXPECT_EQ(FormatWith(*locale, Variant(int64_t{1234567})), "1234567");
  EXPECT_EQ(FormatWith(*locale, Variant(int64_t{-1})), "18446744073709551615");
  EXPECT_EQ(FormatWith(*locale, Variant(int64_t{5}), 3), "005");  // the radix path honours it
  // At most three fraction digits are kept until SetMaximumFractionDigits changes the limit.
  EXPECT_EQ(FormatWith(*locale, Variant(1.23456)), "1.235");
  EXPECT_EQ(FormatWith(*locale, Variant(true)), "");
  EXPECT_EQ(FormatWith(*locale, Variant("12")), "");
  EXPECT_EQ(FormatWith(*locale, Variant(Processor::Date(1.0))), "");
  locale->SetMaximumFractionDigits(1);
  EXPECT_EQ(FormatWith(*locale, Variant(1.25)), "1.2");  // half-even
  EXPECT_EQ(FormatWith(*locale, Variant(1.35)), "1.4");
}

TEST(NumberFormatIcuTest, PatternsAndParse) {
  std::unique_ptr<NumberFormat> padded(Processor::NumberFormatICU::FromPattern(U("0000")));
  EXPECT_EQ(FormatWith(*padded, Variant(42)), "0042");
  // A second decimal point makes the pattern invalid. FromPattern still returns an object, and the
  // failure appears only as empty output from Format.
  std::unique_ptr<NumberFormat> broken(Processor::NumberFormatICU::FromPattern(U("#,##0.0.0")));
  EXPECT_EQ(FormatWith(*broken, Variant(42)), "");

  std::unique_ptr<NumberFormat> locale(NumberFormat::Create(0));
  uint32_t count = 99;
  EXPECT_EQ(locale->Parse(U("abc"), &count), 0.0);
  EXPECT_EQ(count, 0u);
  // Grouping commas belong to the number here, whereas the radix parser stops at them. The seven
  // units of "1,234.5" are consumed and the rest is left to the caller.
  EXPECT_EQ(locale->Parse(U("1,234.5 KB"), &count), 1234.5);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(locale->Parse(U("42"), &count), 42.0);
  EXPECT_EQ(count, 2u);
}

// For values that ICU formats, the result is the length needed and not the length written. A
// capacity of 4 returns 6 and leaves the buffer untouched, so a caller must compare the result
// with its capacity. An exact fit of 6 has no terminator; a capacity of 7 leaves room for one.
TEST(NumberFormatIcuTest, FormatToBufferLikeExtract) {
  Processor::NumberFormatICU* locale =
      static_cast<Processor::NumberFormatICU*>(NumberFormat::Create(0));
  std::unique_ptr<NumberFormat> owner(locale);
  char16_t buffer[7];
  std::fill(buffer, buffer + 7, u'#');
  EXPECT_EQ(locale->FormatToBuffer(buffer, 4, Variant(12345), 0), 6);  // "12,345" does not fit
  EXPECT_EQ(std::u16string(buffer, 7), u"#######");
  EXPECT_EQ(locale->FormatToBuffer(buffer, 6, Variant(12345), 0), 6);
  EXPECT_EQ(std::u16string(buffer, 7), u"12,345#");
  EXPECT_EQ(locale->FormatToBuffer(buffer, 7, Variant(12345), 0), 6);
  EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"12,345\0", 7));
  // 64-bit values go to the radix format's buffer form: low digits, no terminator.
  EXPECT_EQ(locale->FormatToBuffer(buffer, 3, Variant(int64_t{12345}), 0), 3);
  EXPECT_EQ(std::u16string(buffer, 3), u"345");
}

// Letters of either case continue after 9, up to 35 for z. The slash and the opening bracket are
// the direct neighbours of 0 and Z, so they catch range checks that are off by one.
TEST(DigitValueTest, Table) {
  EXPECT_EQ(::DigitValue(u'0'), 0);
  EXPECT_EQ(::DigitValue(u'9'), 9);
  EXPECT_EQ(::DigitValue(u'A'), 10);
  EXPECT_EQ(::DigitValue(u'z'), 35);
  EXPECT_EQ(::DigitValue(u'/'), -1);
  EXPECT_EQ(::DigitValue(u'['), -1);
  EXPECT_EQ(::DigitValue(u'\u0660'), -1);  // Arabic-Indic zero is no digit here
}

TEST(NumberFormatTest, VirtualOperationOrder) {
  using halvane_test::VirtualSlot;
  // Both FormatToBuffer functions follow the five base entries, so a virtual function added to or
  // moved within NumberFormat shifts these numbers.
  EXPECT_EQ(VirtualSlot(&NumberFormat::Format), 0u);
  EXPECT_EQ(VirtualSlot(&NumberFormat::Parse), 1u);
  EXPECT_EQ(VirtualSlot(&NumberFormat::SetMaximumFractionDigits), 2u);
  // Destructors take slots 3 and 4.
  EXPECT_EQ(VirtualSlot(&Processor::NumberFormatHEX::FormatToBuffer), 5u);
  EXPECT_EQ(VirtualSlot(&Processor::NumberFormatICU::FormatToBuffer), 5u);
}

}  // namespace
