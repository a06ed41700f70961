#pragma once
// Utils::EventNotifier<T>: the listeners of an event source and the calls that notify them all.
//
//   class Engine : public Utils::EventNotifier<Progress> { ... };
//   engine.Subscribe(&listener);
//   engine.Notify(&Progress::OnStep, step, total);
//
// The notifier does not own its listeners: subscribing adds no reference, and unsubscribing or
// destroying the notifier releases nothing. Listeners are called in ascending order of their
// addresses, not in the order they subscribed. A listener may subscribe or unsubscribe listeners,
// itself included, and may start another notification from inside its call: a running
// notification still calls exactly the listeners that were subscribed when it began. Nothing is
// caught: an exception of a listener ends the notification and passes to the caller of Notify.
// The notifier takes no lock; it is used on one thread.
#include <set>
#include <utility>
#include <vector>

namespace Utils {

template <typename T>
class EventNotifier {
 public:
  EventNotifier() = default;
  virtual ~EventNotifier() = default;
  EventNotifier(const EventNotifier&) = delete;
  EventNotifier& operator=(const EventNotifier&) = delete;

  // False for null and for a listener already subscribed; true when it was added.
  bool Subscribe(T* listener) {
    if (listener == nullptr) return false;
    return listeners_.insert(listener).second;
  }

  // Removes the listener when it is subscribed; null and absent listeners change nothing.
  void Unsubscribe(T* listener) { listeners_.erase(listener); }

  // Calls `method` on every listener with the arguments, resolving a virtual method through each
  // listener's own class. A parameter that the method takes by value, such as a Common::Error, is
  // copied for each listener's call and the copy destroyed after it, so each listener receives its
  // own handle.
  template <typename R, typename P0, typename A0>
  void Notify(R (T::*method)(P0), const A0& a0) {
    Walk([&](T* listener) { (listener->*method)(a0); });
  }

  template <typename R, typename P0, typename P1, typename A0, typename A1>
  void Notify(R (T::*method)(P0, P1), const A0& a0, const A1& a1) {
    Walk([&](T* listener) { (listener->*method)(a0, a1); });
  }

  template <typename R, typename P0, typename P1, typename P2, typename A0, typename A1,
            typename A2>
  void Notify(R (T::*method)(P0, P1, P2), const A0& a0, const A1& a1, const A2& a2) {
    Walk([&](T* listener) { (listener->*method)(a0, a1, a2); });
  }

 private:
  // Copies the set into the snapshot and walks that copy. The walk owns the snapshot's storage
  // while it runs, so a notification started by a listener builds a snapshot of its own and the
  // outer walk keeps reading the listeners it began with; the storage comes back afterwards for
  // the next notification to reuse.
  template <typename Call>
  void Walk(const Call& call) {
    snapshot_.assign(listeners_.begin(), listeners_.end());
    std::vector<T*> walking;
    walking.swap(snapshot_);
    for (T* listener : walking) call(listener);
    if (snapshot_.capacity() < walking.capacity()) snapshot_.swap(walking);
  }

  std::set<T*> listeners_;
  std::vector<T*> snapshot_;
};

}  // namespace Utils
