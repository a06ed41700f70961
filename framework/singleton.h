#pragma once
// Reference-counted singletons: created on first request, shared through AutoRef, kept alive by a
// process-wide registry and destroyed newest first when the library is unloaded.
//
//   AutoRef<Formats> formats = Processor::Singleton<Formats, true>::Instance();
//
// T derives from RefObject and has an accessible default constructor. The registry is a doubly
// linked list of member links, each holding a reference to the singleton it points at, so a host
// collector can see the links.
#include <cstdint>
#include <cstdlib>

#include "framework/atomic.h"
#include "framework/auto_ref.h"
#include "framework/member_ref.h"
#include "framework/recursive_lock.h"
#include "framework/ref_object.h"

namespace Processor {

template <bool kRegistered>
class SingletonBase;

// The owner of a registry node is the singleton that contains it: links to a node hold their
// reference to that singleton.
template <>
struct RefTraits<SingletonBase<true>> {
  static RefObject* Owner(SingletonBase<true>* node) noexcept;
};

// Tears down the registry: unlinks every registered singleton, newest first, so that each one
// that nobody else holds is destroyed; a singleton that a caller still holds survives until it is
// released. Afterwards the registry stays closed: singletons created later are not registered and
// live only as long as their holders. A second call does nothing. Called by the registry's own
// exit handler and by the module's shutdown.
void DestroyAllSingletons();

// The registry node inside every singleton.
template <>
class SingletonBase<true> {
 public:
  // Links the node in as the newest of the registry, unless the registry is torn down. The first
  // node creates the registry, attaching the collector.
  explicit SingletonBase(RefObject* owner);
  // Unlinks the node.
  ~SingletonBase();
  SingletonBase(const SingletonBase&) = delete;
  SingletonBase& operator=(const SingletonBase&) = delete;

  RefObject* GetOwner() const noexcept { return owner_; }

 private:
  friend void DestroyAllSingletons();

  // Takes the node out of the list, joining its neighbours; the links' references go.
  void Unlink();

  RefObject* owner_;
  // The neighbour created after this node (null for the newest).
  MemberRef<SingletonBase> prev_;
  // The neighbour created before this node (null for the oldest).
  MemberRef<SingletonBase> next_;
};

inline RefObject* RefTraits<SingletonBase<true>>::Owner(SingletonBase<true>* node) noexcept {
  return node == nullptr ? nullptr : node->GetOwner();
}

// T with the registry node as its second base. The node is destroyed (unlinked) before T's
// destructor runs, since bases go in reverse order.
template <typename T, bool kRegistered>
class SingletonShutdown;

template <typename T>
class SingletonShutdown<T, true> : public T, public SingletonBase<true> {
 protected:
  SingletonShutdown() : T(), SingletonBase<true>(static_cast<T*>(this)) {}
};

template <typename T, bool kRegistered>
class Singleton;

template <typename T>
class Singleton<T, true> final : public SingletonShutdown<T, true> {
 public:
  // The current instance with one reference added, created when there is none.
  static AutoRef<T> Instance() {
    static_cast<void>(lock_registered_);
    RecursiveLockGuard guard(&lock_);
    if (Singleton* const current = AtomicLoadPointer(&instance_)) {
      // The instance may be at count 0 and about to go: Destroy sees the count again under this
      // lock and keeps it.
      return AutoRef<T>(current);
    }
    Singleton* const created = new Singleton();
    AtomicCompareExchangePointer(&instance_, static_cast<Singleton*>(nullptr), created);
    return AutoRef<T>(created, kAttachRef);
  }

  // Reached when the count drops to 0. Deletes the instance only if nobody took a reference since
  // (under the type's lock) and unpublishes it first, so Instance never returns an instance that is
  // being deleted.
  void Destroy() override {
    lock_.Lock();
    if (AtomicLoad(&this->refcount_) == 0 &&
        AtomicCompareExchangePointer(&instance_, this, static_cast<Singleton*>(nullptr)) == this) {
      lock_.Unlock();
      T::Destroy();
      return;
    }
    lock_.Unlock();
  }

 private:
  Singleton() = default;

  static void DestroyLock() { lock_.Destroy(); }

  // The published instance, holding no reference; null when there is none. Pointer-width, changed
  // only under lock_.
  static Singleton* volatile instance_;
  static RecursiveLock lock_;
  static const bool lock_registered_;
};

template <typename T>
Singleton<T, true>* volatile Singleton<T, true>::instance_ = nullptr;

template <typename T>
RecursiveLock Singleton<T, true>::lock_;

// Initialised at load, which registers the lock's exit handler.
template <typename T>
const bool Singleton<T, true>::lock_registered_ = (std::atexit(&Singleton<T, true>::DestroyLock),
                                                   true);

#if defined(__i386__)
static_assert(sizeof(SingletonBase<true>) == 20, "owner, prev, next");
#endif

}  // namespace Processor
