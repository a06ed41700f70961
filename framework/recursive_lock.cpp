#include "framework/recursive_lock.h"

#include <pthread.h>
#include <semaphore.h>

#include "framework/atomic.h"

namespace {

// Marks a semaphore that its owner is freeing; lock requests wait until it is gone.
constexpr intptr_t kSemaphoreDropping = -1;

intptr_t CurrentThreadId() { return static_cast<intptr_t>(pthread_self()); }

}  // namespace

void RecursiveLock::Lock() {
  const intptr_t self = CurrentThreadId();
  if (Processor::AtomicIncrement(&count_) == 1) {
    recursion_ = 1;
    Processor::AtomicExchange(&owner_, self);
  } else if (Processor::AtomicLoad(&owner_) == self) {
    ++recursion_;
  } else {
    sem_t* semaphore = static_cast<sem_t*>(GetSemaphore(WaitWhileDropped::kYes));
    // Interrupted waits are repeated; each waiter is released by exactly one post.
    while (sem_wait(semaphore) != 0) {
    }
    recursion_ = 1;
    Processor::AtomicExchange(&owner_, self);
  }
  if (destroyed_) DropSemaphore();
}

void RecursiveLock::Unlock() {
  if (--recursion_ > 0) {
    Processor::AtomicDecrement(&count_);
    return;
  }
  Processor::AtomicExchange(&owner_, 0);
  if (Processor::AtomicDecrement(&count_) > 0) {
    // A waiter may not have created the semaphore yet; whoever comes first creates it. Nobody can
    // be dropping it: only the owner drops, and there is no owner now.
    sem_post(static_cast<sem_t*>(GetSemaphore(WaitWhileDropped::kNo)));
  }
}

void RecursiveLock::Destroy() {
  Lock();
  destroyed_ = true;
  DropSemaphore();
  Unlock();
}

void* RecursiveLock::GetSemaphore(WaitWhileDropped wait) {
  intptr_t current = Processor::AtomicLoad(&semaphore_);
  for (;;) {
    if (wait == WaitWhileDropped::kYes) {
      while (current == kSemaphoreDropping) current = Processor::AtomicLoad(&semaphore_);
    }
    if (current != 0) return reinterpret_cast<void*>(current);
    sem_t* fresh = new sem_t;
    sem_init(fresh, 0, 0);
    current = Processor::AtomicCompareExchange(&semaphore_, 0, reinterpret_cast<intptr_t>(fresh));
    if (current == 0) return fresh;
    // Another thread published its semaphore first: use that one.
    sem_destroy(fresh);
    delete fresh;
  }
}

void RecursiveLock::DropSemaphore() {
  const intptr_t old = Processor::AtomicExchange(&semaphore_, kSemaphoreDropping);
  // A thread that is about to wait has already counted itself, so it cannot be missed here: either
  // it is seen in the count and the semaphore stays, or it finds the marker and waits for a new
  // one.
  if (Processor::AtomicLoad(&count_) <= recursion_) {
    Processor::AtomicExchange(&semaphore_, 0);
    if (old != 0) {
      sem_t* semaphore = reinterpret_cast<sem_t*>(old);
      sem_destroy(semaphore);
      delete semaphore;
    }
    return;
  }
  Processor::AtomicExchange(&semaphore_, old);
}
