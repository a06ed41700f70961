#pragma once
// The object model: reference-counted objects, interfaces answered by 32-bit interface id, the
// {object, meta class} pairs in which interfaces are answered, the shared byte buffer and the
// null-reference error.
//
// Host-visible ABI: the virtual operations of RefObject and Interface keep their order (RefObject:
// destructor, deleting destructor, Destroy; Interface then adds QueryInterface, GetMetaClass).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "error_codes.h"
#include "framework/atomic.h"
#include "framework/error.h"
#include "framework/export.h"

struct GCHandleCell;

namespace Processor {

class MetaClass;

// The base of every shared object: an atomic reference count that starts at 1 and the handle
// cell of the collector hooks. Heap objects get their memory from the collector (GCRefObjectAlloc
// and GCRefObjectFree), attaching it on first use.
class HALVANE_EXPORT RefObject {
 public:
  RefObject() noexcept : refcount_(1), gc_handle_(nullptr) {}
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;

  // Releases the handle cell, if the object has one (GCReleaseObject with kGCFreeCell).
  virtual ~RefObject();

  // Reached when the count drops to 0: asks the collector whether the object may go and deletes
  // it when it may. With the library's own collector the answer is always yes.
  virtual void Destroy();

  void AddRef() noexcept { AtomicIncrement(&refcount_); }

  // Adds a reference only while the object is alive (count at least 1); false otherwise. For code
  // that may meet an object whose count can already have reached 0.
  bool TryAddRef() noexcept {
    for (;;) {
      const int32_t seen = AtomicLoad(&refcount_);
      if (seen < 1) return false;
      if (AtomicCompareExchange(&refcount_, seen, seen + 1) == seen) return true;
    }
  }

  // The decrement and the zero test are one atomic step: only the release that produced 0 calls
  // Destroy; a release from 0 destroys nothing.
  void Release() {
    if (AtomicDecrement(&refcount_) == 0) Destroy();
  }

  // Attaches the collector when it is not attached yet, then GCRefObjectAlloc. Never returns null:
  // a collector that gives no memory makes it throw std::bad_alloc.
  static void* operator new(size_t size);
  // GCRefObjectFree.
  static void operator delete(void* block) noexcept;

 protected:
  volatile int32_t refcount_;

 private:
  friend GCHandleCell* GetObjectHandle(RefObject* object);

  // Null until a member link first targets the object or is made on its behalf.
  GCHandleCell* volatile gc_handle_;
};

// How holders (AutoRef, MemberRef) reach the RefObject part of a T: the implicit conversion,
// which follows later and virtual bases and keeps null null. A type that keeps its RefObject
// elsewhere specialises it.
template <typename T>
struct RefTraits {
  static RefObject* Owner(T* object) noexcept { return object; }
};

// The pair {object, meta class} in which interfaces are answered: the object as the interface
// that the meta class describes. A reference held in a pair is added and released through the
// meta class, the only one that knows where the object keeps its RefObject part. A pair has no
// destructor: whoever receives a pair with a reference hands it on or releases it through
// GetMetaClass()->Release(GetObject()).
class HALVANE_EXPORT InterfaceRef {
 public:
  // The null pair.
  constexpr InterfaceRef() noexcept : object_(nullptr), meta_class_(nullptr) {}
  // Raw copy from two words: adds no reference, for handing over one the caller holds.
  constexpr InterfaceRef(void* object, MetaClass* meta_class) noexcept
      : object_(object), meta_class_(meta_class) {}
  // Copies both words and adds a reference through the meta class when the object is non-null.
  // Hazard: a function that returns a named pair copies it; return a pair built in place.
  InterfaceRef(const InterfaceRef& other);
  InterfaceRef& operator=(const InterfaceRef&) = delete;

  explicit operator bool() const noexcept { return object_ != nullptr; }
  void* GetObject() const noexcept { return object_; }
  MetaClass* GetMetaClass() const noexcept { return meta_class_; }

 private:
  void* object_;
  MetaClass* meta_class_;
};

// What an interface type declares about itself, as its member `InterfaceInfo`:
//   using InterfaceInfo = Processor::InterfaceType<FileRegValue, 0x8ee1d206, TypedRegValue>;
// `Self` is the interface itself (so that a declaration inherited by mistake is refused at
// compile time), `kId` its 32-bit interface id (equal ids mean the same interface), `Bases` its
// direct interface bases other than Processor::Interface, in the order EnumBases presents them.
template <typename... Bases>
struct InterfaceBaseList {};

template <typename Self, uint32_t kId, typename... Bases>
struct InterfaceType {
  using Type = Self;
  static constexpr uint32_t kInterfaceId = kId;
  using BaseList = InterfaceBaseList<Bases...>;
};

// The interface id of the interface type T.
template <typename T>
constexpr uint32_t InterfaceIdOf() {
  static_assert(std::is_same<typename T::InterfaceInfo::Type, T>::value,
                "every interface type declares its own InterfaceInfo");
  return T::InterfaceInfo::kInterfaceId;
}

// The base of every interface: adds the query by interface id and the link to the interface's
// meta class.
class HALVANE_EXPORT Interface : public RefObject {
 public:
  using InterfaceInfo = Processor::InterfaceType<Interface, 0>;

  ~Interface() override;

  // The pair for interface `id` with one reference added, or the null pair. This base answers the
  // null pair for every id. An interface answers its own id (and those of its interface bases)
  // with itself and its meta class and passes other ids on to its base class's QueryInterface.
  virtual InterfaceRef QueryInterface(uint32_t id);

  // The meta class of the interface; this base returns that of Processor::Interface (id 0).
  virtual MetaClass* GetMetaClass();
};

// The shared byte buffer: exactly GetSize() bytes, not initialised; no buffer when the size is 0.
class HALVANE_EXPORT Binary : public RefObject {
 public:
  // Allocates the buffer with array new; its exception passes on.
  explicit Binary(uint32_t size);
  ~Binary() override;

  uint32_t GetSize() const noexcept { return size_; }
  // Null when the size is 0.
  uint8_t* GetData() const noexcept { return data_; }

 private:
  uint32_t size_;
  uint8_t* data_;
};

// The error type of the object framework; thrown for the null reference.
class HALVANE_EXPORT Error : public Common::Error {
 public:
  using Common::Error::Error;
};

// Throws the Processor::Error 0x10001 "Attempt to use null reference.".
[[noreturn]] HALVANE_EXPORT void ThrowNullReference();

#if defined(__i386__)
static_assert(sizeof(RefObject) == 12, "virtual table, count, handle cell");
static_assert(sizeof(Interface) == 12, "no fields after RefObject");
static_assert(sizeof(InterfaceRef) == 8, "object, meta class");
static_assert(sizeof(Binary) == 20, "RefObject, size, data");
#endif

}  // namespace Processor
