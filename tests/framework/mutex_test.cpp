/*
 * Checks the recursive mutex helpers and the mutex that a ProtectedObject carries. Ownership is
 * probed with a trylock from a second thread, because a recursive mutex would let the owning
 * thread in again and prove nothing.
 */
#include "framework/mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// Whether another thread could take the mutex right now.
int TryLockFromAnotherThread(pthread_mutex_t* mutex) {
  int result = -1;
  std::thread other([&] {
    result = pthread_mutex_trylock(mutex);
    if (result == 0) pthread_mutex_unlock(mutex);
  });
  other.join();
  return result;
}

TEST(Mutex, InitRecursiveMutexMatchesTheStaticRecursiveInitialiser) {
  pthread_mutex_t mutex;
  // Filling the object with a non-zero pattern first makes the memcmp fail on bytes that
  // InitRecursiveMutex leaves unwritten.
  memset(&mutex, 0xA5, sizeof mutex);
  InitRecursiveMutex(&mutex);
  const pthread_mutex_t expected = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  EXPECT_EQ(memcmp(&mutex, &expected, sizeof mutex), 0);

  MutexLock(&mutex);
  MutexLock(&mutex);
  EXPECT_EQ(TryLockFromAnotherThread(&mutex), EBUSY);
  MutexUnlock(&mutex);
  // Two locks need two unlocks: at depth one the other thread still gets EBUSY.
  EXPECT_EQ(TryLockFromAnotherThread(&mutex), EBUSY);
  MutexUnlock(&mutex);
  EXPECT_EQ(TryLockFromAnotherThread(&mutex), 0);
  MutexDestroy(&mutex);
}

class Guarded : public Processor::ProtectedObject {
 public:
  pthread_mutex_t* Mutex() const { return GetMutex(); }
};

TEST(Mutex, ProtectedObjectMutexIsRecursiveAndScopedLockReleasesIt) {
  Guarded object;
  {
    ScopedLock outer(object.Mutex());
    ScopedLock inner(object.Mutex());
    EXPECT_EQ(TryLockFromAnotherThread(object.Mutex()), EBUSY);
  }
  EXPECT_EQ(TryLockFromAnotherThread(object.Mutex()), 0);
  ScopedLock nothing(nullptr);
}

}  // namespace
