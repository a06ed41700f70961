/*
 * Creates, copies, releases and reads tagged values, and runs the recycling pool behind their text
 * payloads. A constructor sets the tag and then stores a number in place, takes a string from the
 * pool or adds a reference to a shared object. The copy constructor and Release switch over the
 * same owning tags, so a new owning payload needs a case in both; assignment is built on the two.
 * String payloads pass through the free functions at the end to one Allocator singleton, whose
 * arrays and counts are shared between threads under its mutex. The getters do not convert: a
 * different tag throws, except for GetInterface on an empty value.
 */
#include "framework/variant.h"

#include <cmath>
#include <utility>

#include "framework/enum_names.h"
#include "framework/singleton.h"

namespace Processor {

namespace {

// Must equal the number of tags in Variant::Type, TDate = 0 to TEmpty = 13.
constexpr uint32_t kTypeCount = 14;

const EnumTable& VariantTypeNames() {
  // Built once, even when threads race for it; both statics live until the library's static
  // objects are destroyed.
  static const EnumEntry* const entries = [] {
    static EnumEntry storage[kTypeCount];
    // The position of a text is its tag value, so the order has to follow Variant::Type exactly;
    // "TString" at index 4 names TString = 4.
    static const char* const kTexts[kTypeCount] = {
        "TDate",      "TDouble", "TLong",       "TULong", "TString",  "TLong64", "TULong64",
        "TInterface", "TBinary", "TIdentifier", "TBool",  "TVariant", "TError",  "TEmpty"};
    int32_t counter = 0;
    for (uint32_t i = 0; i < kTypeCount; ++i) ParseEnumEntry(storage[i], kTexts[i], counter);
    return storage;
  }();
  static const EnumTable table(entries, kTypeCount, "Type");
  return table;
}

AutoRef<Variant::Allocator> AllocatorInstance() {
  return Singleton<Variant::Allocator, true>::Instance();
}

// The two pools of the allocator: `count` entries of `pool` are valid. The count is read without
// the lock as a shortcut; every decision is made again under it.

// The top entry, taken out of the pool, or null when the pool is empty.
template <typename T>
T* TakeFromPool(pthread_mutex_t* mutex, uint32_t& count, T* const* pool) {
  // An empty pool is the common reason to give up early, and this check spares the lock then.
  if (__atomic_load_n(&count, __ATOMIC_ACQUIRE) == 0) return nullptr;
  ScopedLock guard(mutex);
  const uint32_t held = count;
  if (held == 0) return nullptr;
  // The slot keeps its old pointer, but lowering the count puts it out of use until GiveToPool
  // overwrites it. With 3 held, the count becomes 2 and pool[2] goes to the caller, who now owns
  // it. The slot is read before the guard unlocks, so no other thread can refill it in between.
  __atomic_store_n(&count, held - 1, __ATOMIC_RELEASE);
  return pool[held - 1];
}

// Puts `entry` on top of the pool; false when the pool is full.
template <typename T>
bool GiveToPool(pthread_mutex_t* mutex, uint32_t& count, T** pool, T* entry) {
  ScopedLock guard(mutex);
  const uint32_t held = count;
  // On false the caller still owns the entry and has to delete it.
  if (held >= Variant::Allocator::kPoolSize) return false;
  pool[held] = entry;
  __atomic_store_n(&count, held + 1, __ATOMIC_RELEASE);
  return true;
}

}  // namespace

// Both bounds are exclusive because the fraction is dropped: -2147483648.9 truncates to
// -2147483648 and 2147483647.9 to 2147483647, and both fit.
int32_t TruncateToInt32(double value) {
  // The comparisons are false for NaN.
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return INT32_MIN;
}

int64_t TruncateToInt64(double value) {
  // The lower bound is inclusive here, unlike in the 32-bit form: at this size doubles are more
  // than 1 apart, so no fraction lies just below -2^63. The upper bound 2^63 is exact as a double
  // but one too large for int64_t.
  if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
    return static_cast<int64_t>(value);
  }
  return INT64_MIN;
}

// Construction.

Variant::Variant(bool value) : type_(TBool) {
  // Clears the whole word first, since the bool fills only one byte of the union.
  value_.u64 = 0;
  value_.boolean = value;
}

Variant::Variant(int32_t value) : type_(TLong) {
  value_.u64 = 0;
  value_.i32 = value;
}

Variant::Variant(uint32_t value) : type_(TULong) {
  value_.u64 = 0;
  value_.u32 = value;
}

Variant::Variant(int64_t value) : type_(TLong64) { value_.i64 = value; }

Variant::Variant(uint64_t value) : type_(TULong64) { value_.u64 = value; }

Variant::Variant(double value) : type_(TDouble) { value_.f64 = value; }

Variant::Variant(const char* text) : type_(TString) {
  value_.u64 = 0;
  value_.string = VariantAllocString(String(text));
}

Variant::Variant(const char16_t* text) : type_(TString) {
  value_.u64 = 0;
  // A null pointer gives an empty TString value, not TEmpty.
  value_.string = VariantAllocString(icu::UnicodeString(text != nullptr ? text : u""));
}

Variant::Variant(const String& text) : type_(TString) {
  value_.u64 = 0;
  value_.string = VariantAllocString(text);
}

Variant::Variant(const icu::UnicodeString& text) : type_(TString) {
  value_.u64 = 0;
  value_.string = VariantAllocString(text);
}

Variant::Variant(const std::string& bytes) : type_(TIdentifier) {
  value_.u64 = 0;
  value_.bytes = VariantAllocBytes(bytes);
}

Variant::Variant(const Common::Error& error) : type_(TError) {
  value_.u64 = 0;
  value_.error = error.Record();
  Common::RetainErrorRecord(value_.error);
}

// The tag stays TEmpty until a reference is held, so a TBinary value has a non-null payload;
// Variant::ToString dereferences it without a check.
Variant::Variant(const AutoRef<Binary>& binary) : type_(TEmpty) {
  value_.u64 = 0;
  if (binary.Get() == nullptr) return;
  value_.binary = binary.Get();
  value_.binary->AddRef();
  type_ = TBinary;
}

Variant::Variant(const Date& date) : type_(TDate) { value_.f64 = date.Milliseconds(); }

Variant::Variant(const InterfaceRef& object) : type_(TInterface) {
  value_.iface.object = object.GetObject();
  value_.iface.meta = object.GetMetaClass();
  // A null object still makes a TInterface value. It holds no reference, GetInterface returns null
  // for it and the conversions throw.
  if (value_.iface.object != nullptr) value_.iface.meta->AddRef(value_.iface.object);
}

// Starts as a bitwise copy, which is complete for numbers. For owning tags the pointer is at first
// only borrowed, and the switch replaces it with a private copy or adds a reference. If an
// allocation throws, the destructor does not run for the unfinished object, so the borrowed
// pointer is not freed.
Variant::Variant(const Variant& other) : value_(other.value_), type_(other.type_) {
  switch (type_) {
    case TString:
      value_.string = VariantAllocString(*other.value_.string);
      break;
    case TIdentifier:
      value_.bytes = VariantAllocBytes(*other.value_.bytes);
      break;
    case TInterface:
      if (value_.iface.object != nullptr) value_.iface.meta->AddRef(value_.iface.object);
      break;
    case TBinary:
      if (value_.binary != nullptr) value_.binary->AddRef();
      break;
    case TError:
      Common::RetainErrorRecord(value_.error);
      break;
    default:
      break;
  }
}

Variant& Variant::operator=(const Variant& other) {
  Variant copy(other);
  // After the swap, copy holds the old payload and its destructor releases it on return.
  std::swap(value_, copy.value_);
  std::swap(type_, copy.type_);
  return *this;
}

Variant::~Variant() { Release(); }

void Variant::Release() {
  switch (type_) {
    case TString:
      VariantFreeString(value_.string);
      break;
    case TIdentifier:
      VariantFreeBytes(value_.bytes);
      break;
    case TInterface:
      if (value_.iface.object != nullptr) value_.iface.meta->Release(value_.iface.object);
      break;
    case TBinary:
      if (value_.binary != nullptr) value_.binary->Release();
      break;
    case TError:
      Common::Error::ReleaseChain(value_.error);
      break;
    default:
      break;
  }
  // Leaves a valid empty value, so a second Release does nothing.
  value_.u64 = 0;
  type_ = TEmpty;
}

// Typed getters.

void Variant::CheckType(Type expected) const {
  // The match is exact, with no widening: a TLong holding 5 throws when read with GetULong.
  if (type_ == expected) return;
  throw Error(MakeVariantTypeError(*this, expected));
}

Date Variant::GetDate() const {
  CheckType(TDate);
  return Date(value_.f64);
}

double Variant::GetDouble() const {
  CheckType(TDouble);
  return value_.f64;
}

int32_t Variant::GetLong() const {
  CheckType(TLong);
  return value_.i32;
}

uint32_t Variant::GetULong() const {
  CheckType(TULong);
  return value_.u32;
}

int64_t Variant::GetLong64() const {
  CheckType(TLong64);
  return value_.i64;
}

uint64_t Variant::GetULong64() const {
  CheckType(TULong64);
  return value_.u64;
}

const String& Variant::GetString() const {
  CheckType(TString);
  // The reference points into the payload and is valid until this value is assigned to or
  // destroyed.
  return *value_.string;
}

const std::string& Variant::GetIdentifier() const {
  CheckType(TIdentifier);
  return *value_.bytes;
}

bool Variant::GetBool() const {
  CheckType(TBool);
  return value_.boolean;
}

AutoRef<Binary> Variant::GetBinary() const {
  CheckType(TBinary);
  return AutoRef<Binary>(value_.binary);
}

Common::Error Variant::GetError() const {
  CheckType(TError);
  return Common::Error(value_.error);
}

AutoRef<Interface> Variant::GetInterface() const {
  if (type_ == TEmpty) return AutoRef<Interface>();
  CheckType(TInterface);
  if (value_.iface.object == nullptr) return AutoRef<Interface>();
  // The object is stored as an untyped pointer; only its meta class can turn it into the right
  // Interface base.
  Interface* base = value_.iface.meta->ToInterface(value_.iface.object);
  return AutoRef<Interface>(base);
}

// Names.

std::string VariantTypeName(Variant::Type type) {
  return EnumValueName(VariantTypeNames(), static_cast<int32_t>(type));
}

// The pool.

Variant::Allocator::Allocator() : string_count_(0), bytes_count_(0), strings_(), bytes_() {}

// Deletes just the entries below each count; those above it were handed out and belong to their
// callers.
Variant::Allocator::~Allocator() {
  while (string_count_ > 0) delete strings_[--string_count_];
  while (bytes_count_ > 0) delete bytes_[--bytes_count_];
}

String* Variant::Allocator::AllocString(const icu::UnicodeString& text) {
  String* pooled = TakeFromPool(GetMutex(), string_count_, strings_);
  if (pooled == nullptr) return new String(text);
  *pooled = text;
  return pooled;
}

void Variant::Allocator::FreeString(String* string) {
  if (string == nullptr) return;
  // Skips clearing and locking when the pool is already full. Two threads may both see 9 here: the
  // first fills the last slot, the second gets false from GiveToPool and deletes its string.
  if (__atomic_load_n(&string_count_, __ATOMIC_ACQUIRE) < kPoolSize) {
    string->remove();  // keeps the buffer
    if (GiveToPool(GetMutex(), string_count_, strings_, string)) return;
  }
  delete string;
}

std::string* Variant::Allocator::AllocBytes(const std::string& bytes) {
  std::string* pooled = TakeFromPool(GetMutex(), bytes_count_, bytes_);
  if (pooled == nullptr) return new std::string(bytes);
  // Assignment can fail for lack of memory; the string then goes back to the pool.
  try {
    pooled->assign(bytes);
  } catch (...) {
    FreeBytes(pooled);
    throw;
  }
  return pooled;
}

void Variant::Allocator::FreeBytes(std::string* bytes) {
  if (bytes == nullptr) return;
  if (__atomic_load_n(&bytes_count_, __ATOMIC_ACQUIRE) < kPoolSize) {
    // Cleared before the hand-over, because afterwards another thread may already own the string.
    bytes->clear();
    if (GiveToPool(GetMutex(), bytes_count_, bytes_, bytes)) return;
  }
  delete bytes;
}

String* VariantAllocString(const icu::UnicodeString& text) {
  // The temporary reference keeps the allocator alive until the call has finished.
  return AllocatorInstance()->AllocString(text);
}

void VariantFreeString(String* string) { AllocatorInstance()->FreeString(string); }

std::string* VariantAllocBytes(const std::string& bytes) {
  return AllocatorInstance()->AllocBytes(bytes);
}

void VariantFreeBytes(std::string* bytes) { AllocatorInstance()->FreeBytes(bytes); }

}  // namespace Processor
