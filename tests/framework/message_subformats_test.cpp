// The subformats "number", "date", "time", "date_time", "time_span", "size" and the default
// rendering of an argument written with an index only.
#include "framework/message_subformats.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>
#include <string>

#include "framework/auto_ref.h"
#include "framework/error.h"
#include "framework/property_container.h"
#include "framework/ref_object.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"

namespace {

using halvane_test::Format;
using halvane_test::U;
using halvane_test::Utf8;
using Processor::AutoRef;
using Processor::Variant;

// Initialising a namespace-scope constant runs the call before main starts the tests. Nothing here
// reads the result.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

// What ICU itself writes for a date in the default locale and time zone.
std::string IcuDate(int kind, icu::DateFormat::EStyle style, double milliseconds) {
  const icu::Locale& locale = icu::Locale::getDefault();
  // Kind 0 is a date, 1 a time and any other value both. With both, the style applies to the date
  // part only and the time part stays medium, so a long date_time is expected as a long date with
  // a medium time.
  std::unique_ptr<icu::DateFormat> format(
      kind == 0 ? icu::DateFormat::createDateInstance(style, locale)
      : kind == 1
          ? icu::DateFormat::createTimeInstance(style, locale)
          : icu::DateFormat::createDateTimeInstance(style, icu::DateFormat::kMedium, locale));
  icu::UnicodeString text;
  format->format(milliseconds, text);
  return Utf8(text);
}

// One row of a table test: the pattern, the value passed as argument 0, and the text expected back
// as UTF-8.
struct RenderCase {
  const char* pattern;
  Variant value;
  const char* expected;
};

// The width of hex follows the type of the value, not its size: -1 gives 8 digits as an int and 16
// as an int64_t. The simple style reads an int as unsigned, so -1 becomes 2^32 - 1 = 4294967295. A
// value the style cannot take renders as nothing while the literal text around it stays, as the
// brackets in the last row show. The grouped results are fixed strings, so they presume a locale
// with commas between thousands and a point before decimals.
TEST(SubformatNumberTest, Styles) {
  const RenderCase cases[] = {
      {"{0,number,hex}", Variant(-1), "FFFFFFFF"},
      {"{0,number,hex}", Variant(uint64_t{255}), "FF"},
      {"{0,number,hex}", Variant(int64_t{-1}), "FFFFFFFFFFFFFFFF"},
      {"{0,number,hex}", Variant(2.5), ""},
      {"{0,number, hex}", Variant(255), "255"},  // a blank in front: the locale format
      {"{0,number,HEX}", Variant(255), "255"},
      {"{0,number,simple}", Variant(int64_t{1234567}), "1234567"},
      {"{0,number,simple}", Variant(-1), "4294967295"},
      {"{0,number}", Variant(1234567), "1,234,567"},
      {"{0,number}", Variant(-1234), "-1,234"},
      {"{0,number}", Variant(2.5), "2.5"},
      {"{0,number}", Variant(uint64_t{1234567}), "1234567"},  // 64-bit: plain digits
      {"{0,number}", Variant(true), ""},
      {"{0,number,integer,0000}", Variant(42), "0042"},
      {"{0,number,integer,#,##0.00}", Variant(1234.5), "1234.50"},
      {"[{0,number,hex}]", Variant("text"), "[]"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(Format(c.pattern, {c.value}), c.expected) << c.pattern;
  }
}

// The expected texts come from ICU at run time, so the test does not depend on the locale, the
// time zone or the wording of the installed ICU data. A missing or unknown style ends in the short
// one.
TEST(SubformatDateTest, StylesMatchIcu) {
  const double when = 1700000000000.0;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* pattern;
    int kind;
    icu::DateFormat::EStyle style;
  };
  const Case cases[] = {
      {"{0,date}", 0, icu::DateFormat::kShort},
      {"{0,date,short}", 0, icu::DateFormat::kShort},
      {"{0,date,medium}", 0, icu::DateFormat::kMedium},
      {"{0,date,long}", 0, icu::DateFormat::kLong},
      {"{0,date,full}", 0, icu::DateFormat::kFull},
      {"{0,date,Full}", 0, icu::DateFormat::kShort},  // compared exactly
      {"{0,time}", 1, icu::DateFormat::kShort},
      {"{0,time,full}", 1, icu::DateFormat::kFull},
      {"{0,date_time,medium}", 2, icu::DateFormat::kMedium},
      {"{0,date_time, short}", 2, icu::DateFormat::kShort},
      {"{0,date_time,long}", 2, icu::DateFormat::kLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.pattern, {Variant(Processor::Date(when))}), IcuDate(c.kind, c.style, when))
        << c.pattern;
  }
  // One formatter, styles changing between arguments: each argument gets its own style.
  EXPECT_EQ(Format("{0,date_time,medium}|{0,date_time,long}|{0,date_time,long}|{0,date_time}",
                   {Variant(Processor::Date(when))}),
            IcuDate(2, icu::DateFormat::kMedium, when) + "|" +
                IcuDate(2, icu::DateFormat::kLong, when) + "|" +
                IcuDate(2, icu::DateFormat::kLong, when) + "|" +
                IcuDate(2, icu::DateFormat::kShort, when));
}

// Every accepted number below names the same moment: 1000000 seconds or 1000000000 milliseconds
// after the epoch, which is 1970-01-12 13:46:40 UTC.
TEST(SubformatDateTest, ValueKinds) {
  const std::string at_1000s = IcuDate(0, icu::DateFormat::kShort, 1000000.0 * 1000.0);
  // 32-bit numbers are seconds (read as signed), the others milliseconds.
  EXPECT_EQ(Format("{0,date}", {Variant(1000000)}), at_1000s);
  EXPECT_EQ(Format("{0,date}", {Variant(uint32_t{1000000})}), at_1000s);
  EXPECT_EQ(Format("{0,date}", {Variant(int64_t{1000000000})}), at_1000s);
  EXPECT_EQ(Format("{0,date}", {Variant(uint64_t{1000000000})}), at_1000s);
  EXPECT_EQ(Format("{0,date}", {Variant(1000000000.0)}), at_1000s);
  // Read as signed, 0xFFFFFFFF is -1 second, hence -1000 milliseconds, one second before the
  // epoch.
  EXPECT_EQ(Format("{0,date}", {Variant(uint32_t{0xFFFFFFFF})}),
            IcuDate(0, icu::DateFormat::kShort, -1000.0));
  // A string passes through unchanged, while a bool or an empty value gives the marker text. None
  // of them throws.
  EXPECT_EQ(Format("{0,date}", {Variant("yesterday")}), "yesterday");
  EXPECT_EQ(Format("{0,date}", {Variant(true)}), "<invalid date>");
  EXPECT_EQ(Format("{0,time}", {Variant()}), "<invalid date>");
}

// Values are milliseconds: 3723000 is 3600000 + 120000 + 3000, so 01:02:03. Hours run past 24
// without a day part, and fractions of a second are cut, not rounded. For -1 the low 32 bits are
// 4294967295 ms, or 4294967 s, which is 1193 h, 2 min and 47 s. 0x100000000 + 1000 keeps only the
// 1000.
TEST(SubformatTimeSpanTest, Values) {
  const RenderCase cases[] = {
      {"{0,time_span}", Variant(3723000), "01:02:03"},
      {"{0,time_span}", Variant(uint32_t{90000000}), "25:00:00"},
      {"{0,time_span}", Variant(-1), "1193:02:47"},  // the low 32 bits, unsigned
      {"{0,time_span}", Variant(int64_t{0x100000000} + 1000), "00:00:01"},
      {"{0,time_span}", Variant(3723999.9), "01:02:03"},
      {"{0,time_span}", Variant(uint64_t{5000}), "00:00:05"},
      {"{0,time_span}", Variant("01:00:00"), "<invalid time span>"},
      {"{0,time_span}", Variant(Processor::Date(1000.0)), "<invalid time span>"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(Format(c.pattern, {c.value}), c.expected) << c.pattern;
  }
}

// Units are powers of 1024: 1536 / 1024 = 1.5, and 12345678 / 1048576 = 11.773..., shown as 11.77.
// Trailing zeros are dropped, so 2048 reads 2 KB.
TEST(SubformatSizeTest, UnitsAndErrors) {
  const RenderCase cases[] = {
      {"{0,size,KB}", Variant(uint64_t{1536}), "1.5 KB"},
      {"{0,size}", Variant(uint64_t{1536}), "1.5 KB"},
      {"{0,size}", Variant(12345678), "11.77 MB"},
      {"{0,size,bytes}", Variant(12345678), "12,345,678 bytes"},
      {"{0,size,kb}", Variant(2048), "2 KB"},  // units compared exactly: automatic
      {"{0,size,GB}", Variant("1 GB"), "1 GB"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(Format(c.pattern, {c.value}), c.expected) << c.pattern;
  }
  // Text that is no size throws, unlike in the date and time_span subformats, which return a text
  // for a string.
  EXPECT_THROW(Format("{0,size}", {Variant("lots")}), Variant::Error);
}

// An object of the library that has no named properties.
class PlainObject : public Processor::Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<PlainObject, 0x7e570001>;
};

// A host-style object with a "Name" property.
class NamedProperty : public Processor::Property {
 public:
  explicit NamedProperty(Variant value) : value_(value) {}
  Variant GetValue() override { return value_; }

 private:
  Variant value_;
};

// Answers for the property "Name" only and gives a null reference for other names. The type name
// "Device" is what the rendering can fall back on.
class NamedObject : public Processor::PropertyContainer {
 public:
  explicit NamedObject(Variant name) : name_(name) {}
  std::string GetTypeName() override { return "Device"; }
  AutoRef<Processor::Interface> GetProperty(const std::string& name, int32_t flags) override {
    last_flags = flags;
    if (name != "Name") return AutoRef<Processor::Interface>();
    // Each call makes a new property object. kAttachRef takes over the reference it was created
    // with, so the returned AutoRef is its only owner.
    return AutoRef<Processor::Interface>(new NamedProperty(name_), Processor::kAttachRef);
  }
  // Starts at -1 so that the 0 checked later proves that GetProperty was called, and with flags 0.
  int32_t last_flags = -1;

 private:
  Variant name_;
};

// A TInterface value of `object` as interface T; the value holds its own reference.
template <typename T>
Variant InterfaceValue(T* object) {
  // The cast to void* drops the type, so the pointer must already be that of the T part, the one
  // T's meta class works on. Callers therefore name T, and the conversion to T* at the call
  // adjusts the address.
  return Variant(Processor::InterfaceRef(static_cast<void*>(object),
                                         Processor::InterfaceMetaClass<T>::Instance()));
}

// Without a subformat, 32-bit integers are grouped and 64-bit ones are plain unsigned digits:
// int64_t -5 gives 2^64 - 5 = 18446744073709551611. In the TString row the bytes C3 and A9 become
// U+00C3 and U+00E9's second byte U+00A9, which are written back as two bytes each.
TEST(SubformatSimpleTest, EachTag) {
  auto binary = AutoRef<Processor::Binary>(new Processor::Binary(3), Processor::kAttachRef);
  const RenderCase cases[] = {
      {"{0}", Variant(), "<void>"},
      {"{0}", Variant(true), "true"},
      {"{0}", Variant(false), "false"},
      {"{0}", Variant(binary), "<binary data>"},
      {"{0}", Variant(1234567), "1,234,567"},
      {"{0}", Variant(uint32_t{4000000000u}), "4,000,000,000"},
      {"{0}", Variant(int64_t{-5}), "18446744073709551611"},
      {"{0}", Variant(uint64_t{1234567}), "1234567"},
      {"{0}", Variant(0.25), "0.25"},
      {"{0}", Variant("t\xC3\xA9xt"), "t\xC3\x83\xC2\xA9xt"},  // TString: bytes widened one by one
      {"{0}", Variant(std::string("t\xC3\xA9xt")), "t\xC3\xA9xt"},  // TIdentifier: UTF-8
      {"<{0}>", Variant(""), "<>"},
  };
  for (const RenderCase& c : cases) {
    // The expected text labels a failure here because nearly all rows share the pattern {0}.
    EXPECT_EQ(Format(c.pattern, {c.value}), c.expected) << c.expected;
  }
  EXPECT_EQ(Format("{0}", {Variant(Processor::Date(1700000000000.0))}),
            IcuDate(2, icu::DateFormat::kShort, 1700000000000.0));
}

TEST(SubformatSimpleTest, ErrorValueKeepsLiteralBefore) {
  // The first argument is printed last, as the tag, and the second in parentheses after the text.
  // A default error has an empty text, which leaves two blanks before (0x0).
  const Common::Error error(0x1D2A, 0x40007, u"Cannot open.");
  EXPECT_EQ(Format("Failed: {0}", {Variant(error)}),
            "Failed: Cannot open. (0x40007)\n    Tag = 0x1D2A");
  EXPECT_EQ(Format("Failed: {0}", {Variant(Common::Error())}), "Failed:  (0x0)\n    Tag = 0x0");
}

TEST(SubformatSimpleTest, Interfaces) {
  AutoRef<PlainObject> plain(new PlainObject(), Processor::kAttachRef);
  EXPECT_EQ(Format("{0}", {InterfaceValue<Processor::Interface>(plain.Get())}),
            "<unknown interface>");

  AutoRef<NamedObject> named(new NamedObject(Variant("disk0")), Processor::kAttachRef);
  EXPECT_EQ(Format("[{0}]", {InterfaceValue<Processor::PropertyContainer>(named.Get())}),
            "[disk0]");
  EXPECT_EQ(named->last_flags, 0);

  // A Name that is not a string is not rendered: with 7 the object shows its type name in angle
  // brackets instead.
  AutoRef<NamedObject> numbered(new NamedObject(Variant(7)), Processor::kAttachRef);
  EXPECT_EQ(Format("[{0}]", {InterfaceValue<Processor::PropertyContainer>(numbered.Get())}),
            "[<Device>]");

  // A null object in a TInterface value.
  EXPECT_EQ(Format("[{0}]", {InterfaceValue<Processor::Interface>(nullptr)}),
            "[<unknown interface>]");
}

TEST(FieldTest, FieldToIntReadsLikeAtoi) {
  struct Case {
    const char* field;
    int32_t expected;
  };
  // A sign counts only when a digit follows directly, and numbers out of range stop at the int32_t
  // limits. The lower limit is written as a subtraction because 2147483648 does not fit an int
  // literal. The last field is split into two literals since the hex escape would otherwise take
  // the 5 as a further digit.
  const Case cases[] = {
      {"12", 12},
      {" 12", 12},
      {"\t-3x", -3},
      {"+7", 7},
      {"", 0},
      {"abc", 0},
      {"1 2", 1},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"- 1", 0},
      {"\xC3\xA9"
       "5",
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Processor::FieldToInt(U(c.field)), c.expected) << c.field;
  }
  // The whole field has to match, blanks and case included, which is why HEX and a hex with a
  // leading blank are not taken as hex above.
  EXPECT_TRUE(Processor::FieldEquals(U("hex"), "hex"));
  EXPECT_FALSE(Processor::FieldEquals(U("hex "), "hex"));
  EXPECT_FALSE(Processor::FieldEquals(U("Hex"), "hex"));
}

}  // namespace
