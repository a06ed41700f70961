// Utils::EventNotifier: membership, order, changes and nested notifications during a walk, and the
// per-listener copies of an error argument.
#include "framework/event_notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/error.h"
#include "framework/error_record.h"

namespace {

// Checks a notifier by the trace its listeners leave. Each test subscribes some of the fixture's
// four listeners, calls Notify with a pointer to a Progress method and its arguments, and compares
// the shared log with the expected sequence. Callbacks installed in on_step change the
// subscriptions, start another notification or throw while a walk is running. The error test
// instead compares record pointers and reference counts stored in each listener.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void OnStep(int step) = 0;
  virtual void OnPair(int step, const std::string& text) = 0;
  virtual bool OnTriple(int a, int b, int c) = 0;
  virtual void OnError(int step, Common::Error error) = 0;
};

class Notifier : public Utils::EventNotifier<Progress> {};

static_assert(std::is_polymorphic<Utils::EventNotifier<Progress>>::value, "virtual destructor");

// Every call is written to one shared log as "<listener>:<call>". `on_step` lets a test act from
// inside a listener's call.
std::vector<std::string> calls;

class Listener : public Progress {
 public:
  void OnStep(int step) override {
    calls.push_back(name + ":" + std::to_string(step));
    // Runs after the log entry is written, so a callback that throws or notifies again still
    // leaves this listener's own entry first.
    if (on_step) on_step(step);
  }
  void OnPair(int step, const std::string& text) override {
    calls.push_back(name + ":" + std::to_string(step) + text);
  }
  bool OnTriple(int a, int b, int c) override {
    calls.push_back(name + ":" + std::to_string(a + b + c));
    return true;
  }
  void OnError(int /*step*/, Common::Error error) override {
    records.push_back(error.Record());
    // Read while the by-value parameter is alive, so the count includes this call's handle.
    counts_during_call.push_back(error.Record()->count);
  }

  std::string name;
  std::function<void(int)> on_step;
  std::vector<Common::ErrorRecord*> records;
  std::vector<int32_t> counts_during_call;
};

class EventNotifierTest : public ::testing::Test {
 protected:
  // The log is global and outlives each fixture, so it is emptied here before every test.
  EventNotifierTest() {
    for (size_t i = 0; i < 4; ++i) listeners[i].name = std::string(1, static_cast<char>('a' + i));
    calls.clear();
  }
  // Elements of one array: their addresses ascend with the index.
  Listener listeners[4];
  // Declared after the listeners, so it is destroyed before them and its subscribed pointers stay
  // valid for its whole life.
  Notifier notifier;
};

TEST_F(EventNotifierTest, ListenersAreCalledOnceInAddressOrder) {
  EXPECT_TRUE(notifier.Subscribe(&listeners[2]));
  EXPECT_TRUE(notifier.Subscribe(&listeners[0]));
  // A duplicate is refused and adds no second entry: c appears once in the log below.
  EXPECT_FALSE(notifier.Subscribe(&listeners[2]));
  EXPECT_TRUE(notifier.Subscribe(&listeners[1]));
  EXPECT_FALSE(notifier.Subscribe(nullptr));
  notifier.Notify(&Progress::OnStep, 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:7", "b:7", "c:7"}));

  calls.clear();
  notifier.Unsubscribe(&listeners[1]);
  // d was never subscribed; removing it, or null, leaves a and c in place.
  notifier.Unsubscribe(&listeners[3]);
  notifier.Unsubscribe(nullptr);
  notifier.Notify(&Progress::OnPair, 1, std::string("x"));
  notifier.Notify(&Progress::OnTriple, 1, 2, 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1x", "c:1x", "a:6", "c:6"}));
}

TEST_F(EventNotifierTest, NoListenersNoCalls) {
  notifier.Notify(&Progress::OnStep, 1);
  EXPECT_TRUE(calls.empty());
}

TEST_F(EventNotifierTest, ChangesDuringANotificationTakeEffectWithTheNext) {
  for (Listener& listener : listeners) notifier.Subscribe(&listener);
  // Leaves d outside the walk so that a's callback can add it.
  notifier.Unsubscribe(&listeners[3]);
  // a removes c (still to come) and itself, and adds d.
  listeners[0].on_step = [this](int) {
    notifier.Unsubscribe(&listeners[2]);
    notifier.Unsubscribe(&listeners[0]);
    notifier.Subscribe(&listeners[3]);
  };
  notifier.Notify(&Progress::OnStep, 1);
  // c is still called after its removal, and d, though added, is not.
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:1", "c:1"}));
  calls.clear();
  notifier.Notify(&Progress::OnStep, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"b:2", "d:2"}));
}

TEST_F(EventNotifierTest, ANestedNotificationLeavesTheOuterWalkAlone) {
  for (int i = 0; i < 3; ++i) notifier.Subscribe(&listeners[i]);
  // During step 1, b removes c and starts step 2; the outer walk still reaches c.
  listeners[1].on_step = [this](int step) {
    // Step 2 calls b again; without this guard each nested call would start another without end.
    if (step != 1) return;
    notifier.Unsubscribe(&listeners[2]);
    notifier.Notify(&Progress::OnStep, 2);
  };
  notifier.Notify(&Progress::OnStep, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:1", "a:2", "b:2", "c:1"}));
}

TEST_F(EventNotifierTest, EveryListenerGetsItsOwnHandleOfTheSameRecord) {
  for (int i = 0; i < 3; ++i) notifier.Subscribe(&listeners[i]);
  const Common::Error error(1, 0x40006, u"No memory.");
  const int32_t count_before = error.Record()->count;
  notifier.Notify(&Progress::OnError, 3, error);
  EXPECT_EQ(error.Record()->count, count_before);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(listeners[i].records.size(), 1u);
    EXPECT_EQ(listeners[i].records[0], error.Record());
    // If the count was 1 before, each listener sees 2, not 2, 3, 4: one handle is released before
    // the next call.
    EXPECT_EQ(listeners[i].counts_during_call[0], count_before + 1);
  }
}

TEST_F(EventNotifierTest, AListenersExceptionEndsTheNotification) {
  for (int i = 0; i < 3; ++i) notifier.Subscribe(&listeners[i]);
  listeners[1].on_step = [](int) { throw std::runtime_error("listener failed"); };
  EXPECT_THROW(notifier.Notify(&Progress::OnStep, 5), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:5", "b:5"}));
  calls.clear();
  // Only the callback is dropped; step 6 then shows that the exception left all three subscribed.
  listeners[1].on_step = nullptr;
  notifier.Notify(&Progress::OnStep, 6);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:6", "b:6", "c:6"}));
}

}  // namespace
