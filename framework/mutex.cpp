/*
 * Wraps pthread mutexes that their owning thread may lock again, and gives each ProtectedObject
 * its own on the heap.
 */
#include "framework/mutex.h"

void InitRecursiveMutex(pthread_mutex_t* mutex) {
  // The macro is an initialiser, so it needs a constant to be copied from.
  const pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  *mutex = recursive;
}

void MutexLock(pthread_mutex_t* mutex) { pthread_mutex_lock(mutex); }

void MutexUnlock(pthread_mutex_t* mutex) { pthread_mutex_unlock(mutex); }

void MutexDestroy(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }

namespace Processor {

ProtectedObject::ProtectedObject() : mutex_(new pthread_mutex_t) { InitRecursiveMutex(mutex_); }

ProtectedObject::~ProtectedObject() {
  MutexDestroy(mutex_);
  delete mutex_;
}

}  // namespace Processor
