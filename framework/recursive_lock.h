#pragma once
// The framework's recursive lock for static objects.
//
// A RecursiveLock needs no constructor: all-zero memory is a valid, unlocked lock, so it can guard
// state that static initialisers and exit handlers touch before or after the module's other static
// objects exist. It is a counting lock: an uncontended Lock and Unlock cost one atomic operation
// each; a POSIX semaphore is created only the first time a thread has to wait, and each waiting
// thread is released by exactly one post.
#include <cstdint>
#include <type_traits>

class RecursiveLockTestPeer;

class RecursiveLock {
 public:
  // Blocks until the calling thread owns the lock; an owner may lock again (recursively). May throw
  // the allocator's exception when a semaphore must be created and memory is exhausted.
  void Lock();

  // Undoes one Lock. Only the owner may call it; the last matching Unlock releases the lock and
  // wakes one waiting thread.
  void Unlock();

  // Frees the semaphore when no thread waits. Registered as the exit handler of static locks. The
  // lock stays usable afterwards: later contention creates a semaphore again and the next Lock
  // frees it once nobody waits, so exit handlers that run later may still take the lock.
  void Destroy();

 private:
  friend class RecursiveLockTestPeer;

  enum class WaitWhileDropped { kNo, kYes };

  void* GetSemaphore(WaitWhileDropped wait);
  void DropSemaphore();

  // Lock requests not yet matched by an Unlock, waiting threads included.
  volatile int32_t count_;
  // How often the owner holds the lock; touched only by the owner.
  int32_t recursion_;
  // pthread_self() of the owner, 0 when free. A thread can find its own id here only while it owns
  // the lock, so the owner test needs no further synchronisation.
  volatile intptr_t owner_;
  // The sem_t, 0 while none exists, kSemaphoreDropping while the owner is freeing it.
  // Pointer-width: a 32-bit word would truncate the address on 64-bit hosts.
  volatile intptr_t semaphore_;
  // Set by Destroy: from then on every Lock frees the semaphore when nobody waits.
  volatile bool destroyed_;
};

// Zero-filled memory must be a valid lock and a static one must need no constructor or destructor.
static_assert(std::is_trivially_default_constructible<RecursiveLock>::value, "");
static_assert(std::is_trivially_destructible<RecursiveLock>::value, "");
static_assert(std::is_standard_layout<RecursiveLock>::value, "");
#if defined(__i386__)
static_assert(sizeof(RecursiveLock) == 20, "count, recursion, owner, semaphore, destroyed flag");
#endif

// Holds a RecursiveLock for the lifetime of a block. A null lock is ignored.
class RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Lock();
  }
  ~RecursiveLockGuard() {
    if (lock_ != nullptr) lock_->Unlock();
  }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveLock* lock_;
};

// Gives up one level of a RecursiveLock that the caller owns for the lifetime of a block and takes
// it again at the end, so that the caller can call out without holding it. When the caller holds
// the lock more than once, it stays held.
class RecursiveLockReverseGuard {
 public:
  explicit RecursiveLockReverseGuard(RecursiveLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Unlock();
  }
  ~RecursiveLockReverseGuard() {
    if (lock_ != nullptr) lock_->Lock();
  }
  RecursiveLockReverseGuard(const RecursiveLockReverseGuard&) = delete;
  RecursiveLockReverseGuard& operator=(const RecursiveLockReverseGuard&) = delete;

 private:
  RecursiveLock* lock_;
};
