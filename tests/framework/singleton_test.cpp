#include "framework/singleton.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "framework/auto_ref.h"
#include "tests/fileobj/child_process.h"

// Tearing the registry down is process-wide and one-shot: singleton_teardown_test covers it in a
// program of its own. The singletons made here live until the registry's exit handler runs.

namespace {

using Processor::AutoRef;

std::atomic<int> constructed{0};
std::atomic<int> destroyed{0};

class Service : public Processor::RefObject {
 public:
  Service() { ++constructed; }
  ~Service() override { ++destroyed; }
  int32_t Count() const { return refcount_; }
};

using ServiceSingleton = Processor::Singleton<Service, true>;

TEST(Singleton, EveryRequestSharesOneInstanceThatTheRegistryKeeps) {
  Service* first_address;
  {
    AutoRef<Service> first = ServiceSingleton::Instance();
    AutoRef<Service> second = ServiceSingleton::Instance();
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(first.Get(), second.Get());
    first_address = first.Get();
  }
  EXPECT_EQ(destroyed.load(), 0);
  AutoRef<Service> again = ServiceSingleton::Instance();
  EXPECT_EQ(again.Get(), first_address);
  EXPECT_EQ(constructed.load(), 1);
  EXPECT_GT(again->Count(), 1);  // the holder's reference and the registry's
}

class RacedService : public Processor::RefObject {};

TEST(Singleton, ConcurrentFirstRequestsCreateOneInstance) {
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::vector<RacedService*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      seen[i] = Processor::Singleton<RacedService, true>::Instance().Get();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (RacedService* instance : seen) EXPECT_EQ(instance, seen[0]);
}

// Writes one byte to `exit_pipe` when destroyed.
int exit_pipe = -1;
class ExitWitness : public Processor::RefObject {
 public:
  ~ExitWitness() override {
    const char witness = 'x';
    if (write(exit_pipe, &witness, 1) != 1) std::abort();
  }
};

TEST(Singleton, RegistryExitHandlerDestroysWhatIsLeft) {
  // The child's exit runs the exit handlers, the registry's among them.
  const halvane_test::ChildResult child = halvane_test::RunChildThroughExit([](int fd) {
    exit_pipe = fd;
    Processor::Singleton<ExitWitness, true>::Instance();
  });
  EXPECT_EQ(child.output, "x");
  EXPECT_TRUE(child.exited_cleanly()) << child.status;
}

}  // namespace
