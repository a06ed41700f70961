#include "fileobj/watch_thread.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"

// One per watched directory; owned jointly by the directory and, during a notification call, by
// the watch thread (`holds` counts both). Every field is guarded by the watch mutex.
struct WatchRecord {
  posix_dir* owner;                   // read only while the directory holds the record
  i_dir::notification* notification;  // one reference held by the record
  // st_mtim at the last poll; {0, kNeverPolled} and {0, kUnreadable} are the two special values.
  int32_t seconds;
  int32_t nanoseconds;
  bool linked;  // in the polling ring
  uint32_t holds;
  WatchRecord* previous;
  WatchRecord* next;
};

namespace {

constexpr uint64_t kTagThreadStart = 0x8f61d2a7c03e5b49ULL;

constexpr int32_t kNeverPolled = -1;
constexpr int32_t kUnreadable = -2;
constexpr uint32_t kRoundMs = 1000;      // each directory about once a second...
constexpr uint32_t kMinimumGapMs = 100;  // ...but never more than ten polls a second

// The watch state. The mutex is not recursive: nothing called with it held may call back into the
// watch operations, which is why notifications are released only after it is dropped.
pthread_mutex_t watch_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t watch_wake = PTHREAD_COND_INITIALIZER;
WatchRecord* ring_head = nullptr;  // the record that the next poll takes
uint32_t linked_count = 0;
pthread_t watch_thread;
bool thread_running = false;
bool stop_requested = false;

class WatchLock {
 public:
  WatchLock() { pthread_mutex_lock(&watch_mutex); }
  ~WatchLock() { pthread_mutex_unlock(&watch_mutex); }
  WatchLock(const WatchLock&) = delete;
  WatchLock& operator=(const WatchLock&) = delete;
};

// Inserts the record just before the head, so that it is polled after every record already
// waiting.
void WatchLink(WatchRecord* record) {
  if (record->linked) return;
  record->linked = true;
  ++linked_count;
  if (ring_head == nullptr) {
    record->previous = record->next = record;
    ring_head = record;
    pthread_cond_signal(&watch_wake);
    return;
  }
  record->next = ring_head;
  record->previous = ring_head->previous;
  ring_head->previous->next = record;
  ring_head->previous = record;
}

void WatchUnlink(WatchRecord* record) {
  if (!record->linked) return;
  record->linked = false;
  --linked_count;
  if (record->next == record) {
    ring_head = nullptr;
  } else {
    record->previous->next = record->next;
    record->next->previous = record->previous;
    if (ring_head == record) ring_head = record->next;
  }
  record->previous = record->next = nullptr;
}

int64_t NowMs() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

// Waits for a signal or until the next poll is due. Called with the mutex held.
void WaitForNextPoll() {
  const uint32_t linked = std::max<uint32_t>(linked_count, 1);
  const int64_t deadline = NowMs() + std::max(kRoundMs / linked, kMinimumGapMs);
  timespec until;
  until.tv_sec = static_cast<time_t>(deadline / 1000);
  until.tv_nsec = static_cast<long>(deadline % 1000) * 1000000;
  pthread_cond_timedwait(&watch_wake, &watch_mutex, &until);
}

// Calls the record's notification with the mutex released. Called with the mutex held; returns with
// it held. Frees the record when the directory let go of it during the call.
void Notify(WatchRecord* record) {
  WatchUnlink(record);  // a notification fires once
  posix_dir* changed = new posix_dir(record->owner->NarrowPath(), record->owner->RootPath());
  ++record->holds;
  i_dir::notification* notification = record->notification;
  notification->AddRef();
  pthread_mutex_unlock(&watch_mutex);
  notification->OnChange(changed);
  notification->Release();
  delete changed;
  pthread_mutex_lock(&watch_mutex);
  if (--record->holds != 0) return;
  WatchUnlink(record);
  notification = record->notification;
  delete record;
  pthread_mutex_unlock(&watch_mutex);
  notification->Release();
  pthread_mutex_lock(&watch_mutex);
}

// Polls one record; returns whether its notification was called.
bool Poll(WatchRecord* record) {
  struct stat64 status;
  int32_t seconds = 0;
  int32_t nanoseconds = kUnreadable;
  if (stat64(record->owner->NarrowPath().c_str(), &status) == 0) {
    seconds = static_cast<int32_t>(status.st_mtim.tv_sec);
    nanoseconds = static_cast<int32_t>(status.st_mtim.tv_nsec);
  }
  if (seconds == record->seconds && nanoseconds == record->nanoseconds) return false;
  const bool first_poll = record->seconds == 0 && record->nanoseconds == kNeverPolled;
  record->seconds = seconds;
  record->nanoseconds = nanoseconds;
  if (first_poll) return false;  // the first poll only records the time
  Notify(record);
  return true;
}

void* WatchThreadMain(void* /*unused*/) {
  pthread_mutex_lock(&watch_mutex);
  while (!stop_requested) {
    WatchRecord* record = ring_head;
    if (record == nullptr) {
      pthread_cond_wait(&watch_wake, &watch_mutex);
      continue;
    }
    ring_head = record->next;
    if (Poll(record) && (stop_requested || ring_head == nullptr)) continue;
    WaitForNextPoll();
  }
  pthread_mutex_unlock(&watch_mutex);
  return nullptr;
}

}  // namespace

void posix_dir::SetNotification(notification* callback) {
  // References and records that go are released after the mutex is dropped: a notification's
  // destructor may well call back into the watch operations.
  i_dir::notification* released = nullptr;
  WatchRecord* freed = nullptr;
  {
    WatchLock lock;
    if (callback != nullptr) {
      if (watch_ == nullptr) {
        if (!thread_running) {
          if (pthread_create(&watch_thread, nullptr, WatchThreadMain, nullptr) != 0) {
            SetError(MakeFileError(kTagThreadStart, FileErrOpen, FileMsgOpen));
            return;
          }
          thread_running = true;
        }
        watch_ = new WatchRecord{this, nullptr, 0, kNeverPolled, false, 1, nullptr, nullptr};
      } else {
        released = watch_->notification;
      }
      callback->AddRef();
      watch_->notification = callback;
      WatchLink(watch_);
    } else if (watch_ != nullptr) {
      if (--watch_->holds == 0) {
        WatchUnlink(watch_);
        released = watch_->notification;
        freed = watch_;
      }
      watch_ = nullptr;
    }
  }
  delete freed;
  if (released != nullptr) released->Release();
  ClearError();
}

void posix_dir::Rearm() {
  WatchLock lock;
  if (watch_ != nullptr) WatchLink(watch_);
}

void StopWatchThread() {
  pthread_t thread;
  {
    WatchLock lock;
    if (!thread_running) return;
    stop_requested = true;
    thread = watch_thread;
    thread_running = false;
    pthread_cond_signal(&watch_wake);
  }
  // An exit that starts inside a notification call cannot wait for its own thread.
  if (!pthread_equal(thread, pthread_self())) pthread_join(thread, nullptr);
}
