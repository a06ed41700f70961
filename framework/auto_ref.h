#pragma once
// Processor::AutoRef<T>, the one smart pointer of the code base: null or holding exactly one
// reference. It is how reference-counted objects are passed, stored in containers and returned.
// Not synchronised: one holder must not be assigned on one thread while another reads it.
#include <type_traits>

#include "framework/meta_class.h"
#include "framework/ref_object.h"

namespace Processor {

// Selects AutoRef's attaching construction: the holder takes over a reference that the caller
// owns (a new object's count of 1, the result of an interface cast).
struct AttachRef {};
constexpr AttachRef kAttachRef{};

// Selects AutoRef's casting construction: an interface cast by T's interface id.
struct CastRef {};
constexpr CastRef kCastRef{};

// T is any class derived from RefObject; RefTraits<T> says where it keeps that part (first base,
// later base, virtual base). Holders compare and order by the raw pointer (through the implicit
// conversion), so they serve as keys of ordered containers.
template <typename T>
class AutoRef {
 public:
  AutoRef() noexcept : object_(nullptr) {}
  // Adds a reference.
  AutoRef(T* object) noexcept : object_(object) { AddRefTo(object_); }
  // Adds none.
  AutoRef(T* object, AttachRef) noexcept : object_(object) {}
  // A failed cast yields null.
  AutoRef(Interface* source, CastRef) : object_(InterfaceCast<T>(source)) {}

  AutoRef(const AutoRef& other) noexcept : object_(other.object_) { AddRefTo(object_); }
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  AutoRef(const AutoRef<U>& other) noexcept : object_(other.Get()) {
    AddRefTo(object_);
  }

  // Take-over: the source becomes null; the count is unchanged.
  AutoRef(AutoRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  AutoRef(AutoRef<U>&& other) noexcept : object_(other.Detach()) {}

  ~AutoRef() { ReleaseFrom(object_); }

  // The new object gains its reference before the old one loses its own, so assigning a holder
  // to itself (or to the object it already holds) is safe.
  AutoRef& operator=(T* object) {
    AddRefTo(object);
    Replace(object);
    return *this;
  }
  AutoRef& operator=(const AutoRef& other) { return *this = other.object_; }
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  AutoRef& operator=(const AutoRef<U>& other) {
    return *this = static_cast<T*>(other.Get());
  }

  // Take-over assignment. The pointer is taken before the old object is released, so releasing
  // it cannot reach a source that the old object owned.
  AutoRef& operator=(AutoRef&& other) {
    Replace(other.Detach());
    return *this;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  AutoRef& operator=(AutoRef<U>&& other) {
    Replace(other.Detach());
    return *this;
  }

  // The raw pointer; null allowed.
  T* Get() const noexcept { return object_; }
  operator T*() const noexcept { return object_; }

  // The raw pointer; a null holder throws the null-reference error.
  T* operator->() const {
    if (object_ == nullptr) ThrowNullReference();
    return object_;
  }
  T& operator*() const {
    if (object_ == nullptr) ThrowNullReference();
    return *object_;
  }

 private:
  template <typename U>
  friend class AutoRef;

  // Gives up the pointer with its reference; the holder becomes null.
  T* Detach() noexcept {
    T* const object = object_;
    object_ = nullptr;
    return object;
  }

  static void AddRefTo(T* object) noexcept {
    if (object != nullptr) RefTraits<T>::Owner(object)->AddRef();
  }
  static void ReleaseFrom(T* object) {
    if (object != nullptr) RefTraits<T>::Owner(object)->Release();
  }
  // Stores `object`, whose reference the caller has already taken, then releases the old one.
  void Replace(T* object) {
    T* const old = object_;
    object_ = object;
    ReleaseFrom(old);
  }

  T* object_;
};

}  // namespace Processor
