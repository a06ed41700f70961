#include "framework/recursive_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "framework/atomic.h"

// Reads the lock's private state; the tests below check the counting and the semaphore's lifetime.
class RecursiveLockTestPeer {
 public:
  static int32_t Count(RecursiveLock& lock) { return Processor::AtomicLoad(&lock.count_); }
  static int32_t Recursion(const RecursiveLock& lock) { return lock.recursion_; }
  static bool HasSemaphore(RecursiveLock& lock) {
    return Processor::AtomicLoad(&lock.semaphore_) != 0;
  }
};

namespace {

using Peer = RecursiveLockTestPeer;

// A lock in zero-filled heap memory, never constructed.
struct ZeroFilledLock {
  ZeroFilledLock() : lock(static_cast<RecursiveLock*>(std::calloc(1, sizeof(RecursiveLock)))) {}
  ~ZeroFilledLock() {
    lock->Destroy();
    std::free(lock);
  }
  RecursiveLock* lock;
};

// Starts a thread that blocks in Lock behind the current owner and returns once the waiter has
// counted itself in, so that the owner's unlocks have to hand the lock over.
class Waiter {
 public:
  explicit Waiter(RecursiveLock* lock, int32_t owner_depth) : lock_(lock) {
    thread_ = std::thread([this] {
      lock_->Lock();
      recursion_seen_ = Peer::Recursion(*lock_);
      Processor::AtomicExchange(&acquired_, 1);
      lock_->Unlock();
    });
    while (Peer::Count(*lock_) != owner_depth + 1) std::this_thread::yield();
  }
  bool Acquired() { return Processor::AtomicLoad(&acquired_) != 0; }
  int32_t Join() {
    thread_.join();
    return recursion_seen_;
  }

 private:
  RecursiveLock* lock_;
  std::thread thread_;
  volatile int32_t acquired_ = 0;
  int32_t recursion_seen_ = 0;
};

TEST(RecursiveLock, ZeroFilledLockNeedsNoSetUpAndNoSemaphoreForOneThread) {
  ZeroFilledLock zero;
  RecursiveLock& lock = *zero.lock;
  for (int round = 0; round < 2; ++round) {
    lock.Lock();
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(Peer::Recursion(lock), 3);
    EXPECT_EQ(Peer::Count(lock), 3);
    lock.Unlock();
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(Peer::Count(lock), 0);
  }
  EXPECT_FALSE(Peer::HasSemaphore(lock));
}

TEST(RecursiveLock, WaiterGetsTheLockOnlyAfterTheOwnersLastUnlock) {
  ZeroFilledLock zero;
  RecursiveLock& lock = *zero.lock;
  lock.Lock();
  lock.Lock();
  lock.Lock();
  Waiter waiter(&lock, 3);
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(waiter.Acquired());
  EXPECT_EQ(Peer::Count(lock), 2);
  lock.Unlock();
  EXPECT_EQ(waiter.Join(), 1);
  EXPECT_EQ(Peer::Count(lock), 0);
  // Contention made the semaphore; it lives until Destroy.
  EXPECT_TRUE(Peer::HasSemaphore(lock));
  lock.Destroy();
  EXPECT_FALSE(Peer::HasSemaphore(lock));
}

TEST(RecursiveLock, StaysUsableAfterDestroyAndLeavesNoSemaphoreBehind) {
  ZeroFilledLock zero;
  RecursiveLock& lock = *zero.lock;
  lock.Lock();
  Waiter first(&lock, 1);
  lock.Unlock();
  first.Join();
  ASSERT_TRUE(Peer::HasSemaphore(lock));

  lock.Destroy();
  EXPECT_FALSE(Peer::HasSemaphore(lock));
  lock.Lock();
  lock.Lock();
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(Peer::HasSemaphore(lock));

  // Later contention creates a semaphore again; the waiter's own Lock frees it since nobody else
  // waits by then.
  lock.Lock();
  Waiter second(&lock, 1);
  lock.Unlock();
  EXPECT_EQ(second.Join(), 1);
  EXPECT_FALSE(Peer::HasSemaphore(lock));
  EXPECT_EQ(Peer::Count(lock), 0);
}

TEST(RecursiveLock, ReverseGuardLetsAnotherThreadInAndRetakesTheLock) {
  ZeroFilledLock zero;
  RecursiveLock& lock = *zero.lock;
  RecursiveLockGuard guard(&lock);
  {
    RecursiveLockReverseGuard reverse(&lock);
    EXPECT_EQ(Peer::Count(lock), 0);
    bool entered = false;
    std::thread other([&] {
      RecursiveLockGuard inner(&lock);
      entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
  }
  EXPECT_EQ(Peer::Count(lock), 1);
  EXPECT_EQ(Peer::Recursion(lock), 1);
}

// Statics need no constructor: this one is zero-filled before any code runs.
RecursiveLock hammered_lock;

TEST(RecursiveLock, EightThreadsAtDepthThreeGiveAnExactCount) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  int64_t counter = 0;  // guarded by hammered_lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        RecursiveLockGuard outer(&hammered_lock);
        RecursiveLockGuard middle(&hammered_lock);
        RecursiveLockGuard inner(&hammered_lock);
        int64_t seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
  EXPECT_EQ(Peer::Count(hammered_lock), 0);
  hammered_lock.Destroy();
  EXPECT_FALSE(Peer::HasSemaphore(hammered_lock));
}

}  // namespace
