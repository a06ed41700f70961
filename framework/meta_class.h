#pragma once
// Meta classes: one object per interface type that knows the interface's id and can query,
// convert and reference-count objects of the interface without knowing their concrete class; and
// the interface cast by id that works across the library boundary.
//
// Host-visible ABI: the virtual operations of MetaClass keep their order (destructor, deleting
// destructor, GetInterfaceId, GetName, QueryInterface, Cast, ToInterface, ToObject, EnumBases,
// AddRef, TryAddRef, Release), as does InterfaceVisitor's (destructor, deleting destructor, Visit).
#include <cstdint>
#include <string>

#include "framework/export.h"
#include "framework/ref_object.h"

namespace Processor {

// Receives the interface bases that EnumBases presents.
class HALVANE_EXPORT InterfaceVisitor {
 public:
  virtual ~InterfaceVisitor();
  // `base` is the object as one of its interface bases with that base's meta class; no reference
  // is added for the visit. Returns true to stop the enumeration.
  virtual bool Visit(const InterfaceRef* base) = 0;
};

// The description of one interface type. Meta classes are created once per type, kept in a
// process-wide list and deleted only by TearDownMetaClasses at unload; they are immutable and used
// without locks. The object arguments `obj` are objects of the described interface given as
// untyped pointers.
class HALVANE_EXPORT MetaClass {
 public:
  virtual ~MetaClass();

  virtual uint32_t GetInterfaceId() = 0;
  // The empty string; no meta class of the library names itself.
  virtual std::string GetName();

  // Null `obj` gives the null pair; the own id gives {obj, this} with one reference added; any
  // other id is asked of the object itself.
  virtual InterfaceRef QueryInterface(uint32_t id, void* obj) = 0;
  // The own id gives {obj, this} with one reference added (none for a null object); any other id
  // gives the null pair.
  virtual InterfaceRef Cast(uint32_t id, void* obj) = 0;
  // `obj` as its Processor::Interface base, following a virtual base; null stays null.
  virtual Interface* ToInterface(void* obj) = 0;
  // The same conversion again: the object's identity as a Processor::Interface.
  virtual Interface* ToObject(void* obj) = 0;
  // Presents `obj` as each direct interface base (other than Processor::Interface), and when the
  // visitor declines a base, that base's own bases after it. True as soon as the visitor accepts,
  // false when the chain is exhausted.
  virtual bool EnumBases(void* obj, InterfaceVisitor* visitor) = 0;
  // Reference operations on the object's RefObject part; null objects are ignored (TryAddRef
  // answers false).
  virtual void AddRef(void* obj) = 0;
  virtual bool TryAddRef(void* obj) = 0;
  virtual void Release(void* obj) = 0;

  // The next meta class of the registry list, created before this one.
  const MetaClass* GetNext() const noexcept { return next_; }

  MetaClass(const MetaClass&) = delete;
  MetaClass& operator=(const MetaClass&) = delete;

 protected:
  // Pushes the new meta class at the head of the registry list. The caller holds the registry
  // lock.
  MetaClass();

 private:
  friend void TearDownMetaClasses();

  MetaClass* next_;
};

// The registry lock, a RecursiveLock, held around the creation of a meta class.
HALVANE_EXPORT void MetaClassRegistryLock();
HALVANE_EXPORT void MetaClassRegistryUnlock();

// The most recently created meta class, the head of the registry list (null when none exists).
const MetaClass* MetaClassListHead();

// The shared null pair, which every answer without an interface copies.
HALVANE_EXPORT extern const InterfaceRef kNullInterfaceRef;

// Deletes every meta class, newest first. Runs once at unload, after every other object of the
// library is gone; nothing may ask for a meta class afterwards.
void TearDownMetaClasses();

// The meta class of interface type T (see Processor::InterfaceType for what T declares).
template <typename T>
class InterfaceMetaClass final : public MetaClass {
 public:
  // The one meta class of T, created on first call under the registry lock.
  static InterfaceMetaClass* Instance() {
    struct RegistryGuard {
      RegistryGuard() { MetaClassRegistryLock(); }
      ~RegistryGuard() { MetaClassRegistryUnlock(); }
    } guard;
    static InterfaceMetaClass* const instance = new InterfaceMetaClass();
    return instance;
  }

  uint32_t GetInterfaceId() override { return InterfaceIdOf<T>(); }

  InterfaceRef QueryInterface(uint32_t id, void* obj) override {
    if (obj == nullptr) return kNullInterfaceRef;
    if (id == InterfaceIdOf<T>()) {
      AddRef(obj);
      return InterfaceRef(obj, this);
    }
    return ToInterface(obj)->QueryInterface(id);
  }

  InterfaceRef Cast(uint32_t id, void* obj) override {
    if (id != InterfaceIdOf<T>()) return kNullInterfaceRef;
    AddRef(obj);
    return InterfaceRef(obj, this);
  }

  Interface* ToInterface(void* obj) override { return static_cast<T*>(obj); }
  Interface* ToObject(void* obj) override { return static_cast<T*>(obj); }

  bool EnumBases(void* obj, InterfaceVisitor* visitor) override {
    return VisitBases(static_cast<T*>(obj), visitor, typename T::InterfaceInfo::BaseList());
  }

  void AddRef(void* obj) override {
    if (obj != nullptr) ToInterface(obj)->AddRef();
  }
  bool TryAddRef(void* obj) override { return obj != nullptr && ToInterface(obj)->TryAddRef(); }
  void Release(void* obj) override {
    if (obj != nullptr) ToInterface(obj)->Release();
  }

 private:
  InterfaceMetaClass() = default;

  template <typename... Bases>
  static bool VisitBases([[maybe_unused]] T* object, [[maybe_unused]] InterfaceVisitor* visitor,
                         InterfaceBaseList<Bases...>) {
    return (VisitBase<Bases>(object, visitor) || ...);
  }

  template <typename Base>
  static bool VisitBase(T* object, InterfaceVisitor* visitor) {
    Base* const base = object;
    InterfaceMetaClass<Base>* const base_class = InterfaceMetaClass<Base>::Instance();
    const InterfaceRef pair(static_cast<void*>(base), base_class);
    if (visitor->Visit(&pair)) return true;
    return base_class->EnumBases(base, visitor);
  }
};

// Casts `source` to interface T by T's interface id. The result holds one reference, which the
// caller adopts (AutoRef's attaching or casting construction); null when the source is null or
// does not implement T, in which case its count is unchanged.
template <typename T>
T* InterfaceCast(Interface* source) {
  if (source == nullptr) return nullptr;
  constexpr uint32_t id = InterfaceIdOf<T>();
  const InterfaceRef answer = source->QueryInterface(id);
  if (!answer) return nullptr;
  MetaClass* const answer_class = answer.GetMetaClass();
  if (answer_class->GetInterfaceId() == id) return static_cast<T*>(answer.GetObject());
  // The source answered with another interface's pair: convert it, then give back the answer's
  // reference. No meta class of the library converts, so this yields null unless a host's does.
  const InterfaceRef converted = answer_class->Cast(id, answer.GetObject());
  answer_class->Release(answer.GetObject());
  return static_cast<T*>(converted.GetObject());
}

#if defined(__i386__)
static_assert(sizeof(MetaClass) == 8, "virtual table, next");
#endif

}  // namespace Processor
