// Conversions of Processor::Variant between tags and to text.
#include "framework/variant_convert.h"

#include <memory>

#include "framework/date_format.h"
#include "framework/number_format.h"
#include "framework/singleton.h"
#include "framework/size_format.h"
#include "framework/value_source.h"
#include "framework/variant.h"

namespace Processor {

namespace {

// The process-wide number formats of the conversions. Built once, only read afterwards, so threads
// share them without a lock.
class FormatersHolder : public RefObject {
 public:
  FormatersHolder()
      : radix16_(NumberFormat::Create(1)),
        radix10_(NumberFormat::Create(2)),
        locale_(NumberFormat::Create(0)),
        size_(SizeFormat::Create()) {}

  // The holder owns the four formats.
  ~FormatersHolder() override {
    delete size_;
    delete locale_;
    delete radix10_;
    delete radix16_;
  }

  const NumberFormat& radix16() const { return *radix16_; }
  const NumberFormat& radix10() const { return *radix10_; }
  const NumberFormat& locale() const { return *locale_; }
  SizeFormat& size() const { return *size_; }

  // A copy would delete the same formats a second time.
  FormatersHolder(const FormatersHolder&) = delete;
  FormatersHolder& operator=(const FormatersHolder&) = delete;

 private:
  NumberFormat* radix16_;
  NumberFormat* radix10_;
  NumberFormat* locale_;
  SizeFormat* size_;
};

// Callers keep the returned reference in a local variable while they use a format, since the
// accessors return references into the holder.
AutoRef<FormatersHolder> Formatters() { return Singleton<FormatersHolder, true>::Instance(); }

// Each byte up to the first NUL widened to one unit.
String WidenIdentifier(const std::string& bytes) {
  String out;
  for (char c : bytes) {
    if (c == '\0') break;
    // Going through uint8_t prevents sign extension: where char is signed, byte 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    out.append(static_cast<char16_t>(static_cast<uint8_t>(c)));
  }
  return out;
}

String Base64Text(const Binary& binary) {
  const uint32_t size = binary.GetSize();
  String out;
  if (size == 0) return out;
  // Every started group of three bytes takes four units: 4 bytes give (4 + 2) / 3 * 4 = 8.
  const int32_t capacity = static_cast<int32_t>((static_cast<uint64_t>(size) + 2) / 3 * 4);
  char16_t* buffer = out.getBuffer(capacity);
  if (buffer == nullptr) return out;
  char16_t* end = Base64Encode(binary.GetData(), binary.GetData() + size, buffer);
  // The encoder writes no terminator, so the length is passed explicitly. The string must not be
  // used otherwise between getBuffer and this call.
  out.releaseBuffer(static_cast<int32_t>(end - buffer));
  return out;
}

}  // namespace

// The interface rows: the object is asked for a value of the wanted tag, which is then read with
// the getter of that tag (a value of another tag throws the type-mismatch error).
template <typename T>
T Variant::InterfaceValue(Type wanted) const {
  if (value_.iface.object == nullptr) ThrowVariantConversionError(*this, wanted);
  AutoRef<ValueSource> source = QueryValueSource(value_.iface.object, value_.iface.meta);
  if (source == nullptr) ThrowVariantConversionError(*this, wanted);
  // The answer is not converted again, so an object that answers with another interface value
  // cannot start a chain of queries.
  const Variant result = source->GetValue(wanted);
  return result.Get<T>();
}

ValueSource::~ValueSource() = default;
void ValueSource::Reserved1() {}
void ValueSource::Reserved2() {}

AutoRef<ValueSource> QueryValueSource(void* object, MetaClass* meta_class) {
  if (object == nullptr || meta_class == nullptr) return AutoRef<ValueSource>();
  // A void pointer may only be cast back to the type it came from, and the interface id tells
  // whether that is ValueSource.
  if (meta_class->GetInterfaceId() == InterfaceIdValueSource) {
    // The object is the value source itself; the reference goes through its virtual base.
    return AutoRef<ValueSource>(static_cast<ValueSource*>(object));
  }
  // For another type the meta class first produces the Interface base, from which a ValueSource is
  // then sought.
  return AutoRef<ValueSource>(meta_class->ToInterface(object), kCastRef);
}

char16_t* Base64Encode(const uint8_t* begin, const uint8_t* end, char16_t* out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (end - begin >= 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes from the top: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46 and so "TWFu".
    const uint32_t group = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8) | begin[2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
    begin += 3;
  }
  // One byte left over fills two characters, the missing low bits being zero, and two pads
  // complete the group: "M" gives "TQ==". An empty range writes nothing.
  if (end - begin == 1) {
    const uint32_t group = uint32_t{begin[0]} << 16;
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = u'=';
    *out++ = u'=';
  } else if (end - begin == 2) {
    // Two bytes fill three characters and need one pad: "Ma" gives "TWE=".
    const uint32_t group = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8);
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = u'=';
  }
  return out;
}

bool ParseNumberText(const String& text, double* number) {
  String trimmed(text);
  trimmed.trim();
  // Signs and a leading point are refused here, so "-5" and ".5" fail. The length is at least 1
  // from here on, so a parse that consumes nothing cannot pass the checks below.
  if (trimmed.isEmpty() || trimmed.charAt(0) < u'0' || trimmed.charAt(0) > u'9') return false;
  const AutoRef<FormatersHolder> formats = Formatters();
  const uint32_t length = static_cast<uint32_t>(trimmed.length());
  uint32_t used = 0;
  const double integer = formats->radix10().Parse(trimmed, &used);
  // A partly read text is not accepted as an integer; a number followed by a unit stops short here
  // and goes on to the size format.
  if (used == length) {
    *number = integer;
    return true;
  }
  used = 0;
  const double size = formats->size().Parse(trimmed, &used, SizeFormat::kUnitBytes);
  if (used != length) return false;
  *number = size;
  return true;
}

void ThrowVariantConversionError(const Variant& value, Variant::Type target) {
  throw Variant::Error(MakeVariantConversionError(value, target));
}

// Text.

String Variant::ToText(bool plain_digits) const {
  String text;
  if (type_ == TDate) {
    // The "no date" value gives empty text.
    if (value_.f64 == 0.0) return text;
    std::unique_ptr<DateFormat> format(DateFormat::CreateDateTime(0));
    format->Format(text, Date(value_.f64));
    return text;
  }
  if (type_ == TBool) {
    text = String(value_.boolean ? "true" : "false");
    return text;
  }
  // Unlike the date format, which is created for each call, the number formats are shared.
  const AutoRef<FormatersHolder> formats = Formatters();
  (plain_digits ? formats->radix10() : formats->locale()).Format(text, *this, 0);
  return text;
}

String Variant::ToString() const {
  switch (type_) {
    case TDate:
    case TDouble:
    case TLong:
    case TULong:
    case TBool:
      return ToText(false);
    case TLong64:
    case TULong64:
      // 64-bit integers are printed as plain digits, while the smaller numbers above use the other
      // format.
      return ToText(true);
    case TString:
      return *value_.string;
    case TIdentifier:
      return WidenIdentifier(*value_.bytes);
    case TEmpty:
      return String();
    case TBinary:
      return Base64Text(*value_.binary);
    case TInterface:
      return InterfaceValue<String>(TString);
    // TError and TVariant have no text form and end here.
    default:
      ThrowVariantConversionError(*this, TString);
  }
}

// Numbers.

int64_t Variant::ToLong64() const {
  switch (type_) {
    case TDate:
      return Date(value_.f64).Seconds();
    case TDouble:
      return TruncateToInt64(value_.f64);
    case TLong:
      return value_.i32;
    case TULong:
      return value_.u32;
    case TString:
      return TextToLong64(*value_.string);
    case TLong64:
    case TULong64:
      // Both tags share the same 64 bits: a TULong64 of 2^64 - 1 comes out as -1.
      return value_.i64;
    case TInterface:
      return InterfaceValue<int64_t>(TLong64);
    case TIdentifier:
      return TextToLong64(WidenIdentifier(*value_.bytes));
    case TBool:
      return value_.boolean ? 1 : 0;
    // Binary, error and empty values have no number; an empty value throws here and does not count
    // as 0, although ToString accepts it.
    default:
      ThrowVariantConversionError(*this, TLong64);
  }
}

int32_t Variant::ToLong() const {
  switch (type_) {
    case TDate:
      return Date(value_.f64).Seconds();
    case TDouble:
      return TruncateToInt32(value_.f64);
    case TLong:
    case TULong:
      // The 32 bits are reinterpreted, so a TULong of 4294967295 gives -1, whereas ToLong64 keeps
      // its value.
      return value_.i32;
    case TString:
      return TextToLong(*value_.string);
    case TLong64:
    case TULong64:
      // Keeps the low 32 bits: 0x100000005 gives 5. A TDouble out of range gives INT32_MIN
      // instead.
      return static_cast<int32_t>(static_cast<uint32_t>(value_.u64));
    case TInterface:
      return InterfaceValue<int32_t>(TLong);
    case TIdentifier:
      return TextToLong(WidenIdentifier(*value_.bytes));
    case TBool:
      return value_.boolean ? 1 : 0;
    default:
      ThrowVariantConversionError(*this, TLong);
  }
}

double Variant::ToDouble() const {
  switch (type_) {
    case TDate:
    case TDouble:
      return value_.f64;
    case TLong:
      return value_.i32;
    case TULong:
      return value_.u32;
    case TString:
      return TextToDouble(*value_.string);
    case TLong64:
      // Above 2^53 not every integer has a double: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(value_.i64);
    case TULong64:
      return static_cast<double>(value_.u64);
    case TInterface:
      return InterfaceValue<double>(TDouble);
    case TIdentifier:
      return TextToDouble(WidenIdentifier(*value_.bytes));
    case TBool:
      return value_.boolean ? 1.0 : 0.0;
    default:
      ThrowVariantConversionError(*this, TDouble);
  }
}

// The number passes through a double, so integers above 2^53 can lose their lowest digits.
int64_t Variant::TextToLong64(const String& text) {
  double number = 0.0;
  if (!ParseNumberText(text, &number)) ThrowVariantConversionError(Variant(text), TLong64);
  return TruncateToInt64(number);
}

int32_t Variant::TextToLong(const String& text) {
  double number = 0.0;
  if (!ParseNumberText(text, &number)) ThrowVariantConversionError(Variant(text), TLong);
  // Text out of range gives INT32_MIN: "4294967296" does so, while a TLong64 of that number gives
  // 0 in ToLong.
  return TruncateToInt32(number);
}

double Variant::TextToDouble(const String& text) {
  double number = 0.0;
  if (!ParseNumberText(text, &number)) ThrowVariantConversionError(Variant(text), TDouble);
  return number;
}

}  // namespace Processor
