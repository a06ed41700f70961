// The converter is opened once per process by the locale in force at that moment, so every case
// runs in a child process that picks its locale first.
#include "fileobj/name_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fileobj/child_process.h"

namespace {

using halvane_test::RunInChild;

std::string Hex(const std::u16string& text) {
  std::string out;
  char unit[8];
  for (char16_t c : text) {
    snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  // Two digits, the space and the terminator fill the four bytes exactly.
  char unit[4];
  // The unsigned loop variable keeps a byte such as 0xE9 from being sign-extended, which would
  // print FFFFFFE9 where char is signed.
  for (unsigned char c : bytes) {
    snprintf(unit, sizeof unit, "%02X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

// Expects NarrowToWide(bytes) == wide; returns a report line.
std::string CheckToWide(const std::string& bytes, const std::u16string& wide) {
  std::unique_ptr<char16_t[]> got(NarrowToWide(bytes.c_str()));
  if (!got) return "NarrowToWide(" + Hex(bytes) + ") gave null\n";
  // The std::u16string operand makes this a comparison of contents up to the terminator, not of
  // addresses.
  if (got.get() != wide) {
    return "NarrowToWide(" + Hex(bytes) + ") gave " + Hex(got.get()) + "want " + Hex(wide) + "\n";
  }
  return "";
}

// Expects WideToNarrow(wide) == bytes, or null when `bytes` is null.
std::string CheckToNarrow(const std::u16string& wide, const char* bytes) {
  std::unique_ptr<char[]> got(WideToNarrow(wide.c_str()));
  // With a null expectation the conversion must be refused, so a returned string is the failure
  // here.
  if (bytes == nullptr) {
    return got ? "WideToNarrow(" + Hex(wide) + ") gave " + Hex(got.get()) + "want null\n" : "";
  }
  // This has to come before the comparison below, because building a std::string from a null
  // pointer is undefined.
  if (!got) return "WideToNarrow(" + Hex(wide) + ") gave null\n";
  if (std::string(got.get()) != bytes) {
    return "WideToNarrow(" + Hex(wide) + ") gave " + Hex(got.get()) + "want " + Hex(bytes) + "\n";
  }
  return "";
}

// An empty report means success. A locale that cannot be set becomes report text too, so the
// caller's comparison with "" fails and names the locale instead of testing under the wrong one.
std::string InLocale(const char* locale, const std::function<std::string()>& body) {
  return RunInChild([&] {
    if (setlocale(LC_ALL, locale) == nullptr) return std::string("locale missing: ") + locale;
    return body();
  });
}

TEST(NameConversion, AsciiCodePageKeepsUndecodableBytes) {
  EXPECT_EQ(InLocale("C",
                     [] {
                       return CheckToWide(
                                  "a\xE9"
                                  "b",
                                  u"a\uF8E9b") +
                              CheckToNarrow(u"a\uF8E9b",
                                            "a\xE9"
                                            "b") +
                              CheckToWide("\x80\xFF", u"\uF880\uF8FF") +
                              CheckToNarrow(u"\uF880\uF8FF", "\x80\xFF") + CheckToWide("", u"") +
                              CheckToNarrow(u"", "");
                     }),
            "");
}

TEST(NameConversion, AsciiCodePageRefusesWhatItCannotEncode) {
  EXPECT_EQ(
      InLocale("C",
               [] {
                 // This stands in a statement of its own because the operands of the + below may
                 // be evaluated in any order.
                 std::unique_ptr<char16_t[]> open(NarrowToWide("x"));  // takes the converter path
                 // U+F87F and U+F900 lie just outside U+F880 to U+F8FF, the units that stand for
                 // the bytes 0x80 to 0xFF. The last two cases are a high and a low surrogate
                 // without a partner.
                 return CheckToNarrow(u"caf\u00E9", nullptr) + CheckToNarrow(u"\uF87F", nullptr) +
                        CheckToNarrow(u"\uF900", nullptr) +
                        CheckToNarrow(
                            u"a\xD800"
                            "b",
                            nullptr) +
                        CheckToNarrow(u"a\xDC00", nullptr);
               }),
      "");
}

TEST(NameConversion, Utf8CodePageDecodesTextAndMarksTheRest) {
  EXPECT_EQ(InLocale("C.UTF-8",
                     [] {
                       // C3 A9 decodes to U+00E9. The following E9 would start a three-byte
                       // sequence, but "b" cannot continue it, so only E9 is marked and "b" is
                       // kept as text; FF can never occur in UTF-8.
                       return CheckToWide(
                                  "a\xC3\xA9\xE9"
                                  "b\xFF",
                                  u"a\u00E9\uF8E9b\uF8FF") +
                              // A sequence cut short by the end of the name.
                              CheckToWide("a\xE2\x82", u"a\uF8E2\uF882") +
                              CheckToWide("\xF0\x9F\x98\x80", u"\U0001F600") +
                              CheckToNarrow(u"a\u00E9\U0001F600", "a\xC3\xA9\xF0\x9F\x98\x80") +
                              CheckToNarrow(u"\xD800", nullptr);
                     }),
            "");
}

TEST(NameConversion, Utf8CodePageEncodesByteMarksAsText) {
  EXPECT_EQ(InLocale("C.UTF-8",
                     [] {
                       // Before the converter exists the fast path gives back the byte itself.
                       std::string report = CheckToNarrow(u"a\uF8E9", "a\xE9");
                       std::unique_ptr<char16_t[]> open(NarrowToWide("x"));
                       // With the converter open, U+F8E9 is encoded like any other character: its
                       // bits 1111 100011 101001 give EF A3 A9, not the single byte E9.
                       return report + CheckToNarrow(u"a\uF8E9", "a\xEF\xA3\xA9");
                     }),
            "");
}

TEST(NameConversion, FastPathLeavesTheConverterClosed) {
  // The converter follows the locale at the moment it is opened: a fast conversion in the C locale
  // followed by a change to UTF-8 must still decode UTF-8 afterwards.
  EXPECT_EQ(InLocale("C",
                     [] {
                       // ASCII units and byte marks are narrowed without opening the converter, so
                       // the locale set next is the one it will follow.
                       std::string report = CheckToNarrow(u"ab\uF8E9", "ab\xE9");
                       setlocale(LC_ALL, "C.UTF-8");
                       return report + CheckToWide("\xC3\xA9", u"\u00E9");
                     }),
            "");
  EXPECT_EQ(InLocale("C",
                     [] {
                       // Widening opens the converter even for plain ASCII. It stays with the C
                       // locale, so after the change C3 and A9 are still marked one by one.
                       std::string report = CheckToWide("a", u"a");
                       setlocale(LC_ALL, "C.UTF-8");
                       return report + CheckToWide("\xC3\xA9", u"\uF8C3\uF8A9");
                     }),
            "");
}

TEST(NameConversion, ConcurrentConversionsAgree) {
  EXPECT_EQ(InLocale("C.UTF-8",
                     [] {
                       // The vector gets its full size before any thread starts, so each thread
                       // writes to an element of its own that never moves. No conversion comes
                       // first, which leaves the opening of the converter to the threads as well.
                       std::vector<std::string> reports(4);
                       std::vector<std::thread> threads;
                       for (size_t t = 0; t < reports.size(); ++t) {
                         threads.emplace_back([&reports, t] {
                           // Stopping at the first non-empty report keeps a later successful round
                           // from overwriting it.
                           for (int i = 0; i < 200 && reports[t].empty(); ++i) {
                             reports[t] = CheckToWide("a\xC3\xA9\xE9", u"a\u00E9\uF8E9") +
                                          CheckToNarrow(u"a\u00E9", "a\xC3\xA9");
                           }
                         });
                       }
                       std::string all;
                       for (size_t t = 0; t < threads.size(); ++t) {
                         // The join must precede the read of reports[t], which the thread may
                         // still be writing until then.
                         threads[t].join();
                         all += reports[t];
                       }
                       return all;
                     }),
            "");
}

}  // namespace
