/*
 * Turns one message argument into text by switching on the Variant's type tag and appending to the
 * output shared with the rest of the message. A renderer that relies on a number, date or
 * time-span format lets it write into a separate string first, so a result of 0 leaves the output
 * as it was. The date, time-span, size and default renderers keep their format objects in members
 * for later arguments, while number and error formats are made for each call. The helpers at the
 * top map style words and type tags to what those formats take.
 */
#include "framework/message_subformats.h"

#include <cctype>
#include <climits>
#include <memory>
#include <vector>

#include "framework/date_format.h"
#include "framework/error_format.h"
#include "framework/number_format.h"
#include "framework/property_container.h"
#include "framework/size_format.h"
#include "framework/string.h"
#include "framework/time_span_format.h"
#include "framework/variant.h"

namespace Processor {

namespace {

// The return value of every subformat: the output's length, or 0 when nothing was appended.
int32_t AppendedLength(const String& out, int32_t length_before) {
  // This is the total length, not the growth: 5 units before and 3 appended gives 8, while
  // appending an empty string gives 0.
  return out.length() > length_before ? out.length() : 0;
}

// An 8-bit literal of the renderings, through ICU's default converter.
void AppendLiteral(String& out, const char* literal) { out.append(icu::UnicodeString(literal)); }

// The comparison is exact, so an empty style, "Full" or " full" all end at 0, the short style.
int32_t DateStyle(const String& style) {
  if (FieldEquals(style, "full")) return 3;
  if (FieldEquals(style, "medium")) return 1;
  if (FieldEquals(style, "long")) return 2;
  return 0;
}

SizeFormat::Unit SizeUnit(const String& style) {
  if (FieldEquals(style, "bytes")) return SizeFormat::kUnitBytes;
  if (FieldEquals(style, "KB")) return SizeFormat::kUnitKB;
  if (FieldEquals(style, "MB")) return SizeFormat::kUnitMB;
  if (FieldEquals(style, "GB")) return SizeFormat::kUnitGB;
  if (FieldEquals(style, "TB")) return SizeFormat::kUnitTB;
  return SizeFormat::kUnitAutomatic;
}

// The date that a date subformat shows for `value`; false for tags without one.
bool ValueToDate(const Variant& value, Date* date) {
  switch (value.GetType()) {
    case Variant::TDate:
      *date = value.GetDate();
      return true;
    case Variant::TDouble:
      *date = Date(value.GetDouble());
      return true;
    case Variant::TLong:
      *date = Date(value.GetLong());
      return true;
    // The cast selects the same 32-bit constructor as TLong, so the number is read as seconds; the
    // 64-bit cases below go through the double constructor and are read as milliseconds.
    case Variant::TULong:
      *date = Date(static_cast<int32_t>(value.GetULong()));
      return true;
    case Variant::TLong64:
      *date = Date(static_cast<double>(value.GetLong64()));
      return true;
    case Variant::TULong64:
      *date = Date(static_cast<double>(value.GetULong64()));
      return true;
    default:
      return false;
  }
}

// The milliseconds that the time-span subformat shows: the low 32 bits of the number, unsigned.
bool ValueToTimeSpan(const Variant& value, uint32_t* milliseconds) {
  switch (value.GetType()) {
    // The double goes through a 64-bit integer because converting a negative or too large double
    // straight to uint32_t is undefined. The second cast then wraps modulo 2^32: 4294968796
    // becomes 1500.
    case Variant::TDouble:
      *milliseconds = static_cast<uint32_t>(TruncateToInt64(value.GetDouble()));
      return true;
    case Variant::TLong:
      *milliseconds = static_cast<uint32_t>(value.GetLong());
      return true;
    case Variant::TULong:
      *milliseconds = value.GetULong();
      return true;
    case Variant::TLong64:
      *milliseconds = static_cast<uint32_t>(value.GetLong64());
      return true;
    case Variant::TULong64:
      *milliseconds = static_cast<uint32_t>(value.GetULong64());
      return true;
    default:
      return false;
  }
}

// TBool is not among the tags, so the default rendering can write it as a word.
bool IsNumberTag(Variant::Type type) {
  return type == Variant::TDouble || type == Variant::TLong || type == Variant::TULong ||
         type == Variant::TLong64 || type == Variant::TULong64;
}

}  // namespace

SubformatBase::~SubformatBase() = default;

// The anchors of the property interfaces.
PropertyContainer::~PropertyContainer() = default;
Property::~Property() = default;

bool FieldEquals(const String& field, const char* literal) {
  return field == icu::UnicodeString(literal);
}

int32_t SaturatingAtoi(const char* text) {
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Clamping after each digit keeps the next multiplication far inside 64 bits, however many
    // digits follow. The limit is one above INT32_MAX so that "-2147483648" survives the negation;
    // a positive value at the limit is lowered to INT32_MAX afterwards. So "3000000000" gives
    // 2147483647 and "-3000000000" gives -2147483648.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t FieldToInt(const String& field) {
  const int32_t length = field.length();
  // One byte per unit plus a terminator, so even an empty field yields a valid text, which reads
  // as 0.
  std::vector<char> narrow(static_cast<size_t>(length) + 1, '\0');
  field.extract(0, length, narrow.data(), static_cast<uint32_t>(length + 1), "");
  return SaturatingAtoi(narrow.data());
}

// "number".

int32_t SubformatNumber::Format(const Variant& value, String& out, const String&, const String&,
                                const String&, const String& style, const String& extra) {
  // Owned by this call alone, so the format is also freed when formatting throws.
  std::unique_ptr<NumberFormat> format;
  if (FieldEquals(style, "integer")) {
    // The only branch that reads the extra field.
    format.reset(NumberFormatICU::FromPattern(extra));
  } else if (FieldEquals(style, "hex")) {
    format.reset(NumberFormat::Create(1));
  } else if (FieldEquals(style, "simple")) {
    format.reset(NumberFormat::Create(2));
  } else {
    format.reset(NumberFormat::Create(0));
  }
  String text;
  if (format->Format(text, value, 0) == 0) return 0;
  out.append(text);
  return out.length();
}

// "date", "time", "date_time".

SubformatDate::~SubformatDate() { delete format_; }

int32_t SubformatDate::Format(const Variant& value, String& out, const String&, const String&,
                              const String&, const String& style, const String&) {
  const int32_t date_style = DateStyle(style);
  if (date_style != style_) {
    // The pointer is cleared before a new format is made: if creation throws, the destructor has
    // nothing stale to delete and the next call tries again. With styles "full", "full", "long" in
    // turn, the second argument reuses the first one's format and the third replaces it.
    delete format_;
    format_ = nullptr;
    style_ = date_style;
  }
  // Covers both a style change and the very first call, where a short style equals the initial
  // style_ and skips the block above.
  if (format_ == nullptr) {
    switch (kind_) {
      case DateFormatICU::kKindDate:
        format_ = DateFormat::CreateDate(style_);
        break;
      case DateFormatICU::kKindTime:
        format_ = DateFormat::CreateTime(style_);
        break;
      default:
        format_ = DateFormat::CreateDateTime(style_);
        break;
    }
  }
  const int32_t before = out.length();
  Date date;
  // Strings must be caught here, because ValueToDate refuses them and they would be rendered as an
  // invalid date.
  if (value.GetType() == Variant::TString) {
    out.append(value.GetString());
    return AppendedLength(out, before);
  }
  if (!ValueToDate(value, &date)) {
    AppendLiteral(out, "<invalid date>");
    return out.length();
  }
  String text;
  if (format_->Format(text, date) == 0) return 0;
  out.append(text);
  return out.length();
}

// "time_span".

SubformatTimeSpan::SubformatTimeSpan() : format_(TimeSpanFormat::Create()) {}

SubformatTimeSpan::~SubformatTimeSpan() { delete format_; }

int32_t SubformatTimeSpan::Format(const Variant& value, String& out, const String&, const String&,
                                  const String&, const String&, const String&) {
  uint32_t milliseconds = 0;
  if (!ValueToTimeSpan(value, &milliseconds)) {
    AppendLiteral(out, "<invalid time span>");
    return out.length();
  }
  String text;
  if (format_->Format(text, milliseconds, false) == 0) return 0;
  out.append(text);
  return out.length();
}

// "size".

// The size format holds five ICU number formats: it is made on the first size argument rather than
// with every formatter, most of which format no size.
SubformatSize::SubformatSize() : format_(nullptr) {}

SubformatSize::~SubformatSize() { delete format_; }

int32_t SubformatSize::Format(const Variant& value, String& out, const String&, const String&,
                              const String&, const String& style, const String&) {
  // Read before the format is made, so a value that throws here leaves both the output and format_
  // untouched.
  const double bytes = value.ToDouble();
  if (format_ == nullptr) format_ = new SizeFormatImpl();
  out.append(format_->FormatSize(bytes, SizeUnit(style), -1));
  return out.length();
}

// The default rendering.

SubformatSimple::~SubformatSimple() {
  delete number_format_;
  delete date_format_;
}

int32_t SubformatSimple::Format(const Variant& value, String& out, const String&, const String&,
                                const String&, const String&, const String&) {
  const int32_t before = out.length();
  const Variant::Type type = value.GetType();
  if (type == Variant::TDate) {
    if (date_format_ == nullptr) date_format_ = DateFormat::CreateDateTime(0);
    String text;
    // Unlike the "date" subformat, which appends nothing when its format returns 0, the default
    // rendering puts a placeholder in the text; numbers below are treated the same way.
    if (date_format_->Format(text, value.GetDate()) == 0) {
      AppendLiteral(out, "<unknown>");
    } else {
      out.append(text);
    }
  } else if (IsNumberTag(type)) {
    if (number_format_ == nullptr) number_format_ = NumberFormat::Create(0);
    String text;
    if (number_format_->Format(text, value, 0) == 0) {
      AppendLiteral(out, "<unknown>");
    } else {
      out.append(text);
    }
  } else if (type == Variant::TString) {
    out.append(value.GetString());
  } else if (type == Variant::TInterface) {
    AppendInterface(value, out);
  } else if (type == Variant::TBinary) {
    AppendLiteral(out, "<binary data>");
  } else if (type == Variant::TIdentifier) {
    // The size is passed along, so a zero byte inside the identifier does not cut the text short.
    const std::string& bytes = value.GetIdentifier();
    out.append(icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size())));
  } else if (type == Variant::TBool) {
    AppendLiteral(out, value.GetBool() ? "true" : "false");
  } else if (type == Variant::TError) {
    std::unique_ptr<ErrorFormat> format(ErrorFormat::Create());
    String text;
    format->FormatText(text, value.GetError());
    out.append(text);
  } else if (type == Variant::TEmpty) {
    AppendLiteral(out, "<void>");
  } else {
    AppendLiteral(out, "<unknown>");
  }
  return AppendedLength(out, before);
}

// Shows an object by its "Name" property. The object is first cast to PropertyContainer and the
// answer to Property; each cast may give null, and the AutoRef locals hold their references until
// the method returns.
void SubformatSimple::AppendInterface(const Variant& value, String& out) {
  AutoRef<Interface> object = value.GetInterface();
  AutoRef<PropertyContainer> container(object.Get(), kCastRef);
  if (container == nullptr) {
    AppendLiteral(out, "<unknown interface>");
    return;
  }
  AutoRef<Interface> property_object = container->GetProperty(std::string("Name"), 0);
  AutoRef<Property> property(property_object.Get(), kCastRef);
  // Nothing is appended for an object without the property, so Format returns 0 for it.
  if (property == nullptr) return;
  const Variant property_value = property->GetValue();
  if (property_value.GetType() == Variant::TString) {
    out.append(property_value.GetString());
    return;
  }
  // A name that is not a string is replaced by the container's type name: a type called Folder
  // would show as "<Folder>".
  AppendLiteral(out, "<");
  out.append(icu::UnicodeString(container->GetTypeName().c_str()));
  AppendLiteral(out, ">");
}

}  // namespace Processor
