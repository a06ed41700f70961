// The message pattern scanner, argument lookup, the subformat registry, the buffer form, the
// one-shot formatting functions and real catalog texts.
#include "framework/message_format.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/message_catalog.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::Format;
using halvane_test::U;
using halvane_test::Utf8;
using Processor::String;
using Processor::Variant;

const bool kCatalogFilled = halvane_test::FillValueCatalog();

struct PatternCase {
  const char* pattern;
  const char* expected;
};

// Patterns over the arguments {"x", "y"}.
TEST(MessageFormatTest, PatternTable) {
  const PatternCase cases[] = {
      {"plain text", "plain text"},
      {"a}b,c", "a}b,c"},
      {"{0}-{1}", "x-y"},
      {"{-1}", "{-1}"},
      {"{2}", "{2}"},
      {"{2,number,hex}", "{2}"},  // a missing index whatever the type
      {"{ 1 }", "y"},
      {"{1abc}", "y"},  // read as atoi reads it
      {"{abc}", "x"},   // no digits: index 0
      {"{0,unknown,x}", ""},
      {"Value: {0,unknown}!", "Value: !"},
      {"{0, }", ""},
      {"<{0,number}>", "<>"},  // a text has no number
      // Quoting: quote characters vanish from literal text, quoted braces and commas are text.
      {"a" HALVANE_Q "{0}" HALVANE_Q "b", "a{0}b"},
      {HALVANE_Q "it" HALVANE_Q "s {0}", "its x"},
      {"'{0}'", "'x'"},  // the apostrophe is an ordinary character
      // Unclosed arguments: only the field being collected is output.
      {"abc{0", "0"},
      {"abc{0,number", "number"},
      {"abc{", ""},
      {"{0}abc{1,choice,0#", "x0#"},
      // Nesting: the inner argument is formatted into the enclosing field first.
      {"{0}{1,choice,0< on {1}}", "x on y"},
      {"[{0,choice,0<{1}{1}|0#none}]", "[yy]"},
      {"{0,choice,0<{1,choice,0<{0}}}", "x"},
      {"{0,choice,0<{1", "0<1"},
  };
  const Variant args[2] = {Variant("x"), Variant("y")};
  for (const PatternCase& c : cases) {
    const String out = Processor::FormatMessageArgs(U(c.pattern), args, 2);
    EXPECT_EQ(Utf8(out), c.expected) << "pattern " << c.pattern;
  }
}

TEST(MessageFormatTest, MissingArgumentsAreWrittenBack) {
  EXPECT_EQ(Format("{0}"), "{0}");
  EXPECT_EQ(Format("{0} and {1,number}", {Variant(7)}), "7 and {1}");
  EXPECT_EQ(Format("{-1}", {Variant(7)}), "{-1}");
  EXPECT_EQ(Format("{ 1 }", {Variant(7)}), "{ 1 }");
  // An index beyond the 32-bit range saturates and is refused, not wrapped.
  EXPECT_EQ(Format("{4294967296}", {Variant(7)}), "{4294967296}");
}

TEST(MessageFormatTest, NestedArgumentMakesTextConditional) {
  const char* pattern = "Connect to {0}{1,choice,0< on {1}}";
  EXPECT_EQ(Format(pattern, {Variant("srv"), Variant(0)}), "Connect to srv");
  EXPECT_EQ(Format(pattern, {Variant("srv"), Variant(3)}), "Connect to srv on 3");
  EXPECT_EQ(Format("{0,choice,0#none|0<{0} files}", {Variant(2)}), "2 files");
  EXPECT_EQ(Format("{0,choice,0#none|0<{0} files}", {Variant(0)}), "none");
}

TEST(MessageFormatTest, ExtraFieldDropsCommasUnlessQuoted) {
  const Variant n(1234567);
  // The extra field becomes "###0": no grouping.
  EXPECT_EQ(Format("{0,number,integer,#,##0}", {n}), "1234567");
  // Quoted, the comma survives; the quote characters stay in the field, and ICU takes them as
  // literal characters of the pattern.
  EXPECT_EQ(Format("{0,number,integer," HALVANE_Q "#,##0" HALVANE_Q "}", {n}),
            HALVANE_Q "1,234,567" HALVANE_Q);
  // A quoted comma inside a choice text: the formatter keeps the quotes, the choice drops them.
  EXPECT_EQ(Format("{0,choice,0#a" HALVANE_Q "," HALVANE_Q "b}", {Variant(0)}), "a,b");
}

TEST(MessageFormatTest, TypeNameIsTrimmedAndCaseSensitive) {
  EXPECT_EQ(Format("{0, number ,hex}", {Variant(255)}), "FF");
  EXPECT_EQ(Format("{0,Number,hex}", {Variant(255)}), "");
}

TEST(MessageFormatTest, FormatAppendsToTheOutput) {
  std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::Create());
  String out(u"head:");
  const Variant args[1] = {Variant(5)};
  const int32_t length = format->Format(out, U("{0}|{0}"), args, 1);
  EXPECT_EQ(Utf8(out), "head:5|5");
  EXPECT_EQ(length, out.length());
  // No arguments: the pointer is not read.
  EXPECT_EQ(format->Format(out, U("!"), nullptr, 0), 9);
  EXPECT_EQ(Utf8(out), "head:5|5!");
}

TEST(MessageFormatTest, FormatToBufferCopiesOnlyWhatFits) {
  Processor::MessageFormatImpl format;
  const Variant args[1] = {Variant("abc")};
  const std::u16string pattern = u"<{0}>";  // formats to "<abc>", 5 units
  struct Case {
    int32_t capacity;
    const char16_t* expected;  // buffer contents afterwards
  };
  const Case cases[] = {
      {4, u"#######"},   // too small: nothing copied
      {5, u"<abc>##"},   // exactly the length: no terminator
      {6, u"<abc>\0#"},  // room for the terminator
  };
  for (const Case& c : cases) {
    char16_t buffer[7];
    std::fill(buffer, buffer + 7, u'#');
    const int32_t length = format.FormatToBuffer(buffer, c.capacity, pattern.data(),
                                                 static_cast<int32_t>(pattern.size()), args, 1);
    EXPECT_EQ(length, 5) << "capacity " << c.capacity;
    EXPECT_EQ(std::u16string(buffer, 7), std::u16string(c.expected, 7))
        << "capacity " << c.capacity;
  }
  // Only the given length of the pattern is read.
  char16_t buffer[8] = {};
  EXPECT_EQ(format.FormatToBuffer(buffer, 8, pattern.data(), 4, args, 1), 4);
  EXPECT_EQ(std::u16string(buffer), u"<abc");
}

TEST(MessageFormatTest, FormatMessageTakesOneToThreeArguments) {
  EXPECT_EQ(Utf8(Processor::FormatMessage1(String("{0}"), Variant("a"))), "a");
  EXPECT_EQ(Utf8(Processor::FormatMessage2(String("{1}{0}"), Variant("a"), Variant("b"))), "ba");
  EXPECT_EQ(Utf8(Processor::FormatMessage3(String("{2}{1}{0}{3}"), Variant("a"), Variant("b"),
                                           Variant("c"))),
            "cba{3}");
}

// Real catalog texts.

String Catalog(uint32_t index) { return String(CatalogText(index)); }

TEST(MessageFormatTest, CatalogMessage272) {
  EXPECT_EQ(Utf8(Processor::FormatMessage3(Catalog(272), Variant("viostor"), Variant("D:\\drv"),
                                           Variant(0))),
            "Driver 'viostor' from 'D:\\drv' has not been extracted.");
  EXPECT_EQ(Utf8(Processor::FormatMessage3(Catalog(272), Variant("viostor"), Variant("D:\\drv"),
                                           Variant(1))),
            "Driver 'viostor' from 'D:\\drv' has been extracted successfully.");
}

TEST(MessageFormatTest, CatalogMessage343) {
  const Variant three[3] = {Variant("disk.sys"), Variant("Storage"), Variant("PCI\\VEN_8086")};
  EXPECT_EQ(Utf8(Processor::FormatMessageArgs(Catalog(343), three, 3)),
            "File 'disk.sys', that is required for installation of device 'Storage "
            "(ID: PCI\\VEN_8086)' {3}, cannot be found.");
  const Variant four[4] = {Variant("disk.sys"), Variant("Storage"), Variant("PCI\\VEN_8086"),
                           Variant("disk1")};
  EXPECT_EQ(Utf8(Processor::FormatMessageArgs(Catalog(343), four, 4)),
            "File 'disk.sys', that is required for installation of device 'Storage "
            "(ID: PCI\\VEN_8086)' in <bold>disk1</bold> , cannot be found.");
  const Variant empty_disk[4] = {Variant("disk.sys"), Variant("Storage"), Variant("PCI\\VEN_8086"),
                                 Variant("")};
  EXPECT_EQ(Utf8(Processor::FormatMessageArgs(Catalog(343), empty_disk, 4)),
            "File 'disk.sys', that is required for installation of device 'Storage "
            "(ID: PCI\\VEN_8086)' , cannot be found.");
}

std::string IcuShortDateTime(double milliseconds) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kShort, icu::DateFormat::kMedium, icu::Locale::getDefault()));
  icu::UnicodeString text;
  format->format(milliseconds, text);
  return Utf8(text);
}

TEST(MessageFormatTest, CatalogMessage405) {
  // Dates as whole seconds (TLong), sizes as numbers.
  const int32_t old_time = 1700000000;
  const int32_t new_time = 1710000000;
  const Variant args[4] = {Variant(old_time), Variant(uint32_t{1536}), Variant(new_time),
                           Variant(uint32_t{20480})};
  const std::string expected =
      "File already exists.\nDo you want to overwrite it?\n\n<table><row><col>Old "
      "file:</col><col>" +
      IcuShortDateTime(old_time * 1000.0) +
      "</col><col>1,536 bytes</col></row><row><col>New file:</col><col>" +
      IcuShortDateTime(new_time * 1000.0) + "</col><col>20,480 bytes</col></row></table>";
  EXPECT_EQ(Utf8(Processor::FormatMessageArgs(Catalog(405), args, 4)), expected);

  // A new file without date and size.
  const Variant unknown[4] = {Variant(old_time), Variant(uint32_t{1536}), Variant(0), Variant(0)};
  const std::string expected_unknown =
      "File already exists.\nDo you want to overwrite it?\n\n<table><row><col>Old "
      "file:</col><col>" +
      IcuShortDateTime(old_time * 1000.0) +
      "</col><col>1,536 bytes</col></row><row><col>New file:</col><col>N/A</col><col>N/A</col>"
      "</row></table>";
  EXPECT_EQ(Utf8(Processor::FormatMessageArgs(Catalog(405), unknown, 4)), expected_unknown);
}

TEST(MessageFormatTest, CatalogMessage473ThroughFailedConversion) {
  try {
    (void)Variant("abc").ToLong();
    FAIL() << "no conversion error";
  } catch (const Variant::Error& error) {
    EXPECT_EQ(error.Code(), 0xf0001u);
    std::u16string message;
    error.GetMessage(message);
    EXPECT_EQ(Utf8(icu::UnicodeString(message.data(), static_cast<int32_t>(message.size()))),
              "Failed to convert from TString('abc') to TLong.");
  }
}

TEST(MessageFormatTest, CatalogMessage475ThroughWrongGetter) {
  try {
    (void)Variant(5).GetString();
    FAIL() << "no type error";
  } catch (const Variant::Error& error) {
    EXPECT_EQ(error.Code(), 0xf0002u);
    std::u16string message;
    error.GetMessage(message);
    EXPECT_EQ(Utf8(icu::UnicodeString(message.data(), static_cast<int32_t>(message.size()))),
              "Failed to get value of type 'TString' from value TLong('5').");
  }
}

// A subformat that throws leaves what was appended before in the output.
TEST(MessageFormatTest, SubformatExceptionKeepsEarlierOutput) {
  std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::Create());
  String out;
  const Variant args[2] = {Variant("a"), Variant()};  // TEmpty has no numeric reading
  EXPECT_THROW(format->Format(out, U("{0} then {1,size} and {0}"), args, 2), Variant::Error);
  EXPECT_EQ(Utf8(out), "a then ");
}

// Nesting costs no call stack: a deeply nested pattern is formatted.
TEST(MessageFormatTest, DeepNesting) {
  std::string pattern;
  const int depth = 20000;
  for (int i = 0; i < depth; ++i) pattern += "{0,choice,0<";
  pattern += "{0}";
  for (int i = 0; i < depth; ++i) pattern += "}";
  EXPECT_EQ(Format(pattern, {Variant(1)}), "1");
}

TEST(MessageFormatTest, VirtualOperationOrder) {
  using halvane_test::VirtualSlot;
  EXPECT_EQ(VirtualSlot(&Processor::MessageFormat::Format), 0u);
  EXPECT_EQ(VirtualSlot(&Processor::MessageFormatImpl::FormatToBuffer), 3u);
}

}  // namespace
