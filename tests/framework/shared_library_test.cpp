/*
 * Checks loading a shared library by name, looking up symbols in it and the error thrown when the
 * load fails. Failures are caught and returned as values so that code, name, cause and message can
 * be examined one by one. The last test calls a stub through its virtual table, which pins the
 * order of the interface's operations.
 */
#include "framework/shared_library.h"

#include <gtest/gtest.h>

#include <new>

#include "framework/error.h"
#include "framework/message_catalog.h"
#include "message_ids.h"

namespace {

constexpr char16_t kMissingName[] = u"libhalvane-no-such-library.so";

// A default-constructed error stands for a load that unexpectedly succeeded.
Common::Error LoadFailure(const WString& name) {
  try {
    LoadSharedLibrary(name);
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

TEST(SharedLibrary, MissingLibraryThrowsCode1WithTheNameAndAnErrnoCause) {
  const Common::Error error = LoadFailure(kMissingName);
  EXPECT_EQ(error.Code(), 1u);
  EXPECT_EQ(error.GetTag(), 0x71b8bfe1e576dc38ULL);
  ASSERT_NE(error.GetWideField("token"), nullptr);
  EXPECT_EQ(WString(error.GetWideField("token")), kMissingName);
  EXPECT_EQ(error.GetCause().Code(), 0xFFF1u);
  // No catalog is loaded in this program: the message is empty.
  std::u16string message = u"stale";
  // The old text must be replaced even when there is no message to give.
  error.GetMessage(message);
  EXPECT_EQ(message, u"");

  EXPECT_THROW(CreateSharedLibrary(kMissingName), Common::Error);
}

TEST(SharedLibrary, FailureTakesItsMessageFromTheCatalog) {
  const char16_t text[] = u"Cannot load the dynamic library.";
  MessageCatalog[MessageId::kCannotLoadLibrary] = text;
  const Common::Error error = LoadFailure(kMissingName);
  // The entry points to a local array, so it is cleared before that array goes away. GetMessage
  // runs only afterwards, which shows that the error took its text when it was made and does not
  // look it up later.
  MessageCatalog[MessageId::kCannotLoadLibrary] = nullptr;
  std::u16string message;
  error.GetMessage(message);
  EXPECT_EQ(message, text);
}

TEST(SharedLibrary, FindsSymbolsAndKeepsItsName) {
  std::unique_ptr<Common::SharedLibrary> library = CreateSharedLibrary(u"libm.so.6");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->GetName(), u"libm.so.6");
  auto cosine = reinterpret_cast<double (*)(double)>(library->GetSymbol("cos"));
  ASSERT_NE(cosine, nullptr);
  // Calling the function shows that the address really belongs to cos. An unknown symbol below
  // gives null instead of an error.
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->GetSymbol("halvane_no_such_symbol"), nullptr);
}

// The interface's operations sit in their fixed slots: GetSymbol, GetName, the complete
// destructor, the deleting destructor. Each slot is called through the virtual table directly.
class Probe : public Common::SharedLibrary {
 public:
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }
  // Handing the argument back lets the slot test see that the pointer arrived unchanged.
  void* GetSymbol(const char* name) override { return const_cast<char*>(name); }
  WString GetName() const override { return u"probe"; }

 private:
  bool* destroyed_;
};

// Relies on the Itanium C++ ABI, where a polymorphic object with no earlier base begins with its
// virtual table pointer.
void* const* VirtualTable(const Common::SharedLibrary* library) {
  return *reinterpret_cast<void* const* const*>(library);
}

TEST(SharedLibrary, VirtualSlotOrder) {
  using GetSymbolSlot = void* (*)(Common::SharedLibrary*, const char*);
  using GetNameSlot = WString (*)(const Common::SharedLibrary*);
  using DestructorSlot = void (*)(Common::SharedLibrary*);

  bool destroyed = false;
  alignas(Probe) unsigned char storage[sizeof(Probe)];
  Common::SharedLibrary* in_place = new (storage) Probe(&destroyed);
  void* const* table = VirtualTable(in_place);
  const char* symbol = "symbol";
  EXPECT_EQ(reinterpret_cast<GetSymbolSlot>(table[0])(in_place, symbol), symbol);
  EXPECT_EQ(reinterpret_cast<GetNameSlot>(table[1])(in_place), u"probe");
  reinterpret_cast<DestructorSlot>(table[2])(in_place);  // destroys without freeing
  EXPECT_TRUE(destroyed);

  destroyed = false;
  Common::SharedLibrary* on_heap = new Probe(&destroyed);
  reinterpret_cast<DestructorSlot>(VirtualTable(on_heap)[3])(on_heap);  // destroys and frees
  EXPECT_TRUE(destroyed);
}

}  // namespace
