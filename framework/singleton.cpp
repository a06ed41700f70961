#include "framework/singleton.h"

#include <cstdlib>
#include <utility>

#include "framework/collector.h"

namespace Processor {

namespace {

using Node = SingletonBase<true>;

enum class RegistryState : int32_t {
  kOpen = 0,
  // DestroyAllSingletons has run.
  kTornDown = 1,
  // The registry's exit handler has run.
  kExited = 2,
};

// The registry head: the link to the newest node. Made by the first node, which also registers
// the registry's exit handler.
struct RegistryHead {
  MemberRef<Node> first;
};

// Guards the list, the head and the state; held around every change of a link.
RecursiveLock* RegistryLock() {
  static RecursiveLock lock;
  static const bool registered = (std::atexit([] { lock.Destroy(); }), true);
  static_cast<void>(registered);
  return &lock;
}

// Touched only under the registry lock.
RegistryHead* head = nullptr;
RegistryState state = RegistryState::kOpen;

void ExitRegistry() {
  DestroyAllSingletons();
  RecursiveLockGuard guard(RegistryLock());
  state = RegistryState::kExited;
  delete head;
  head = nullptr;
}

// The head while the registry is open, else null.
RegistryHead* OpenHead() { return state == RegistryState::kOpen ? head : nullptr; }

// The head while the registry is open, made on first use. Singletons are reference-counted
// objects, so the registry attaches the collector before its first link exists.
RegistryHead* OpenOrCreateHead() {
  if (state != RegistryState::kOpen) return nullptr;
  if (head == nullptr) {
    GCAttachOnce();
    head = new RegistryHead();
    std::atexit(ExitRegistry);
  }
  return head;
}

}  // namespace

SingletonBase<true>::SingletonBase(RefObject* owner) : owner_(owner) {
  RecursiveLockGuard guard(RegistryLock());
  RegistryHead* const registry = OpenOrCreateHead();
  if (registry == nullptr) return;
  const AutoRef<Node> newest = registry->first.Resolve();
  next_.Set(newest);
  registry->first.Set(this);
  if (newest) newest->prev_.Set(this);
}

SingletonBase<true>::~SingletonBase() { Unlink(); }

void SingletonBase<true>::Unlink() {
  RecursiveLockGuard guard(RegistryLock());
  const AutoRef<Node> newer = prev_.Resolve();
  const AutoRef<Node> older = next_.Resolve();
  prev_.Clear();
  next_.Clear();
  if (older) older->prev_.Set(newer);
  if (newer) {
    newer->next_.Set(older);
    return;
  }
  RegistryHead* const registry = OpenHead();
  if (registry != nullptr && registry->first.Peek() == this) registry->first.Set(older);
}

void DestroyAllSingletons() {
  RecursiveLock* const lock = RegistryLock();
  RecursiveLockGuard guard(lock);
  RegistryHead* const registry = OpenHead();
  if (registry == nullptr) return;
  AutoRef<Node> node = registry->first.Resolve();
  while (node) {
    {
      // Unlinked, and released, without the registry lock, so that the destructors that run can
      // take other locks: a singleton's own lock is always taken before the registry lock.
      RecursiveLockReverseGuard unlocked(lock);
      const AutoRef<Node> current(std::move(node));
      current->Unlink();
    }
    node = registry->first.Resolve();
  }
  state = RegistryState::kTornDown;
}

}  // namespace Processor
