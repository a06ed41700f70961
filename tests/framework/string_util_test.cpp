/*
 * Exercises the free text helpers for comparing, copying, searching, splitting, parsing and
 * printing numbers, and the small holders that own converted text. Typed tests run the same cases
 * over char16_t and char, while table tests loop over literal cases and check the result as well
 * as what the output arguments hold afterwards. Buffers are filled with '#' first where a test
 * must show how far a write went. The process-wide state changed here is ICU's default locale,
 * which its test puts back.
 */
#include "framework/string_util.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An ASCII literal in either unit type, so that both template instances run the same cases.
template <typename Unit>
std::basic_string<Unit> Text(const char* ascii) {
  // The iterator constructor converts each char on its own. That is right for ASCII only: where
  // char is signed, a byte above 0x7F would become 0xFFxx in the 16-bit type.
  return std::basic_string<Unit>(ascii, ascii + std::strlen(ascii));
}

template <typename Unit>
class StringTemplates : public ::testing::Test {};
using UnitTypes = ::testing::Types<char16_t, char>;
TYPED_TEST_SUITE(StringTemplates, UnitTypes);

TYPED_TEST(StringTemplates, CaseInsensitiveCompareHonoursTheCount) {
  using Unit = TypeParam;
  const auto abc = Text<Unit>("ABC");
  const auto abd = Text<Unit>("abd");
  // With a count of 2 the comparison ends before the differing C and d; with -1 it runs to the
  // terminator.
  EXPECT_EQ(string_casecmp(abc.c_str(), abd.c_str(), 2), 0);
  EXPECT_LT(string_casecmp(abc.c_str(), abd.c_str(), -1), 0);
  EXPECT_GT(string_casecmp(abd.c_str(), abc.c_str(), -1), 0);
  EXPECT_EQ(string_casecmp(Text<Unit>("Hello").c_str(), Text<Unit>("hELLO").c_str(), -1), 0);
  // When one text is a prefix of the other, the longer one is the greater.
  EXPECT_GT(string_casecmp(Text<Unit>("abc").c_str(), Text<Unit>("ab").c_str(), -1), 0);
}

TYPED_TEST(StringTemplates, NcpyCopiesAtMostNAndAlwaysTerminates) {
  using Unit = TypeParam;
  Unit buffer[6];
  std::fill(std::begin(buffer), std::end(buffer), Unit('#'));
  // The limit counts copied units without the terminator, so the target needs n + 1 units: here a,
  // b, c and the NUL at index 3. The result is the number copied.
  EXPECT_EQ(string_ncpy(buffer, Text<Unit>("abcdef").c_str(), 3), 3);
  EXPECT_EQ(std::basic_string<Unit>(buffer), Text<Unit>("abc"));
  EXPECT_EQ(buffer[4], Unit('#'));  // nothing past the n + 1 units
  EXPECT_EQ(string_ncpy(buffer, Text<Unit>("ab").c_str(), 3), 2);
  EXPECT_EQ(std::basic_string<Unit>(buffer), Text<Unit>("ab"));
  // Even a limit of 0 writes the terminator, so the target needs room for at least one unit.
  EXPECT_EQ(string_ncpy(buffer, Text<Unit>("ab").c_str(), 0), 0);
  EXPECT_EQ(buffer[0], Unit(0));
}

TYPED_TEST(StringTemplates, LengthSearchAndSpace) {
  using Unit = TypeParam;
  const auto text = Text<Unit>("path\\name");
  EXPECT_EQ(string_len(text.c_str()), 9);
  EXPECT_EQ(string_chr(text.c_str(), Unit('\\')), text.c_str() + 4);
  EXPECT_EQ(string_chr(text.c_str(), Unit('/')), nullptr);
  for (char space : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    EXPECT_TRUE(string_isspace(Unit(space))) << int(space);
  }
  EXPECT_FALSE(string_isspace(Unit('a')));
  // NUL does not count as a space, so a loop that skips spaces stops at the end of the text.
  EXPECT_FALSE(string_isspace(Unit(0)));
}

TEST(StringTemplates, Utf16InstanceUsesIcuFoldingAndSpaces) {
  // U+0130 folds to two units, i and U+0307, so a text of three units equals one of four. Equal
  // lengths are therefore no precondition for equality.
  EXPECT_EQ(string_casecmp(u"\u00C4B\u0130", u"\u00E4b\u0069\u0307", -1), 0);
  EXPECT_TRUE(string_isspace(u'\u2003'));
  EXPECT_FALSE(
      string_isspace(static_cast<char>(0xA0)));  // the C locale has no 8-bit spaces above 0x7F
}

// The ASCII shortcut must answer as the folding comparison does, also where a unit outside ASCII
// folds to ASCII ones (KELVIN SIGN, sharp s) or a text is a prefix of the other.
TEST(EqualsIgnoringCase, AgreesWithTheFoldingComparison) {
  // "[" (0x5B) and "{" (0x7B) differ by 0x20 just as a letter's two cases do. A shortcut that
  // merely ignored that bit would wrongly call them equal.
  const char16_t* const texts[] = {u"",      u"a",       u"A",       u"ab", u"AB\\x",
                                   u"ab\\X", u"k",       u"\u212A",  u"ss", u"\u00DF",
                                   u"SS",    u"x\u00DF", u"X\u1E9E", u"[",  u"{"};
  for (const char16_t* a : texts) {
    // Both orders of each pair are run, 15 times 15, so a shortcut that looks at only one side for
    // non-ASCII units is caught.
    for (const char16_t* b : texts) {
      EXPECT_EQ(EqualsIgnoringCase(a, b), string_casecmp(a, b, -1) == 0)
          << Processor::WideToNarrow(a).get() << " / " << Processor::WideToNarrow(b).get();
    }
  }
  // The loop proves only that the two functions agree; these two lines fix what the answer is.
  EXPECT_TRUE(EqualsIgnoringCase(u"\u212A", u"k"));
  EXPECT_FALSE(EqualsIgnoringCase(u"ab", u"abc"));
}

TEST(EqualsIgnoringCase, StringsCompareTheirWholeLength) {
  EXPECT_TRUE(EqualsIgnoringCase(Processor::String(u"Ab"), Processor::String(u"aB")));
  // The texts differ only behind the embedded NUL, so a comparison that stopped there would call
  // them equal.
  EXPECT_FALSE(EqualsIgnoringCase(Processor::String(u"ab\0x", 4), Processor::String(u"ab\0y", 4)));
  EXPECT_TRUE(EqualsIgnoringCase(Processor::String(u"ab\0X", 4), Processor::String(u"AB\0x", 4)));
}

TEST(StringString, FindsTheFirstExactOccurrence) {
  const char* text = "Signature=$Windows NT$ ntx86";
  EXPECT_EQ(string_string(text, "NT"), text + 19);
  EXPECT_EQ(string_string(text, "nt"), text + 23);  // case counts
  EXPECT_EQ(string_string(text, "ia64"), nullptr);
  // An empty search text is found at the very start instead of giving null.
  EXPECT_EQ(string_string(text, ""), text);
}

// One unit goes in and one comes out, so a mapping that needs two units cannot be returned: the
// full lower case of U+0130 is i followed by U+0307, the simple one is i alone.
TEST(StringTolower, UsesTheSimpleMappingOfOneUnit) {
  EXPECT_EQ(string_tolower(u'A'), u'a');
  EXPECT_EQ(string_tolower(u'a'), u'a');
  EXPECT_EQ(string_tolower(u'\u0130'), u'i');   // simple mapping of the dotted capital I
  EXPECT_EQ(string_tolower(u'\u00C9'), u'\u00E9');
  EXPECT_EQ(string_tolower(char16_t{0xD835}), char16_t{0xD835});  // a lone surrogate stays
}

TEST(StringSpn, FindsTheFirstSeparatorUnit) {
  const char16_t* text = u"a;b,c";
  // The position in the text decides, not the order of the separators: the comma is listed first,
  // but the semicolon at index 1 is found first.
  EXPECT_EQ(string_spn(text, u",;"), text + 1);
  EXPECT_EQ(string_spn(text, u"|"), nullptr);
  EXPECT_EQ(string_spn(u"", u","), nullptr);
  EXPECT_EQ(string_spn(nullptr, u","), nullptr);
}

struct SplitCase {
  const char16_t* text;
  // A set of single units, each of which splits on its own; it is not one long separator.
  const char16_t* separators;
  std::vector<WString> pieces;
};

TEST(SplitString, KeepsEmptyPiecesAndAppends) {
  const SplitCase cases[] = {
      {u"a,b", u",", {u"a", u"b"}},
      {u"a,,b", u",", {u"a", u"", u"b"}},
      {u",a", u",", {u"", u"a"}},
      {u"a,", u",", {u"a", u""}},
      {u",", u",", {u"", u""}},
      {u"a;b", u";,", {u"a", u"b"}},
      {u"a;b,c", u";,", {u"a", u"b", u"c"}},
      {u"abc", u",", {u"abc"}},
  };
  for (const SplitCase& c : cases) {
    // A piece is already present, so the test sees that new pieces go behind it and that nothing
    // is cleared. n separators add n + 1 pieces, empty ones included.
    std::vector<WString> pieces{u"kept"};
    EXPECT_TRUE(SplitString(c.text, c.separators, pieces));
    std::vector<WString> expected{u"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
  std::vector<WString> untouched{u"kept"};
  // Empty text is refused and adds nothing, although "abc" without a separator gives one piece.
  EXPECT_FALSE(SplitString(u"", u",", untouched));
  EXPECT_FALSE(SplitString(nullptr, u",", untouched));
  EXPECT_EQ(untouched, std::vector<WString>{u"kept"});
}

struct ParseCase {
  const char16_t* text;
  int radix;
  bool ok;
  uint64_t value;  // what `out` holds afterwards, also on failure
};

TEST(ParseUInt64, Table) {
  constexpr uint64_t kMax = UINT64_MAX;
  // On overflow the value stays as it was before the digit that did not fit: 18446744073709551616
  // leaves its first 19 digits. An h suffix makes the digits before it hexadecimal, so "10h" is
  // 16, and even the refused "12 h" leaves 0x12. Other failures likewise leave what was read so
  // far, as "1a" leaves 1.
  const ParseCase cases[] = {
      {u"123", 10, true, 123},
      {u"  42  ", 10, true, 42},
      {u"0", 10, true, 0},
      {u"18446744073709551615", 10, true, kMax},
      {u"18446744073709551616", 10, false, 1844674407370955161},
      {u"99999999999999999999", 10, false, 9999999999999999999u},
      // Hexadecimal forms read with radix 10.
      {u" 1Fh ", 10, true, 31},
      {u"10h", 10, true, 16},
      {u"0h", 10, true, 0},
      {u"ABh", 10, true, 171},
      {u"ffffffffffffffffh", 10, true, kMax},
      {u"10000000000000000h", 10, false, 0x1000000000000000},
      {u"0x1F", 10, true, 31},
      {u"0X1f", 10, true, 31},
      {u"00x1F", 10, true, 31},
      {u"0x", 10, false, 0},
      {u"0x ", 10, false, 0},
      {u"0x1Fh", 10, false, 31},  // no suffix after a prefix
      {u"0x0x1", 10, false, 0},   // one prefix only
      {u"1x2", 10, false, 1},     // the prefix needs a zero value
      {u"x1", 10, false, 0},      // and a digit before it
      {u"h", 10, false, 0},       // the first unit is never the suffix
      {u" h", 10, false, 0},
      {u"12 h", 10, false, 0x12},
      {u"1h2", 10, false, 1},
      // Blanks and other units.
      {u"1 2", 10, false, 1},
      {u"   ", 10, false, 0},
      {u"1a", 10, false, 1},
      {u"-1", 10, false, 0},
      {u"+1", 10, false, 0},
      {u"1\t", 10, false, 1},
      {u"\t1", 10, false, 0},
      {u"1:", 10, false, 1},
      {u"1@", 10, false, 1},
      {u"1_", 10, false, 1},
      {u"1{", 10, false, 1},
      {u"1\u0661", 10, false, 1},  // non-ASCII digits are not digits
      // Radix 16: no prefix, no suffix.
      {u"ff", 16, true, 255},
      {u"FFFFFFFFFFFFFFFF", 16, true, kMax},
      {u"10000000000000000", 16, false, 0x1000000000000000},
      {u"ffh", 16, false, 255},
      {u"0x1F", 16, false, 0},
      {u"", 16, false, 0},
  };
  for (const ParseCase& c : cases) {
    // No case expects 777, so a refused text still shows that the parser wrote its partial value.
    uint64_t out = 777;
    const std::u16string text(c.text);
    EXPECT_EQ(ParseUInt64(out, c.text, c.radix), c.ok)
        << std::string(text.begin(), text.end()) << " radix " << c.radix;
    EXPECT_EQ(out, c.value) << std::string(text.begin(), text.end());
  }
}

TEST(ParseUInt64, RefusesWithoutTouchingOut) {
  uint64_t out = 777;
  EXPECT_FALSE(ParseUInt64(out, u"", 10));
  EXPECT_FALSE(ParseUInt64(out, nullptr, 10));
  EXPECT_FALSE(ParseUInt64(out, u"12", 0));
  // Digits and letters together give 36 symbols, so 37 is the first radix too large. A radix out
  // of range is refused before the output is written.
  EXPECT_FALSE(ParseUInt64(out, u"12", 37));
  EXPECT_EQ(out, 777u);
}

std::u16string Widen(const char* ascii) { return Text<char16_t>(ascii); }

TEST(FormatUInt32, MatchesPrintf) {
  // The values sit on both sides of several changes in digit count, such as 9 and 10 or 999 and
  // 1000, and include both ends of the range.
  const uint32_t values[] = {0,       1,        9,         10,         42,        99,
                             100,     999,      1000,      65535,      100000,    999999,
                             1000000, 10000000, 123456789, 1000000000, 999999999, 4294967295u};
  for (uint32_t value : values) {
    char expected[16];
    // Ten digits and the terminator need 11 units, so 12 are enough for every 32-bit value, padded
    // or not.
    char16_t buffer[12];
    std::snprintf(expected, sizeof expected, "%u", value);
    FormatUInt32(buffer, value, kFormatTerminate);
    EXPECT_EQ(std::u16string(buffer), Widen(expected));
    std::snprintf(expected, sizeof expected, "%10u", value);
    FormatUInt32(buffer, value, kFormatPadWithBlanks | kFormatTerminate);
    EXPECT_EQ(std::u16string(buffer), Widen(expected));
  }
}

TEST(FormatUInt32, WritesNoTerminatorWithoutFlag4) {
  char16_t buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  FormatUInt32(buffer, 42, 0);
  EXPECT_EQ(std::u16string(buffer, 3), u"42#");
  // The plain number 5 pins the values of the padding and terminator flags together: 42 comes out
  // behind eight blanks, ten units wide, and ends in a NUL.
  FormatUInt32(buffer, 42, 5);
  EXPECT_EQ(std::u16string(buffer), u"        42");
}

struct HexCase {
  unsigned flags;
  const char* expected;  // without the '#' left behind when no NUL is written
};

TEST(Hex, FlagsFrameTheDigits) {
  // The h suffix without a prefix puts a 0 in front; with the 0x prefix there is no extra 0. Bit
  // 0x10 turns the x or h into a capital and does nothing alone.
  const HexCase cases[] = {
      {0x00, "AB"},   {0x20, "0xAB"},  {0x40, "0ABh"},  {0x30, "0XAB"},
      {0x50, "0ABH"}, {0x60, "0xABh"}, {0x70, "0XABH"}, {0x10, "AB"},
  };
  for (const HexCase& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ByteToHex(buffer, 0xAB, c.flags);
    // Reads one character more than the digits: the '#' still standing there shows that no NUL was
    // written.
    EXPECT_EQ(std::string(buffer, std::strlen(c.expected) + 1), std::string(c.expected) + "#");
    ByteToHex(buffer, 0xAB, c.flags | kFormatTerminate);
    EXPECT_STREQ(buffer, c.expected);
  }
  char buffer[16];
  WordToHex(buffer, 0x1234, kHexPrefix0x | kFormatTerminate);
  EXPECT_STREQ(buffer, "0x1234");
  DWordToHex(buffer, 0x89ABCDEF, kHexSuffixH | kFormatTerminate);
  // The leading 0 comes with the suffix even when the first digit is not a letter, so the width
  // does not depend on the value.
  EXPECT_STREQ(buffer, "089ABCDEFh");
}

TEST(Hex, DigitsMatchPrintf) {
  // The counter has 64 bits because a 32-bit one would wrap round and never exceed the limit. The
  // odd step gives 271 values spread over the whole range.
  for (uint64_t wide_value = 0; wide_value <= 0xFFFFFFFFu; wide_value += 0x00F1E2D3) {
    const uint32_t value = static_cast<uint32_t>(wide_value);
    char expected[16];
    char buffer[16];
    std::snprintf(expected, sizeof expected, "%02X", value & 0xFF);
    ByteToHex(buffer, static_cast<uint8_t>(value), kFormatTerminate);
    EXPECT_STREQ(buffer, expected);
    std::snprintf(expected, sizeof expected, "%04X", value & 0xFFFF);
    WordToHex(buffer, static_cast<uint16_t>(value), kFormatTerminate);
    EXPECT_STREQ(buffer, expected);
    std::snprintf(expected, sizeof expected, "%08X", value);
    DWordToHex(buffer, value, kFormatTerminate);
    EXPECT_STREQ(buffer, expected);
  }
}

TEST(ToUpperInPlace, UsesFullMappingOfTheRootLocale) {
  // A Turkish default locale must not turn 'i' into U+0130: names compared with stored data are
  // upper-cased the same way everywhere.
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr_TR"), status);
  // The sharp s becomes SS, so the text grows by one unit and the function cannot rely on the old
  // length.
  WString text = u"install.ntx86 stra\u00DFe";
  EXPECT_TRUE(ToUpperInPlace(text));
  // ICU calls do nothing when the status passed in already holds a failure. Without this reset a
  // failed first switch could keep the old locale from being restored.
  status = U_ZERO_ERROR;
  icu::Locale::setDefault(saved, status);
  EXPECT_EQ(text, u"INSTALL.NTX86 STRASSE");

  WString empty;
  EXPECT_TRUE(ToUpperInPlace(empty));
  EXPECT_TRUE(empty.empty());
}

TEST(Holders, WidenAndNarrowByteForUnit) {
  Processor::NarrowToWide wide("A\xE9\xFF");
  EXPECT_EQ(std::u16string(wide.get()), u"A\u00E9\u00FF");
  // Null stays null instead of becoming an empty text, so a caller can still tell the two apart.
  EXPECT_EQ(Processor::NarrowToWide(nullptr).get(), nullptr);

  Processor::WideToNarrow narrow(u"A\u00E9\u20AC");
  // Narrowing keeps the low byte of each unit: U+20AC becomes 0xAC. It loses information and is no
  // code page conversion.
  EXPECT_STREQ(narrow.get(), "A\xE9\xAC");
  Processor::WideToNarrow later;
  EXPECT_EQ(later.get(), nullptr);
  later.Assign(u"xy");
  EXPECT_STREQ(later.get(), "xy");
  later.Assign(u"");
  EXPECT_STREQ(later.get(), "");
}

TEST(Holders, ArrayHolderResetToTheSamePointerKeepsIt) {
  char* array = new char[4]{'a', 'b', 'c', 0};
  ArrayHolder<char> holder(array);
  holder.reset(array);  // must not free what it goes on holding
  EXPECT_STREQ(holder.get(), "abc");
  // A reset to another pointer makes the holder own the new array in place of the old one.
  holder.reset(new char[2]{'z', 0});
  EXPECT_STREQ(holder.get(), "z");
  holder.reset();
  EXPECT_EQ(holder.get(), nullptr);
}

TEST(Copies, WidenAndNarrowWithinCapacityAndPastNul) {
  char16_t wide[4];
  std::fill(std::begin(wide), std::end(wide), u'#');
  WidenCopy(wide, 4, "a\xE9\0zq", 5);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"a\u00E9\0\0", 4));
  // With capacity 0 nothing is written, not even a terminator, so the 'a' from the previous copy
  // is still there.
  WidenCopy(wide, 0, "zz", 2);
  EXPECT_EQ(wide[0], u'a');
  WidenCopy(wide, 4, "zz", 1);
  EXPECT_EQ(std::u16string(wide), u"z");

  char narrow[4];
  std::memset(narrow, '#', sizeof narrow);
  // Capacity 3 holds two characters and the terminator, so the c is dropped, and the '#' at index
  // 3 shows that the write stayed inside the capacity.
  NarrowCopy(narrow, 3, u"\u20ACbc", 3);
  EXPECT_EQ(std::string(narrow, 4), std::string("\xAC"
                                                "b\0#",
                                                4));
  NarrowCopy(narrow, 4, u"xyz", 0);
  EXPECT_EQ(narrow[0], 0);
}

TEST(Copies, StrDupAndIsNullOrEmpty) {
  EXPECT_TRUE(IsNullOrEmpty(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(IsNullOrEmpty(""));
  EXPECT_FALSE(IsNullOrEmpty("a"));
  EXPECT_TRUE(IsNullOrEmpty(static_cast<const char16_t*>(nullptr)));
  EXPECT_TRUE(IsNullOrEmpty(u""));
  EXPECT_FALSE(IsNullOrEmpty(u"a"));

  EXPECT_EQ(StrDup(nullptr), nullptr);
  // An empty text gives null just as a null one does, so callers must expect null for both.
  EXPECT_EQ(StrDup(""), nullptr);
  // StrDup hands over an array that the caller must free; the holder takes that duty here.
  ArrayHolder<char> copy(StrDup("text"));
  EXPECT_STREQ(copy.get(), "text");
}

}  // namespace
