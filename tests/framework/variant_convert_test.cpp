// Conversions of Processor::Variant to text, 64- and 32-bit integers and double; Base64.
#include "framework/variant_convert.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/value_source.h"
#include "framework/variant.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::U;
using halvane_test::Utf8;
using Processor::AutoRef;
using Processor::Variant;

// Runs during static initialization, before any test body, so the tests that compare message texts
// start with the catalog call already made.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

AutoRef<Processor::Binary> MakeBinary(const std::string& bytes) {
  // Attaching adopts the reference the new object starts with; adding another here would leave one
  // that nobody releases.
  AutoRef<Processor::Binary> binary(new Processor::Binary(static_cast<uint32_t>(bytes.size())),
                                    Processor::kAttachRef);
  // Zero bytes skip the copy, so the buffer pointer of an empty binary is never asked for.
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), binary->GetData());
  return binary;
}

std::string MessageOf(const Common::Error& error) {
  std::u16string message;
  // The message arrives as UTF-16 through an out parameter and is turned into UTF-8, so that tests
  // can compare it with plain char literals.
  error.GetMessage(message);
  return Utf8(icu::UnicodeString(message.data(), static_cast<int32_t>(message.size())));
}

// The code of what `convert` throws, 0 when it throws nothing.
uint32_t ThrownCode(const std::function<void()>& convert) {
  try {
    // Any exception other than Variant::Error passes through here and fails the calling test,
    // instead of being mistaken for a code or for success.
    convert();
  } catch (const Variant::Error& error) {
    return error.Code();
  }
  return 0;
}

TEST(VariantToStringTest, EachTag) {
  // The expected date text comes from ICU at run time, because it depends on the default locale
  // and time zone of the machine; the date part is short and the time part medium.
  std::unique_ptr<icu::DateFormat> icu_format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kShort, icu::DateFormat::kMedium, icu::Locale::getDefault()));
  icu::UnicodeString icu_date;
  icu_format->format(1700000000000.0, icu_date);

  // 32-bit integers are grouped in threes, while 64-bit ones are plain and printed as unsigned: -5
  // becomes 2^64 - 5 = 18446744073709551611. A date of 0 milliseconds gives empty text, and an
  // identifier ends at its first zero byte, so the five bytes "ab\0cd" give "ab".
  const struct {
    Variant value;
    std::string expected;
  } cases[] = {
      {Variant(Processor::Date(0.0)), ""},
      {Variant(Processor::Date(1700000000000.0)), Utf8(icu_date)},
      {Variant(2.5), "2.5"},
      {Variant(-1234567), "-1,234,567"},
      {Variant(uint32_t{4000000000u}), "4,000,000,000"},
      {Variant(u"copy"), "copy"},
      {Variant(int64_t{-5}), "18446744073709551611"},
      {Variant(int64_t{1234567}), "1234567"},
      {Variant(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Variant(MakeBinary("any carnal pleas")), "YW55IGNhcm5hbCBwbGVhcw=="},
      {Variant(MakeBinary("")), ""},
      {Variant(std::string("ab\0cd", 5)), "ab"},
      {Variant(std::string("\xE9t\xE9")), "\xC3\xA9t\xC3\xA9"},  // widened byte by byte
      {Variant(true), "true"},
      {Variant(false), "false"},
      {Variant(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(c.value.ToString()), c.expected) << c.expected;
  // An error value has no text form, whether it holds a code or success; both throw the conversion
  // error.
  EXPECT_EQ(ThrownCode([] { (void)Variant(Common::Error(1, 2)).ToString(); }), 0xf0001u);
  EXPECT_EQ(ThrownCode([] { (void)Variant(Common::Error()).ToString(); }), 0xf0001u);
  EXPECT_EQ(Utf8(Variant(2.5).ToText(true)), "");  // the radix format takes no double
  // The radix format reads the 32 bits as unsigned and does not group them: -5 is 2^32 - 5 =
  // 4294967291.
  EXPECT_EQ(Utf8(Variant(-5).ToText(true)), "4294967291");
}

TEST(VariantToNumberTest, EachTag) {
  // A double has 53 bits of precision, so the largest uint64_t, 2^64 - 1, rounds up to exactly
  // this value.
  const double two64 = 18446744073709551616.0;
  const struct {
    Variant value;
    // Fractions are cut toward zero, so -2.9 gives -2. Dates count milliseconds but convert to
    // whole seconds: 1500.0 gives 1. A double beyond the range, such as 1e20, gives INT64_MIN.
    int64_t long64;
    // Integers keep their low 32 bits, so 0x100000005 gives 5 and 0xFFFFFFFF gives -1. Text and
    // doubles are range-checked instead: the text "4294967295" gives INT32_MIN, not -1.
    int32_t long32;
    // Dates keep their milliseconds here, unlike in the integer columns. Units in text are powers
    // of 1024 in either letter case: "1.5 KB" is 1.5 * 1024 = 1536 and "2mb" is 2 * 1048576 =
    // 2097152.
    double real;
  } cases[] = {
      {Variant(Processor::Date(1500.0)), 1, 1, 1500.0},
      {Variant(Processor::Date(-1500.0)), -1, -1, -1500.0},
      {Variant(-2.9), -2, -2, -2.9},
      {Variant(3e9), 3000000000, INT32_MIN, 3e9},
      {Variant(1e20), INT64_MIN, INT32_MIN, 1e20},
      {Variant(-7), -7, -7, -7.0},
      {Variant(uint32_t{0xFFFFFFFF}), 4294967295, -1, 4294967295.0},
      {Variant(int64_t{-1}), -1, -1, -1.0},
      {Variant(uint64_t{0x100000005}), 0x100000005, 5, 4294967301.0},
      {Variant(uint64_t{18446744073709551615u}), -1, -1, two64},
      {Variant(true), 1, 1, 1.0},
      {Variant(false), 0, 0, 0.0},
      {Variant(" 42 "), 42, 42, 42.0},
      {Variant("0x10"), 16, 16, 16.0},
      {Variant("0X10"), 16, 16, 16.0},
      {Variant("007"), 7, 7, 7.0},
      {Variant("1.5 KB"), 1536, 1536, 1536.0},
      {Variant("2mb"), 2097152, 2097152, 2097152.0},
      {Variant("1.5"), 1, 1, 1.5},
      {Variant("4294967295"), 4294967295, INT32_MIN, 4294967295.0},
      {Variant(std::string("12")), 12, 12, 12.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.ToLong64(), c.long64) << Utf8(c.value.ToString());
    EXPECT_EQ(c.value.ToLong(), c.long32) << Utf8(c.value.ToString());
    EXPECT_EQ(c.value.ToDouble(), c.real) << Utf8(c.value.ToString());
  }
}

TEST(VariantToNumberTest, RefusedValues) {
  // Text has to start with a digit after optional blanks, so a sign or a leading point is refused,
  // and only a known unit may follow the number. An empty value, a binary and an error have no
  // numeric form at all.
  const Variant refused[] = {Variant(""),
                             Variant("-1"),
                             Variant(".5"),
                             Variant("abc"),
                             Variant("12 apples"),
                             Variant("1.5 XB"),
                             Variant(),
                             Variant(MakeBinary("x")),
                             Variant(Common::Error(1, 2)),
                             Variant(std::string("zz"))};
  for (const Variant& value : refused) {
    // The failure message prints the tag rather than the text, because ToString itself throws for
    // the error value in this list.
    EXPECT_EQ(ThrownCode([&] { (void)value.ToLong64(); }), 0xf0001u) << value.GetType();
    EXPECT_EQ(ThrownCode([&] { (void)value.ToLong(); }), 0xf0001u) << value.GetType();
    EXPECT_EQ(ThrownCode([&] { (void)value.ToDouble(); }), 0xf0001u) << value.GetType();
  }
}

TEST(VariantToNumberTest, ErrorTexts) {
  const struct {
    std::function<void()> convert;
    // The text names the source tag, the value and the wanted tag. Empty and binary values show a
    // fixed placeholder instead of their content.
    const char* message;
  } cases[] = {
      {[] { (void)Variant("abc").ToLong(); }, "Failed to convert from TString('abc') to TLong."},
      {[] { (void)Variant(std::string("zz")).ToLong64(); },
       "Failed to convert from TString('zz') to TLong64."},  // widened first
      {[] { (void)Variant().ToDouble(); }, "Failed to convert from TEmpty('<void>') to TDouble."},
      {[] { (void)Variant(MakeBinary("x")).ToLong(); },
       "Failed to convert from TBinary('<binary data>') to TLong."},
  };
  for (const auto& c : cases) {
    try {
      c.convert();
      // Reached only when the conversion did not throw; the failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << c.message;
    } catch (const Variant::Error& error) {
      EXPECT_EQ(error.Code(), ErrorVariantConversion);
      // The tag is the same for every row, whatever the source and target types are.
      EXPECT_EQ(error.GetTag(), 0x511e870e2a7a70f8ULL);
      EXPECT_EQ(MessageOf(error), c.message);
    }
  }
}

// Value sources: an object that is one, and one that answers it through a query.
class Source : public Processor::ValueSource {
 public:
  // The answer is fixed in advance and returned whatever type is asked for, which lets a test
  // provoke a wrong answer.
  explicit Source(Variant answer) : answer_(answer) {}
  Variant GetValue(Variant::Type type) override {
    asked = type;
    return answer_;
  }
  // Starts as a tag that no test expects, so a match proves that GetValue was really called.
  Variant::Type asked = Variant::TVariant;

 private:
  Variant answer_;
};

class Device : public Processor::Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Device, 0x7e570002>;
  // The pointer may be null, which makes a device without a value source. Otherwise source_ takes
  // its own reference beside the caller's.
  explicit Device(Processor::ValueSource* source) : source_(source) {}
  Processor::InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<Device>()) {
      return Processor::InterfaceMetaClass<Device>::Instance()->Cast(id, this);
    }
    // Device does not derive from ValueSource; it hands the query to its source, so the returned
    // interface refers to that other object. With no source the id falls through to the base
    // class.
    if (source_ != nullptr && id == Processor::InterfaceIdValueSource) {
      return source_->QueryInterface(id);
    }
    return Interface::QueryInterface(id);
  }
  Processor::MetaClass* GetMetaClass() override {
    return Processor::InterfaceMetaClass<Device>::Instance();
  }

 private:
  AutoRef<Processor::ValueSource> source_;
};

template <typename T>
Variant InterfaceValue(T* object) {
  // The object travels as void*, so it has to be a T* at the moment of the cast: the meta class of
  // T interprets the address as that type.
  return Variant(Processor::InterfaceRef(static_cast<void*>(object),
                                         Processor::InterfaceMetaClass<T>::Instance()));
}

TEST(VariantInterfaceTest, ValueSourceAnswersTheWantedTag) {
  AutoRef<Source> text(new Source(Variant(u"from source")), Processor::kAttachRef);
  // The explicit template argument converts Source* to ValueSource* before the address becomes
  // void*, which keeps it in step with the meta class.
  const Variant direct = InterfaceValue<Processor::ValueSource>(text.Get());
  EXPECT_EQ(Utf8(direct.ToString()), "from source");
  EXPECT_EQ(text->asked, Variant::TString);

  AutoRef<Source> number(new Source(Variant(int64_t{77})), Processor::kAttachRef);
  AutoRef<Device> device(new Device(number.Get()), Processor::kAttachRef);
  const Variant through_query = InterfaceValue<Device>(device.Get());
  EXPECT_EQ(through_query.ToLong64(), 77);
  EXPECT_EQ(number->asked, Variant::TLong64);
  // An answer of another tag is a type mismatch.
  EXPECT_EQ(ThrownCode([&] { (void)through_query.ToLong(); }), 0xf0002u);
  // The source was asked for TLong and answered TLong64 again. The answer is checked against the
  // wanted tag and not converted, although 77 would fit.
  EXPECT_EQ(number->asked, Variant::TLong);
  EXPECT_EQ(ThrownCode([&] { (void)through_query.ToDouble(); }), 0xf0002u);
}

TEST(VariantInterfaceTest, NoValueSource) {
  AutoRef<Device> device(new Device(nullptr), Processor::kAttachRef);
  const Variant value = InterfaceValue<Device>(device.Get());
  // An interface without a value source is a failed conversion, 0xf0001, as opposed to the
  // mismatch 0xf0002 for a source that answers with the wrong tag.
  EXPECT_EQ(ThrownCode([&] { (void)value.ToLong64(); }), 0xf0001u);
  EXPECT_EQ(ThrownCode([&] { (void)value.ToString(); }), 0xf0001u);
  // A null object with a valid meta class ends in the same conversion error.
  const Variant null_object = InterfaceValue<Device>(nullptr);
  EXPECT_EQ(ThrownCode([&] { (void)null_object.ToDouble(); }), 0xf0001u);
  EXPECT_EQ(Processor::QueryValueSource(nullptr, nullptr).Get(), nullptr);
}

TEST(VariantInterfaceTest, ValueSourceOperationOrder) {
  using halvane_test::VirtualSlot;
  // Code that calls through the table depends on these positions: a virtual function added or
  // moved before GetValue would shift it away from slot 4.
  EXPECT_EQ(VirtualSlot(&Processor::ValueSource::Reserved1), 2u);
  EXPECT_EQ(VirtualSlot(&Processor::ValueSource::Reserved2), 3u);
  EXPECT_EQ(VirtualSlot(&Processor::ValueSource::GetValue), 4u);
}

// coreutils' base64 of `bytes`, without line breaks.
std::string CoreutilsBase64(const std::string& bytes) {
  // mkstemp replaces the X characters in place, so this must be a writable array; afterwards it
  // holds the real file name.
  char path[] = "/tmp/halvane-base64-XXXXXX";
  const int fd = mkstemp(path);
  // "?" is not a Base64 character, so it can mark a failure without being confused with encoded
  // output.
  if (fd < 0) return "?";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string output;
  if (written) {
    // The bytes go through a file, so zeros and newlines reach the command unchanged; -w0 turns
    // off its line wrapping.
    FILE* pipe = popen(("base64 -w0 < " + std::string(path)).c_str(), "r");
    if (pipe != nullptr) {
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
      // A missing command shows up as a non-zero exit status of the shell, not as a failed popen.
      if (pclose(pipe) != 0) output = "?";
    }
  }
  unlink(path);
  return output;
}

std::string OurBase64(const std::string& bytes) {
  // Each started group of 3 bytes takes 4 characters: 16 bytes give (16 + 2) / 3 = 6 groups, 24
  // characters. The '#' filler is outside the alphabet, so a place left unwritten shows up in the
  // comparison.
  std::u16string out((bytes.size() + 2) / 3 * 4, u'#');
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  char16_t* end = Processor::Base64Encode(begin, begin + bytes.size(), &out[0]);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
  return Utf8(icu::UnicodeString(out.data(), static_cast<int32_t>(out.size())));
}

TEST(Base64Test, MatchesCoreutils) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(20240607);
  std::vector<std::string> inputs;
  // Sizes 0 to 10 include every remainder modulo 3, and with it no, one and two padding
  // characters.
  for (size_t size = 0; size <= 10; ++size) {
    for (int round = 0; round < 3; ++round) {
      std::string bytes(size, '\0');
      for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
      inputs.push_back(bytes);
    }
  }
  // 4096 is 3 * 1365 + 1, so this input ends in two padding characters. Its 5464 characters exceed
  // the 4096-byte read chunk, so the read loop takes more than one pass.
  std::string large(4096, '\0');
  for (char& b : large) b = static_cast<char>(random() & 0xFF);
  inputs.push_back(large);
  for (const std::string& bytes : inputs) {
    const std::string expected = CoreutilsBase64(bytes);
    if (expected == "?") GTEST_SKIP() << "base64(1) not available";
    EXPECT_EQ(OurBase64(bytes), expected) << bytes.size() << " bytes";
    EXPECT_EQ(Utf8(Variant(MakeBinary(bytes)).ToString()), expected);
  }
}

TEST(ParseNumberTextTest, Forms) {
  // Starts at a value that no form below yields, so a call that returns true without storing a
  // number is noticed.
  double number = -1;
  EXPECT_TRUE(Processor::ParseNumberText(U("\t 3 KB\n"), &number));
  EXPECT_EQ(number, 3072.0);
  // A sign, text after the unit, and blanks alone are all refused.
  EXPECT_FALSE(Processor::ParseNumberText(U("+3"), &number));
  EXPECT_FALSE(Processor::ParseNumberText(U("3 KB extra"), &number));
  EXPECT_FALSE(Processor::ParseNumberText(U("   "), &number));
  // Zero is a valid number; success is told by the return value, not by the number.
  EXPECT_TRUE(Processor::ParseNumberText(U("0"), &number));
  EXPECT_EQ(number, 0.0);
}

}  // namespace
