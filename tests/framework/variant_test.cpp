// Processor::Variant: construction, copying, typed getters and their errors, the tag names and the
// recycling pool.
#include "framework/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/enum_names.h"
#include "framework/error_record.h"
#include "framework/singleton.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"

namespace Processor {

// Reads the pool counts of the allocator singleton.
class VariantAllocatorTestPeer {
 public:
  // Counts the strings lying idle in the pool, not those held by live values: it is 0 while
  // KeepsTenOfEachKind holds twelve texts.
  static uint32_t StringCount() {
    return Singleton<Variant::Allocator, true>::Instance()->string_count_;
  }
  // The same count for the byte strings behind TIdentifier values, which are pooled apart from the
  // texts.
  static uint32_t BytesCount() {
    return Singleton<Variant::Allocator, true>::Instance()->bytes_count_;
  }
};

}  // namespace Processor

namespace {

using halvane_test::Utf8;
using Processor::AutoRef;
using Processor::Variant;
using Processor::VariantAllocatorTestPeer;

// Has to run before the tests that compare error messages word for word; a namespace-scope
// initializer ensures that.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

std::string MessageOf(const Common::Error& error) {
  std::u16string message;
  error.GetMessage(message);
  return Utf8(icu::UnicodeString(message.data(), static_cast<int32_t>(message.size())));
}

TEST(VariantTest, ConstructorsGiveTheirTags) {
  // The argument type picks the tag: a char literal becomes TString but a std::string becomes
  // TIdentifier. A null binary reference gives TEmpty, not a TBinary without a buffer. The braces
  // fix the integer widths, so each row reaches the intended constructor.
  const struct {
    Variant value;
    Variant::Type type;
  } cases[] = {
      {Variant(), Variant::TEmpty},
      {Variant(true), Variant::TBool},
      {Variant(int32_t{-1}), Variant::TLong},
      {Variant(uint32_t{1}), Variant::TULong},
      {Variant(int64_t{-1}), Variant::TLong64},
      {Variant(uint64_t{1}), Variant::TULong64},
      {Variant(1.5), Variant::TDouble},
      {Variant("8-bit"), Variant::TString},
      {Variant(u"wide"), Variant::TString},
      {Variant(Processor::String(u"string")), Variant::TString},
      {Variant(icu::UnicodeString(u"unicode")), Variant::TString},
      {Variant(std::string("bytes")), Variant::TIdentifier},
      {Variant(Common::Error()), Variant::TError},
      {Variant(AutoRef<Processor::Binary>()), Variant::TEmpty},
      {Variant(Processor::Date(5.0)), Variant::TDate},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.GetType(), c.type);
  EXPECT_EQ(Utf8(Variant("caf\xE9").GetString()), "caf\xC3\xA9");  // each byte widened
  // A null pointer still makes a TString, with empty text; otherwise GetString would throw here.
  EXPECT_EQ(Utf8(Variant(static_cast<const char16_t*>(nullptr)).GetString()), "");
  // The constructor keeps the embedded zero byte and the full length of 3.
  EXPECT_EQ(Variant(std::string("a\0b", 3)).GetIdentifier().size(), 3u);
}

TEST(VariantTest, GettersReturnThePayload) {
  EXPECT_EQ(Variant(Processor::Date(5.0)).GetDate().Milliseconds(), 5.0);
  EXPECT_EQ(Variant(2.5).GetDouble(), 2.5);
  EXPECT_EQ(Variant(-7).GetLong(), -7);
  EXPECT_EQ(Variant(uint32_t{7}).GetULong(), 7u);
  EXPECT_EQ(Variant(int64_t{-7}).GetLong64(), -7);
  EXPECT_EQ(Variant(uint64_t{7}).GetULong64(), 7u);
  EXPECT_EQ(Variant(false).GetBool(), false);
  EXPECT_EQ(Variant(std::string("id")).GetIdentifier(), "id");
  // The template form selects the getter by C++ type instead of by name.
  EXPECT_EQ(Utf8(Variant(u"text").Get<Processor::String>()), "text");
  EXPECT_EQ(Variant(int32_t{3}).Get<int32_t>(), 3);
  EXPECT_EQ(Variant(uint64_t{3}).Get<uint64_t>(), 3u);
}

TEST(VariantTest, CopiesOwnTheirStrings) {
  // Held by pointer so that it can be destroyed before the copy is read.
  auto original = std::make_unique<Variant>(u"shared text");
  const Variant copy(*original);
  // Different addresses with equal text show that the copy has a string of its own.
  EXPECT_NE(&copy.GetString(), &original->GetString());
  EXPECT_EQ(copy.GetString(), original->GetString());
  original.reset();
  EXPECT_EQ(Utf8(copy.GetString()), "shared text");

  const Variant bytes(std::string("id"));
  Variant bytes_copy(bytes);
  EXPECT_NE(&bytes_copy.GetIdentifier(), &bytes.GetIdentifier());
  // The copy gives up its own string here; were it shared, the identifier read from the source on
  // the next line would be gone.
  bytes_copy = Variant(1);
  EXPECT_EQ(bytes.GetIdentifier(), "id");
}

TEST(VariantTest, SharedPayloadsHoldOneReference) {
  AutoRef<Processor::Binary> binary(new Processor::Binary(4), Processor::kAttachRef);
  {
    // The inner scope destroys both values before the outer reference, so any reference they
    // failed to return would keep the buffer alive.
    const Variant value(binary);
    const Variant copy(value);
    EXPECT_EQ(copy.GetType(), Variant::TBinary);
    // Unlike strings, a binary is shared: both values point to the same buffer.
    EXPECT_EQ(copy.GetBinary().Get(), binary.Get());
  }
  // Only our reference is left: releasing it frees the buffer (AddressSanitizer would see a leak).

  const Common::Error error(7, 0x40001, u"read");
  // This plain pointer adds no reference; it stays valid because error holds the record until the
  // end of the test.
  const Common::ErrorRecord* record = error.Record();
  {
    const Variant value(error);
    // One reference belongs to error and one to value; the copy below makes it three.
    EXPECT_EQ(record->count, 2);
    const Variant copy(value);
    EXPECT_EQ(record->count, 3);
    const Common::Error back = copy.GetError();
    EXPECT_EQ(back.Record(), record);
    EXPECT_EQ(back.Code(), 0x40001u);
  }
  // The values and the error taken out of them are gone, so only the reference of error remains.
  EXPECT_EQ(record->count, 1);

  // Success: a null record, nothing to count.
  const Variant success{Common::Error()};
  const Variant success_copy(success);
  EXPECT_EQ(success_copy.GetError().Code(), 0u);
}

TEST(VariantTest, AssignmentIsSafe) {
  Variant value(u"text");
  const Variant& alias = value;
  // In self-assignment, dropping the old payload before copying the source would destroy the very
  // text being copied.
  value = alias;
  EXPECT_EQ(Utf8(value.GetString()), "text");
  // From here each assignment also changes the tag, so the old payload has to be released by its
  // old tag and not by the new one.
  value = Variant(5);
  EXPECT_EQ(value.GetLong(), 5);
  value = Variant(std::string("id"));
  EXPECT_EQ(value.GetIdentifier(), "id");
}

// A meta class whose AddRef can be made to throw, to make copying a value fail.
class ThrowingMetaClass : public Processor::MetaClass {
 public:
  static ThrowingMetaClass* Create() {
    // The constructor links the object into the shared registry list, so the lock is held around
    // it. The list owns the object, and callers must not delete it.
    Processor::MetaClassRegistryLock();
    // Kept in the registry list, which owns it from now on.
    auto* meta = new ThrowingMetaClass();
    Processor::MetaClassRegistryUnlock();
    return meta;
  }
  uint32_t GetInterfaceId() override { return 0x7e570099; }
  Processor::InterfaceRef QueryInterface(uint32_t, void*) override { return {}; }
  Processor::InterfaceRef Cast(uint32_t, void*) override { return {}; }
  Processor::Interface* ToInterface(void*) override { return nullptr; }
  Processor::Interface* ToObject(void*) override { return nullptr; }
  bool EnumBases(void*, Processor::InterfaceVisitor*) override { return false; }
  void AddRef(void*) override {
    // Throws before counting, so references holds only the references that were really given.
    if (fail) throw std::runtime_error("no reference");
    ++references;
  }
  bool TryAddRef(void*) override { return false; }
  void Release(void*) override { --references; }

  bool fail = false;
  int references = 0;
};

TEST(VariantTest, FailedCopyLeavesTheTargetUnchanged) {
  ThrowingMetaClass* meta = ThrowingMetaClass::Create();
  // Only the address matters: it stands for a non-null object, and this meta class never looks
  // behind the pointer.
  int object = 0;
  {
    const Variant source(Processor::InterfaceRef(&object, meta));
    // The temporary InterfaceRef has already returned its reference, which leaves the one held by
    // source.
    EXPECT_EQ(meta->references, 1);
    Variant target(u"keep");
    // Switched on only now, because building source needs a working AddRef.
    meta->fail = true;
    // The assignment has to copy the source before it releases the old payload. In the opposite
    // order the exception would leave target without its text.
    EXPECT_THROW(target = source, std::runtime_error);
    meta->fail = false;
    EXPECT_EQ(Utf8(target.GetString()), "keep");
    // The failed copy neither kept nor released a reference.
    EXPECT_EQ(meta->references, 1);
  }
  EXPECT_EQ(meta->references, 0);
}

struct MismatchCase {
  Variant value;
  // The tag asked for, different from the tag of the value in each row.
  Variant::Type expected;
  const char* message;
};

TEST(VariantTest, WrongGetterThrowsTypeMismatch) {
  const MismatchCase cases[] = {
      {Variant(uint32_t{7}), Variant::TLong,
       "Failed to get value of type 'TLong' from value TULong('7')."},
      {Variant(5), Variant::TString,
       "Failed to get value of type 'TString' from value TLong('5')."},
      {Variant(), Variant::TBool,
       "Failed to get value of type 'TBool' from value TEmpty('<void>')."},
      {Variant(std::string("id")), Variant::TError,
       "Failed to get value of type 'TError' from value TIdentifier('id')."},
  };
  for (const MismatchCase& c : cases) {
    try {
      // CheckType takes the tag at run time, so one loop can cover several wanted types.
      c.value.CheckType(c.expected);
      ADD_FAILURE() << c.message;
    } catch (const Variant::Error& error) {
      EXPECT_EQ(error.Code(), ErrorVariantTypeMismatch);
      // The same tag for every mismatch; conversion errors carry a different one.
      EXPECT_EQ(error.GetTag(), 0x511e870e2a7a70ffULL);
      EXPECT_EQ(MessageOf(error), c.message);
    }
  }
  const Variant value(uint32_t{7});
  // Getters do not convert: 7 would fit a TLong, but the tag is TULong and so the call throws.
  EXPECT_THROW(value.GetLong(), Variant::Error);
  EXPECT_THROW(value.GetDate(), Variant::Error);
  EXPECT_THROW(value.GetBinary(), Variant::Error);
  EXPECT_THROW(value.Get<std::string>(), Variant::Error);
  EXPECT_EQ(value.GetULong(), 7u);  // unchanged
  // The thrown type is also a Common::Error.
  EXPECT_THROW(value.GetString(), Common::Error);
}

TEST(VariantTest, GetInterface) {
  // An empty value counts as a null interface, while a value of another kind, such as a number,
  // throws.
  EXPECT_EQ(Variant().GetInterface().Get(), nullptr);
  EXPECT_THROW(Variant(1).GetInterface(), Variant::Error);
  ThrowingMetaClass* meta = ThrowingMetaClass::Create();
  // A null object keeps its meta class and its interface tag, so the getter returns null instead
  // of throwing.
  const Variant null_object(Processor::InterfaceRef(nullptr, meta));
  EXPECT_EQ(null_object.GetInterface().Get(), nullptr);
}

TEST(VariantTest, TypeNames) {
  // The position in this list is the numeric value of the tag, so inserting or reordering
  // enumerators breaks the loop below.
  const char* names[] = {"TDate",   "TDouble",  "TLong",      "TULong",  "TString",
                         "TLong64", "TULong64", "TInterface", "TBinary", "TIdentifier",
                         "TBool",   "TVariant", "TError",     "TEmpty"};
  for (uint32_t tag = 0; tag < 14; ++tag) {
    EXPECT_EQ(Processor::VariantTypeName(static_cast<Variant::Type>(tag)), names[tag]);
  }
  try {
    // 14 is one past the last tag, TEmpty, which is 13.
    Processor::VariantTypeName(static_cast<Variant::Type>(14));
    FAIL() << "no enum error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x10073u);
    EXPECT_EQ(MessageOf(error),
              "Failed to convert value '14' of enumerator 'Type' to a string value.");
    // The number and the enum name are also stored as separate text fields, apart from the
    // formatted message.
    EXPECT_STREQ(error.GetAnsiField("ErrorValue"), "14");
    EXPECT_STREQ(error.GetAnsiField("EnumTypeName"), "Type");
  }
}

TEST(VariantPoolTest, KeepsTenOfEachKind) {
  // Empty the string pool by holding what it gives out.
  std::vector<Variant> held;
  held.reserve(12);  // no copies while it fills
  // The pool keeps at most ten strings, so twelve live values drain it whatever earlier tests left
  // there.
  for (int i = 0; i < 12; ++i) held.emplace_back(u"a text of some length to keep a buffer");
  EXPECT_EQ(VariantAllocatorTestPeer::StringCount(), 0u);
  std::set<const Processor::String*> pooled;
  // Destruction runs from index 11 down, so the strings at 11 to 2 fill the ten places and those
  // at 1 and 0 are left over.
  for (int i = 2; i < 12; ++i) pooled.insert(&held[i].GetString());
  // Destroyed last to first: the first two find the pool full and are deleted.
  while (!held.empty()) held.pop_back();
  EXPECT_EQ(VariantAllocatorTestPeer::StringCount(), 10u);

  for (int i = 0; i < 10; ++i) {
    held.emplace_back(u"again");
    // Each address must be one of the ten returned before, which shows that the strings are reused
    // and not allocated anew. The vector kept its capacity of 12, so nothing moves in between.
    EXPECT_EQ(pooled.count(&held.back().GetString()), 1u) << i;
    EXPECT_EQ(Utf8(held.back().GetString()), "again");
  }
  EXPECT_EQ(VariantAllocatorTestPeer::StringCount(), 0u);
  held.emplace_back(u"new");
  // The ten pooled strings are still alive in held, so a new allocation cannot share an address
  // with any of them.
  EXPECT_EQ(pooled.count(&held.back().GetString()), 0u);
  held.clear();

  std::vector<Variant> ids;
  ids.reserve(12);
  for (int i = 0; i < 12; ++i) ids.emplace_back(std::string("identifier"));
  EXPECT_EQ(VariantAllocatorTestPeer::BytesCount(), 0u);
  // The order of destruction does not matter here, because only the count is checked: twelve go
  // back and ten are kept.
  ids.clear();
  EXPECT_EQ(VariantAllocatorTestPeer::BytesCount(), 10u);
  EXPECT_EQ(Variant(std::string("x")).GetIdentifier(), "x");  // a recycled string, cleared
}

TEST(VariantPoolTest, SharedByThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        const Variant text(u"thread text");
        const Variant copy(text);
        // Each thread uses its own length, 1 to 4, so a string shared with another thread or not
        // cleared on reuse shows up as a wrong size.
        const Variant id(std::string(static_cast<size_t>(t + 1), 'x'));
        if (copy.GetString().length() != 11 || id.GetIdentifier().size() != size_t(t + 1)) {
          ADD_FAILURE() << "payload changed";
          // Leaves only this thread's function; the others run on and are still joined.
          return;
        }
      }
    });
  }
  // Joined before the counts are read, and before the vector is destroyed, since destroying a
  // joinable thread ends the program.
  for (std::thread& thread : threads) thread.join();
  // The exact count depends on how the threads interleave, so only the upper limit can be checked.
  EXPECT_LE(VariantAllocatorTestPeer::StringCount(), 10u);
  EXPECT_LE(VariantAllocatorTestPeer::BytesCount(), 10u);
}

TEST(TruncationTest, SignBitOutsideTheRange) {
  EXPECT_EQ(Processor::TruncateToInt32(-2.9), -2);
  // The fraction is dropped before the range matters, so this still fits and gives the largest
  // int32_t.
  EXPECT_EQ(Processor::TruncateToInt32(2147483647.9), 2147483647);
  // Here INT32_MIN is the true result, since -2147483648.9 cuts to -2147483648.
  EXPECT_EQ(Processor::TruncateToInt32(-2147483648.9), INT32_MIN);
  // One past the largest value gives INT32_MIN, as does NaN below. A plain C++ cast would be
  // undefined for both, so callers can't tell these results from a real INT32_MIN.
  EXPECT_EQ(Processor::TruncateToInt32(2147483648.0), INT32_MIN);
  EXPECT_EQ(Processor::TruncateToInt32(std::nan("")), INT32_MIN);
  EXPECT_EQ(Processor::TruncateToInt64(9223372036854775807.0), INT64_MIN);  // rounds to 2^63
  // -2^63 is exactly representable as a double, so this is a true result and not the out-of-range
  // one.
  EXPECT_EQ(Processor::TruncateToInt64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(Processor::TruncateToInt64(1e18), 1000000000000000000);
  // Infinity is treated like any other value outside the range.
  EXPECT_EQ(Processor::TruncateToInt64(-std::numeric_limits<double>::infinity()), INT64_MIN);
}

}  // namespace
