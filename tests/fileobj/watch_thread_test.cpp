// The directory-watch thread. Polls are about a second apart, so each test waits for what the
// thread does (with a generous limit that only guards against a hang), never for a time.
#include "fileobj/watch_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::Narrow;
using halvane_test::ScratchDir;

constexpr auto kPatience = std::chrono::seconds(60);

// What a notification saw, shared between the test and the notification (which the directory may
// destroy at any time).
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::vector<std::string> paths;
  std::vector<const void*> directories;
  bool destroyed = false;

  // Waits until `done` holds; false when it does not within the patience limit.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, done);
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class Recorder : public i_dir::notification {
 public:
  // `during_call` runs inside OnChange, after the call was recorded.
  Recorder(std::shared_ptr<Observed> observed, std::function<void()> during_call = nullptr)
      : observed_(std::move(observed)), during_call_(std::move(during_call)) {}
  ~Recorder() override {
    std::lock_guard<std::mutex> lock(observed_->mutex);
    observed_->destroyed = true;
    observed_->changed.notify_all();
  }

  void OnChange(i_dir* changed) override {
    {
      std::lock_guard<std::mutex> lock(observed_->mutex);
      ++observed_->calls;
      observed_->paths.push_back(Narrow(changed->GetPath()));
      observed_->directories.push_back(changed);
    }
    if (during_call_) during_call_();
    std::lock_guard<std::mutex> lock(observed_->mutex);
    observed_->changed.notify_all();
  }

 private:
  std::shared_ptr<Observed> observed_;
  std::function<void()> during_call_;
};

class WatchThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  std::string MakeFolder(const std::string& name) {
    const std::string path = scratch_ / name;
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
    return path;
  }

  // Changes the folder's modification time (a new entry) until `observed` counts `calls` calls. The
  // first poll of a new watch only records the time, so a single change may come too early.
  bool ChangeUntil(const std::string& folder, Observed& observed, int calls) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      const std::string entry = folder + "/e" + std::to_string(next_entry_++);
      EXPECT_EQ(mkdir(entry.c_str(), 0755), 0);
      std::unique_lock<std::mutex> lock(observed.mutex);
      if (observed.changed.wait_for(lock, std::chrono::milliseconds(300),
                                    [&] { return observed.calls >= calls; })) {
        return true;
      }
    }
    return false;
  }

  ScratchDir scratch_;
  int next_entry_ = 0;
};

TEST_F(WatchThreadTest, FiresOncePerChangeUntilRearmed) {
  const std::string folder = MakeFolder("watched");
  auto observed = std::make_shared<Observed>();
  auto watched = std::make_unique<posix_dir>(folder);
  auto* recorder = new Recorder(observed);
  watched->SetNotification(recorder);
  EXPECT_TRUE(watched->good());
  recorder->Release();  // the directory's reference keeps it alive

  ASSERT_TRUE(ChangeUntil(folder, *observed, 1));
  EXPECT_EQ(observed->paths[0], folder + "/");
  EXPECT_NE(observed->directories[0], static_cast<const void*>(static_cast<i_dir*>(watched.get())));

  // A further change is not reported while the notification is disarmed: a second directory,
  // polled by the same thread, fires in the meantime.
  // The new entry's time may equal the one already recorded where the file system's clock is
  // coarse, so the folder's time is then set to one that cannot have been recorded.
  ASSERT_EQ(mkdir((folder + "/unreported").c_str(), 0755), 0);
  const timeval long_ago[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimes(folder.c_str(), long_ago), 0);
  const std::string probe_folder = MakeFolder("probe");
  auto probe_observed = std::make_shared<Observed>();
  posix_dir probe(probe_folder);
  auto* probe_recorder = new Recorder(probe_observed);
  probe.SetNotification(probe_recorder);
  probe_recorder->Release();
  ASSERT_TRUE(ChangeUntil(probe_folder, *probe_observed, 1));
  EXPECT_EQ(observed->Calls(), 1);

  // The change made before Rearm is reported at the first poll after it.
  watched->Rearm();
  ASSERT_TRUE(observed->WaitUntil([&] { return observed->calls == 2; }));
  watched.reset();
  // The watch thread may still be inside the call it just made, holding its own reference to the
  // notification; the notification goes when that call returns.
  EXPECT_TRUE(observed->WaitUntil([&] { return observed->destroyed; }));
}

TEST_F(WatchThreadTest, ReportsARemovedDirectoryAndItsReturn) {
  const std::string folder = MakeFolder("doomed");
  auto observed = std::make_shared<Observed>();
  posix_dir watched(folder);
  auto* recorder = new Recorder(observed);
  watched.SetNotification(recorder);
  recorder->Release();
  ASSERT_TRUE(ChangeUntil(folder, *observed, 1));

  ASSERT_EQ(system(("rm -r " + halvane_test::Quoted(folder)).c_str()), 0);
  watched.Rearm();
  ASSERT_TRUE(observed->WaitUntil([&] { return observed->calls == 2; }));
  EXPECT_EQ(observed->paths[1], folder + "/");

  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  watched.Rearm();
  ASSERT_TRUE(observed->WaitUntil([&] { return observed->calls == 3; }));
}

TEST_F(WatchThreadTest, SurvivesTheDirectoryBeingDestroyedInItsOwnCallback) {
  const std::string folder = MakeFolder("self-destroying");
  auto observed = std::make_shared<Observed>();
  posix_dir* watched = new posix_dir(folder);
  auto* recorder = new Recorder(observed, [&watched] {
    delete watched;
    watched = nullptr;
  });
  watched->SetNotification(recorder);
  recorder->Release();
  ASSERT_TRUE(ChangeUntil(folder, *observed, 1));
  // Once the call is over, the record and with it the last reference to the notification go.
  ASSERT_TRUE(observed->WaitUntil([&] { return observed->destroyed; }));
  EXPECT_EQ(watched, nullptr);
  EXPECT_EQ(observed->Calls(), 1);
}

TEST_F(WatchThreadTest, CallbackMayReplaceAndRearm) {
  const std::string folder = MakeFolder("replaced");
  auto first = std::make_shared<Observed>();
  auto second = std::make_shared<Observed>();
  posix_dir watched(folder);
  Recorder* second_recorder = new Recorder(second);
  auto* first_recorder = new Recorder(first, [&] {
    // Inside the call: a new notification replaces this one (which then goes) and is armed.
    watched.SetNotification(second_recorder);
    second_recorder->Release();
  });
  watched.SetNotification(first_recorder);
  first_recorder->Release();
  ASSERT_TRUE(ChangeUntil(folder, *first, 1));
  ASSERT_TRUE(first->WaitUntil([&] { return first->destroyed; }));
  ASSERT_TRUE(ChangeUntil(folder, *second, 1));
  EXPECT_EQ(first->Calls(), 1);
}

TEST_F(WatchThreadTest, ReplacingOrDroppingReleasesTheNotification) {
  posix_dir watched(MakeFolder("w"));
  auto first = std::make_shared<Observed>();
  auto second = std::make_shared<Observed>();
  auto* first_recorder = new Recorder(first);
  auto* second_recorder = new Recorder(second);
  watched.SetNotification(first_recorder);
  first_recorder->Release();
  watched.SetNotification(second_recorder);
  EXPECT_TRUE(first->destroyed);
  watched.SetNotification(nullptr);
  EXPECT_FALSE(second->destroyed);  // its creator still holds it
  second_recorder->Release();
  EXPECT_TRUE(second->destroyed);

  // Dropping a notification that was never set only clears the error.
  delete watched.OpenKnownDir(146);
  ASSERT_TRUE(watched.failed());
  watched.SetNotification(nullptr);
  EXPECT_TRUE(watched.good());
  watched.Rearm();
  EXPECT_TRUE(watched.good());
}

class StopWatchThreadAtExit : public ::testing::Environment {
 public:
  void TearDown() override { StopWatchThread(); }
};

const ::testing::Environment* const kStopAtExit =
    ::testing::AddGlobalTestEnvironment(new StopWatchThreadAtExit);

}  // namespace
