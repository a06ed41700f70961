// Size and time-span formats, with the shipped catalog's unit names and the en_US locale.
#include "framework/size_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "framework/string.h"
#include "framework/time_span_format.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::U;
using halvane_test::Utf8;
using Processor::SizeFormat;
using Processor::String;

// The namespace-scope initialiser runs the fill before the first test body of this file; the call
// matters for its effect on the catalog, not for the value it returns.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

class SizeFormatTest : public ::testing::Test {
 protected:
  // The output starts as "previous", so a format that appended instead of replacing would fail
  // every case. The returned length must also be that of the finished text. By default both the
  // unit and the number of decimals (-1) are left to the formatter.
  std::string FormatSize(double bytes, SizeFormat::Unit unit = SizeFormat::kUnitAutomatic,
                         int32_t decimals = -1) {
    String out(u"previous");
    const int32_t length = format_->Format(out, bytes, unit, decimals);
    EXPECT_EQ(length, out.length());
    return Utf8(out);
  }

  std::unique_ptr<SizeFormat> format_{SizeFormat::Create()};
};

TEST_F(SizeFormatTest, AutomaticUnitAndPrecision) {
  struct Case {
    double bytes;
    const char* expected;
  };
  // The unit moves up at 1000, not at 1024: 1000 bytes become 1000/1024 = 0.977 KB, and 1047552
  // bytes (1023 KB) become 0.999 MB. TB is the last unit, so 2^60 bytes stay 2^20 TB with
  // grouping. Trailing zeros are dropped, as in 1.5 KB.
  const Case cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "0.977 KB"},
      {1536, "1.5 KB"},
      {10240, "10 KB"},
      {102400, "100 KB"},
      {1048576, "1 MB"},
      {1047552, "0.999 MB"},
      {12345678, "11.77 MB"},
      {1073741824.0 * 5.5, "5.5 GB"},
      {1099511627776.0 * 2, "2 TB"},
      {std::pow(2.0, 60), "1,048,576 TB"},
      {0.5, "0.5 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.expected) << c.bytes;
}

TEST_F(SizeFormatTest, FixedUnitAndDecimals) {
  EXPECT_EQ(FormatSize(12345678, SizeFormat::kUnitKB, 0), "12,056 KB");
  // 12345678/1024 is about 12056.3, and a value of 1000 or more gets no decimals by itself, so -1
  // and 0 agree here.
  EXPECT_EQ(FormatSize(12345678, SizeFormat::kUnitKB, -1), "12,056 KB");
  EXPECT_EQ(FormatSize(12345678, SizeFormat::kUnitGB, -1), "0.011 GB");
  // The count is an upper limit: a whole number of bytes shows no decimals even when two are
  // allowed.
  EXPECT_EQ(FormatSize(1536, SizeFormat::kUnitBytes, 2), "1,536 bytes");
  EXPECT_EQ(FormatSize(1600, SizeFormat::kUnitKB, 0), "2 KB");
  EXPECT_EQ(FormatSize(1600, SizeFormat::kUnitKB, 3), "1.562 KB");  // 1.5625, half-even
  EXPECT_EQ(FormatSize(1600, SizeFormat::kUnitKB, 2), "1.56 KB");
  // Counts and units outside the tables are clamped.
  EXPECT_EQ(FormatSize(1600, SizeFormat::kUnitKB, 9), "1.562 KB");
  // Nine decimals come down to three, while a negative count means automatic precision, which is
  // also three for a value below 10.
  EXPECT_EQ(FormatSize(1600, SizeFormat::kUnitKB, -7), "1.562 KB");
  // Unit 42 gives what the automatic unit gives, KB for 1600 bytes, and a negative unit falls back
  // to bytes.
  EXPECT_EQ(FormatSize(1600, static_cast<SizeFormat::Unit>(42)), "1.562 KB");
  EXPECT_EQ(FormatSize(1600, static_cast<SizeFormat::Unit>(-3)), "1,600 bytes");
}

TEST_F(SizeFormatTest, ChooseUnitAndPrecision) {
  EXPECT_EQ(format_->ChooseUnit(999, SizeFormat::kUnitBytes), SizeFormat::kUnitBytes);
  EXPECT_EQ(format_->ChooseUnit(1000, SizeFormat::kUnitBytes), SizeFormat::kUnitKB);
  EXPECT_EQ(format_->ChooseUnit(1e18, SizeFormat::kUnitBytes), SizeFormat::kUnitTB);
  // The second argument is the unit the value is already in. The choice goes up from there, so 5
  // MB is not turned into KB; an automatic source unit comes back unchanged.
  EXPECT_EQ(format_->ChooseUnit(5, SizeFormat::kUnitMB), SizeFormat::kUnitMB);
  EXPECT_EQ(format_->ChooseUnit(5e15, SizeFormat::kUnitAutomatic), SizeFormat::kUnitAutomatic);
  // Each further digit before the point costs a decimal: 5 gets 3, 50 gets 2, 500 gets 1 and 5000
  // none.
  EXPECT_EQ(format_->ChoosePrecision(5, SizeFormat::kUnitBytes, -1), 3);
  EXPECT_EQ(format_->ChoosePrecision(50, SizeFormat::kUnitBytes, -1), 2);
  EXPECT_EQ(format_->ChoosePrecision(500, SizeFormat::kUnitBytes, -1), 1);
  EXPECT_EQ(format_->ChoosePrecision(5000, SizeFormat::kUnitBytes, -1), 0);
  EXPECT_EQ(format_->ChoosePrecision(5, SizeFormat::kUnitBytes, 1), 1);
  // By itself 2048 would get no decimals, so the 3 can only come from clamping the requested 1000.
  EXPECT_EQ(format_->ChoosePrecision(2048, SizeFormat::kUnitAutomatic, 1000), 3);
}

TEST_F(SizeFormatTest, Parse) {
  struct Case {
    const char* text;
    SizeFormat::Unit default_unit;
    double bytes;
    uint32_t count;  // 99: not stored
  };
  // The count is how many units the parser used. "3 GBytes" stops after "3 GB", "2   Bytes later"
  // uses 1 + 3 + 5 = 9, and a zero stops before its unit. With no known unit in the text and no
  // default, the result is 0 and the count stays as it was.
  const Case cases[] = {
      {"1.5 KB", SizeFormat::kUnitBytes, 1536, 6},
      {"10mb", SizeFormat::kUnitBytes, 10485760, 4},
      {"2 bytes", SizeFormat::kUnitAutomatic, 2, 7},
      {"2   Bytes later", SizeFormat::kUnitAutomatic, 2, 9},
      {"7", SizeFormat::kUnitBytes, 7, 1},
      {"7", SizeFormat::kUnitKB, 7168, 1},
      {"7 ", SizeFormat::kUnitBytes, 7, 2},
      {"7 XB", SizeFormat::kUnitAutomatic, 0, 99},
      {"7", SizeFormat::kUnitAutomatic, 0, 99},
      {"0 KB", SizeFormat::kUnitBytes, 0, 1},
      {"KB", SizeFormat::kUnitBytes, 0, 0},
      {"1,024 tb", SizeFormat::kUnitBytes, 1024 * 1099511627776.0, 8},
      {"3 GBytes", SizeFormat::kUnitBytes, 3 * 1073741824.0, 4},
  };
  for (const Case& c : cases) {
    uint32_t count = 99;
    // Every expected size is a whole number that a double holds exactly, so plain equality is
    // enough.
    EXPECT_EQ(format_->Parse(U(c.text), &count, c.default_unit), c.bytes) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  EXPECT_EQ(format_->Parse(U("1 KB"), nullptr, SizeFormat::kUnitBytes), 1024);
}

TEST_F(SizeFormatTest, FormatToBufferAndUnitNames) {
  // The downcast is valid only while Create returns a SizeFormatImpl.
  auto* impl = static_cast<Processor::SizeFormatImpl*>(format_.get());
  char16_t buffer[8];
  std::fill(buffer, buffer + 8, u'#');
  // Capacity 6 is just enough for "1.5 KB" because no terminator is written; the two fill units
  // behind it must survive. With capacity 5 the call still returns the needed 6.
  EXPECT_EQ(impl->FormatToBuffer(buffer, 6, 1536, SizeFormat::kUnitAutomatic, -1), 6);
  EXPECT_EQ(std::u16string(buffer, 8), u"1.5 KB##");
  EXPECT_EQ(impl->FormatToBuffer(buffer, 5, 1536, SizeFormat::kUnitAutomatic, -1), 6);
  EXPECT_EQ(std::u16string(buffer, 8), u"1.5 KB##");  // did not fit: untouched
  // A unit name carries its leading blank, so it can follow the number directly.
  EXPECT_EQ(Utf8(Processor::SizeFormatImpl::UnitName(SizeFormat::kUnitBytes)), " bytes");
  EXPECT_EQ(Utf8(Processor::SizeFormatImpl::UnitName(SizeFormat::kUnitGB)), " GB");
}

TEST(TimeSpanFormatTest, HoursMinutesSeconds) {
  struct Case {
    uint32_t milliseconds;
    bool with_millis;
    const char* expected;
  };
  // Hours have at least two digits and never roll over into days: 90000000 ms is 25:00:00.
  // Milliseconds are cut, not rounded, when they are not shown. The largest input, 4294967295, is
  // 1193 h, 2 min and 47.295 s.
  const Case cases[] = {
      {0, false, "00:00:00"},
      {0, true, "00:00:00.000"},
      {3723004, false, "01:02:03"},
      {3723004, true, "01:02:03.004"},
      {90000000, false, "25:00:00"},
      {359999999, true, "99:59:59.999"},
      {360000000, false, "100:00:00"},
      {4294967295u, false, "1193:02:47"},
      {4294967295u, true, "1193:02:47.295"},
  };
  std::unique_ptr<Processor::TimeSpanFormat> format(Processor::TimeSpanFormat::Create());
  for (const Case& c : cases) {
    String out(u"previous");
    const int32_t length = format->Format(out, c.milliseconds, c.with_millis);
    EXPECT_EQ(Utf8(out), c.expected) << c.milliseconds;
    EXPECT_EQ(length, out.length());
  }
}

TEST(SizeFormatLayoutTest, VirtualOperationOrder) {
  using halvane_test::VirtualSlot;
  EXPECT_EQ(VirtualSlot(&SizeFormat::Format), 0u);
  EXPECT_EQ(VirtualSlot(&SizeFormat::Parse), 1u);
  EXPECT_EQ(VirtualSlot(&SizeFormat::ChooseUnit), 2u);
  EXPECT_EQ(VirtualSlot(&SizeFormat::ChoosePrecision), 3u);
  // The four operations above fill slots 0 to 3; slots 4 and 5 are the room that two destructor
  // entries take in the Itanium ABI. Reordering or inserting a virtual function shifts these
  // numbers.
  EXPECT_EQ(VirtualSlot(&Processor::SizeFormatImpl::FormatToBuffer), 6u);
  // The time-span format starts with its destructors.
  EXPECT_EQ(VirtualSlot(&Processor::TimeSpanFormat::Format), 2u);
}

}  // namespace
