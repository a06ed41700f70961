#pragma once
// Processor::Variant, the one tagged value type of the library: the arguments of every formatted
// message and trace line, registry value data, the typed fields of error texts and the input of the
// number, date, size and time-span formats.
//
// A value owns its payload. Text and identifier payloads are private copies taken from, and given
// back to, a process-wide recycling pool; binary, error and interface payloads are shared and hold
// one reference each. Values are not synchronised: one value must not be changed on one thread
// while another reads it.
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "error_codes.h"
#include "framework/auto_ref.h"
#include "framework/error.h"
#include "framework/export.h"
#include "framework/meta_class.h"
#include "framework/mutex.h"
#include "framework/ref_object.h"
#include "framework/string.h"

namespace Processor {

// Conversions of a double to an integer truncate toward zero. A double outside the range of the
// target type, or NaN, gives the value with only the sign bit set (what the x86 conversion
// instruction yields), never undefined behaviour.
int32_t TruncateToInt32(double value);
int64_t TruncateToInt64(double value);

// A date as milliseconds since 1970-01-01 00:00 UTC, the unit of ICU's dates. A date of exactly 0.0
// stands for "no date" where the formats print one.
class Date {
 public:
  Date() : milliseconds_(0.0) {}
  explicit Date(double milliseconds) : milliseconds_(milliseconds) {}
  // Whole seconds since the epoch.
  explicit Date(int32_t seconds) : milliseconds_(seconds * 1000.0) {}

  double Milliseconds() const { return milliseconds_; }
  // Milliseconds / 1000, truncated toward zero (TruncateToInt32).
  int32_t Seconds() const { return TruncateToInt32(milliseconds_ / 1000.0); }

 private:
  double milliseconds_;
};

class HALVANE_EXPORT Variant {
 public:
  // The tag. The numbering is fixed: the names (VariantTypeName) and the payload rules follow it.
  enum Type : uint32_t {
    TDate = 0,
    TDouble = 1,
    TLong = 2,
    TULong = 3,
    TString = 4,
    TLong64 = 5,
    TULong64 = 6,
    TInterface = 7,
    TBinary = 8,
    TIdentifier = 9,
    TBool = 10,
    TVariant = 11,  // the tag exists; no operation gives it a payload or a meaning
    TError = 12,
    TEmpty = 13,  // also the state of every value after destruction
  };

  // What every typed getter and every conversion throws, by value. It shares the record of the
  // error built for it and adds nothing.
  class HALVANE_EXPORT Error : public Common::Error {
   public:
    explicit Error(const Common::Error& error) : Common::Error(error) {}
  };

  class Allocator;

  Variant() : type_(TEmpty) { value_.u64 = 0; }
  Variant(bool value);
  Variant(int32_t value);
  Variant(uint32_t value);
  Variant(int64_t value);
  Variant(uint64_t value);
  Variant(double value);
  // NUL-terminated 8-bit text, each byte widened to one UTF-16 unit; a TString value.
  Variant(const char* text);
  // NUL-terminated UTF-16 text; a TString value.
  Variant(const char16_t* text);
  Variant(const String& text);
  Variant(const icu::UnicodeString& text);
  // 8-bit bytes; a TIdentifier value.
  Variant(const std::string& bytes);
  // TError; success gives a null record.
  Variant(const Common::Error& error);
  // TBinary, or TEmpty for a null reference.
  Variant(const AutoRef<Binary>& binary);
  Variant(const Date& date);
  // TInterface; one reference added through the meta class.
  Variant(const InterfaceRef& object);

  Variant(const Variant& other);
  // Copies the argument first, so an exception while copying leaves this value unchanged, and
  // self-assignment is safe.
  Variant& operator=(const Variant& other);
  ~Variant();

  Type GetType() const { return type_; }

  // Typed getters: each throws Variant::Error (code 0xf0002, MessageId::kGetValueOfTypeFailed)
  // unless the value carries exactly its tag. The value is never changed.
  Date GetDate() const;
  double GetDouble() const;
  int32_t GetLong() const;
  uint32_t GetULong() const;
  int64_t GetLong64() const;
  uint64_t GetULong64() const;
  const String& GetString() const;
  const std::string& GetIdentifier() const;
  bool GetBool() const;
  AutoRef<Binary> GetBinary() const;
  Common::Error GetError() const;
  // A TEmpty value gives a null reference without a check; a null object gives a null reference.
  AutoRef<Interface> GetInterface() const;

  // The getter of type T: Date, double, int32_t, uint32_t, int64_t, uint64_t, String (a copy),
  // std::string, bool, AutoRef<Binary>, Common::Error, AutoRef<Interface>.
  template <typename T>
  T Get() const;

  // Returns when the tag is `expected`, otherwise throws the type-mismatch error.
  void CheckType(Type expected) const;

  // Conversions between tags. Each throws Variant::Error (code 0xf0001,
  // MessageId::kConvertValueFailed) for a value that has no reading of the wanted kind; the value
  // is never changed.
  String ToString() const;
  // The text of a date, bool or number; `plain_digits` prints numbers as plain decimal digits.
  String ToText(bool plain_digits) const;
  int64_t ToLong64() const;
  int32_t ToLong() const;
  double ToDouble() const;

  // A number read from text (decimal, 0x-hexadecimal, or a number with a size unit), truncated
  // toward zero for the integer forms; a text that does not parse throws the conversion error for a
  // TString value of it.
  static int64_t TextToLong64(const String& text);
  static int32_t TextToLong(const String& text);
  static double TextToDouble(const String& text);

 private:
  // Natural types: 8 bytes on the platform the library is made for, where the interface payload is
  // two 32-bit words; on 64-bit hosts the two pointers make it 16.
  union Value {
    double f64;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    bool boolean;
    String* string;
    std::string* bytes;
    Binary* binary;
    Common::ErrorRecord* error;
    struct {
      void* object;
      MetaClass* meta;
    } iface;
  };

  void Release();
  template <typename T>
  T InterfaceValue(Type wanted) const;

  Value value_;
  Type type_;
};

#if defined(__i386__)
static_assert(sizeof(Variant) == 12, "value words and tag of the platform the library is made for");
#endif

class Variant::Allocator : public RefObject, public ProtectedObject {
 public:
  Allocator();
  ~Allocator() override;

  // A string holding `text` that the caller then owns: a pooled one assigned the text, or a new
  // copy.
  String* AllocString(const icu::UnicodeString& text);
  // Takes a string back: it is kept in the pool (cleared, its buffer kept) or deleted. Null is
  // ignored.
  void FreeString(String* string);
  std::string* AllocBytes(const std::string& bytes);
  void FreeBytes(std::string* bytes);

  static constexpr uint32_t kPoolSize = 10;

 private:
  friend class VariantAllocatorTestPeer;

  // Read without the lock as a shortcut (an atomic load); every decision is made again under it.
  uint32_t string_count_;
  uint32_t bytes_count_;
  String* strings_[kPoolSize];
  std::string* bytes_[kPoolSize];
};

// The pool operations, each on the singleton allocator.
String* VariantAllocString(const icu::UnicodeString& text);
void VariantFreeString(String* string);
std::string* VariantAllocBytes(const std::string& bytes);
void VariantFreeBytes(std::string* bytes);

// The name of a tag ("TDate" ... "TEmpty"); a tag outside 0 to 13 throws the enumeration error
// 0x10073.
std::string VariantTypeName(Variant::Type type);

// The type-mismatch error of `value` read as `expected` (MessageId::kGetValueOfTypeFailed). The
// error builders live in variant_errors.cpp, apart from the value type, since they format through
// the message format.
Common::Error MakeVariantTypeError(const Variant& value, Variant::Type expected);
// The conversion error of `value` to `target` (MessageId::kConvertValueFailed), and its throwing
// form.
Common::Error MakeVariantConversionError(const Variant& value, Variant::Type target);
[[noreturn]] void ThrowVariantConversionError(const Variant& value, Variant::Type target);

template <>
inline Date Variant::Get<Date>() const {
  return GetDate();
}
template <>
inline double Variant::Get<double>() const {
  return GetDouble();
}
template <>
inline int32_t Variant::Get<int32_t>() const {
  return GetLong();
}
template <>
inline uint32_t Variant::Get<uint32_t>() const {
  return GetULong();
}
template <>
inline int64_t Variant::Get<int64_t>() const {
  return GetLong64();
}
template <>
inline uint64_t Variant::Get<uint64_t>() const {
  return GetULong64();
}
template <>
inline String Variant::Get<String>() const {
  return GetString();
}
template <>
inline std::string Variant::Get<std::string>() const {
  return GetIdentifier();
}
template <>
inline bool Variant::Get<bool>() const {
  return GetBool();
}
template <>
inline AutoRef<Binary> Variant::Get<AutoRef<Binary>>() const {
  return GetBinary();
}
template <>
inline Common::Error Variant::Get<Common::Error>() const {
  return GetError();
}
template <>
inline AutoRef<Interface> Variant::Get<AutoRef<Interface>>() const {
  return GetInterface();
}

}  // namespace Processor
