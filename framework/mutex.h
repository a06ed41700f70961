#pragma once
// The platform's recursive mutex, used inside heap objects and for process-wide converters, and the
// scoped guard that holds it.
#include <pthread.h>

// Puts `mutex` in place into the state of the platform's static recursive initialiser (all bytes
// zero but the kind, recursive). It needs no destruction while unlocked.
void InitRecursiveMutex(pthread_mutex_t* mutex);

// The platform calls; their results are ignored.
void MutexLock(pthread_mutex_t* mutex);
void MutexUnlock(pthread_mutex_t* mutex);
void MutexDestroy(pthread_mutex_t* mutex);

// Holds a platform mutex for the lifetime of a block. A null mutex is ignored.
class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) MutexLock(mutex_);
  }
  ~ScopedLock() {
    if (mutex_ != nullptr) MutexUnlock(mutex_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

namespace Processor {

// Base of heap objects whose state is shared between threads: owns a recursive platform mutex for
// its whole life. Derived classes lock it (ScopedLock guard(GetMutex());) around changes of their
// own state.
class ProtectedObject {
 public:
  ProtectedObject();
  virtual ~ProtectedObject();
  ProtectedObject(const ProtectedObject&) = delete;
  ProtectedObject& operator=(const ProtectedObject&) = delete;

 protected:
  pthread_mutex_t* GetMutex() const { return mutex_; }

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace Processor
