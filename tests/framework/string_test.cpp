#include "framework/string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/framework/python_oracle.h"

namespace {

using halvane_test::RunPython;
using halvane_test::Unhex;
using Processor::String;

TEST(String, ConstructsFromUtf16AndWidensEightBitText) {
  EXPECT_TRUE(String(static_cast<const char16_t*>(nullptr)).IsEmpty());
  EXPECT_TRUE(String(static_cast<const char*>(nullptr)).IsEmpty());
  String widened("A\xE9\xFF");
  ASSERT_EQ(widened.length(), 3);
  EXPECT_EQ(widened.charAt(0), 0x41);
  EXPECT_EQ(widened.charAt(1), 0x00E9);  // a byte is widened, never sign-extended
  EXPECT_EQ(widened.charAt(2), 0x00FF);
  EXPECT_EQ(String(u"abcdef", 3), u"abc");
}

TEST(String, CStrTerminatesWithoutWritingIntoAnAliasedBuffer) {
  char16_t buffer[] = u"abcdef";
  String alias(icu::UnicodeString(false, buffer, 3));
  const char16_t* text = alias.c_str();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"abc");
  EXPECT_EQ(std::u16string(buffer), u"abcdef");
  const char16_t* const stored = alias.GetBuffer();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored[0], u'a');
}

TEST(String, EqualityIsExactAndBogusOnlyEqualsBogus) {
  String bogus;
  bogus.setToBogus();
  String other_bogus;
  other_bogus.setToBogus();
  EXPECT_EQ(bogus.c_str(), nullptr);
  EXPECT_EQ(bogus.GetBuffer(), nullptr);
  EXPECT_TRUE(bogus == other_bogus);
  EXPECT_FALSE(bogus == String());
  EXPECT_FALSE(bogus == u"");

  EXPECT_TRUE(String(u"abc") == u"abc");
  EXPECT_TRUE(String() == static_cast<const char16_t*>(nullptr));
  EXPECT_FALSE(String(u"abc") == u"ab");
  EXPECT_FALSE(String(u"abc") == u"ABC");
  EXPECT_FALSE(String(u"a\0b", 3) == u"a");  // an embedded NUL is a unit like any other
  EXPECT_TRUE(String(u"a\0b", 3) == String(u"a\0b", 3));
}

TEST(String, OrdersByCodeUnitsNotCodePoints) {
  // In code-point order U+10000 (a surrogate pair) would follow U+FF5E; in unit order it precedes.
  std::set<String> keys{String(u"\uFF5E"), String(u"\xD800\xDC00"), String(u"b"), String(u"B")};
  std::vector<String> order(keys.begin(), keys.end());
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], u"B");
  EXPECT_EQ(order[1], u"b");
  EXPECT_EQ(order[2], u"\xD800\xDC00");
  EXPECT_EQ(order[3], u"\uFF5E");
}

TEST(String, ExtractSubstringReplacesTheTargetAndClamps) {
  const String source(u"abcdef");
  String target(u"old content");
  Processor::ExtractSubstring(source, 1, 3, target);
  EXPECT_EQ(target, u"bcd");
  Processor::ExtractSubstring(source, 4, 100, target);
  EXPECT_EQ(target, u"ef");
  Processor::ExtractSubstring(source, 10, 2, target);
  EXPECT_TRUE(target.IsEmpty());
}

// Python's UTF-8 encoder with surrogatepass encodes each surrogate unit on its own, as ours does,
// so every unit from U+0001 to U+FFFF (lone surrogates and adjacent pairs included) has an
// independent expected encoding.
TEST(Utf8, EveryUnitMatchesPythonBothWays) {
  const std::string hex = RunPython(
      "import sys; sys.stdout.write(\"\".join(chr(u) for u in range(1, 0x10000))"
      ".encode(\"utf-8\", \"surrogatepass\").hex())");
  if (hex.empty()) GTEST_SKIP() << "python3 not available";
  const std::string expected = Unhex(hex);

  WString all_units;
  for (unsigned u = 1; u <= 0xFFFF; ++u) all_units += static_cast<char16_t>(u);
  std::string utf8 = "stale";
  EXPECT_TRUE(WideToUtf8(utf8, all_units.c_str(), -1));
  EXPECT_TRUE(utf8 == expected);

  WString decoded = u"stale";
  EXPECT_TRUE(Utf8ToWide(decoded, expected.c_str(), -1));
  EXPECT_TRUE(decoded == all_units);
}

TEST(Utf8, CountsStopBeforeTheNulOrAfterCountUnits) {
  std::string utf8;
  EXPECT_TRUE(WideToUtf8(utf8, u"\u20ACab", 1));
  EXPECT_EQ(utf8, "\xE2\x82\xAC");
  EXPECT_TRUE(WideToUtf8(utf8, u"a\0b", 3));
  EXPECT_EQ(utf8, "a");
  EXPECT_TRUE(WideToUtf8(utf8, nullptr, -1));
  EXPECT_EQ(utf8, "");

  WString wide;
  EXPECT_TRUE(Utf8ToWide(wide, "\xC3\xA9xyz", 2));
  EXPECT_EQ(wide, u"\u00E9");
  EXPECT_TRUE(Utf8ToWide(wide, "\xE0\xA0\x80", -1));  // the smallest three-byte form
  EXPECT_EQ(wide, u"\u0800");
}

struct BadUtf8 {
  const char* bytes;
  int count;
  const char16_t* expected;
};

TEST(Utf8, UndecodableBytesBecomeOneQuestionMarkEach) {
  const BadUtf8 cases[] = {
      {"\xC3", -1, u"?"},                 // cut two-byte sequence
      {"\xC3\xA9", 1, u"?"},              // cut by the count
      {"\xF0\x9F\x98\x80", -1, u"????"},  // four-byte forms are not supported
      {"\x80"
       "a",
       -1, u"?a"},                        // stray continuation byte
      {"\xC0\x80\xC1\xBF", -1, u"????"},  // overlong two-byte leads
      {"\xE0\x80\x80", -1, u"???"},       // overlong three-byte form
      {"\xE2\x82", -1, u"??"},            // cut three-byte sequence
      {"\xE2\x82"
       "A",
       -1, u"??A"},  // continuation missing
      {"\xC3"
       "A\xC3\xA9",
       -1, u"?A\u00E9"},  // decoding goes on after the bad byte
      {"\xFF\xFE", -1, u"??"},
  };
  for (const BadUtf8& c : cases) {
    WString wide;
    EXPECT_FALSE(Utf8ToWide(wide, c.bytes, c.count)) << c.bytes;
    EXPECT_EQ(wide, c.expected) << c.bytes;
  }
}

}  // namespace
