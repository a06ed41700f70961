// A host of libhalvane.so with a collector of its own: it defines GCAttach, GCRefObjectAlloc and
// GCRefObjectFree, and checks that the library calls these for everything it allocates, since the
// library reaches the collector only through the dynamic symbol table. It sees the library only as
// a host does: through the exported classes and functions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/auto_ref.h"
#include "framework/collector.h"
#include "framework/error.h"
#include "framework/ref_object.h"

namespace {

std::atomic<int> attach_calls{0};
std::atomic<int> alloc_calls{0};
std::atomic<int> free_calls{0};

std::mutex blocks_mutex;
std::set<void*>& LiveBlocks() {
  static std::set<void*>* const blocks = new std::set<void*>();
  return *blocks;
}

bool IsLive(const void* block) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  return LiveBlocks().count(const_cast<void*>(block)) != 0;
}

}  // namespace

extern "C" {

intptr_t GCAttach(void) {
  ++attach_calls;
  // Widens the window in which other threads that allocate first could attach as well.
  for (int i = 0; i < 2000; ++i) sched_yield();
  return 0x5eed;
}

void* GCRefObjectAlloc(size_t size) {
  ++alloc_calls;
  void* const block = std::malloc(size);
  std::lock_guard<std::mutex> lock(blocks_mutex);
  LiveBlocks().insert(block);
  return block;
}

void GCRefObjectFree(void* block) {
  ++free_calls;
  {
    std::lock_guard<std::mutex> lock(blocks_mutex);
    LiveBlocks().erase(block);
  }
  std::free(block);
}

}  // extern "C"

namespace {

using Processor::AutoRef;

// A host class over the library's RefObject: its operator new and delete are the library's.
class HostObject : public Processor::RefObject {};

// First in this program, so that these threads make the first allocations of the process.
TEST(CollectorHost, ThreadsThatAllocateFirstAttachOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      AutoRef<HostObject> object(new HostObject(), Processor::kAttachRef);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(attach_calls.load(), 1);
  EXPECT_EQ(alloc_calls.load(), kThreads);
  EXPECT_EQ(free_calls.load(), kThreads);
}

TEST(CollectorHost, LibraryObjectsGetTheirMemoryFromTheHost) {
  const int allocs_before = alloc_calls.load();
  const int frees_before = free_calls.load();
  {
    AutoRef<Processor::Binary> binary(new Processor::Binary(32), Processor::kAttachRef);
    AutoRef<Processor::Interface> interface(new Processor::Interface(), Processor::kAttachRef);
    AutoRef<HostObject> host(new HostObject(), Processor::kAttachRef);
    EXPECT_TRUE(IsLive(binary.Get()));
    EXPECT_TRUE(IsLive(interface.Get()));
    EXPECT_TRUE(IsLive(host.Get()));
    EXPECT_EQ(alloc_calls.load() - allocs_before, 3);
    EXPECT_EQ(free_calls.load() - frees_before, 0);
    EXPECT_EQ(interface->GetMetaClass()->GetInterfaceId(), 0u);

    // The library's Destroy, reached through the last release, frees through the host.
    Processor::Binary* const raw = binary.Get();
    binary = nullptr;
    EXPECT_FALSE(IsLive(raw));
  }
  EXPECT_EQ(free_calls.load() - frees_before, 3);
  EXPECT_EQ(attach_calls.load(), 1);
}

TEST(CollectorHost, NullReferenceErrorReachesTheHostAsCommonError) {
  AutoRef<Processor::Binary> empty;
  try {
    empty->GetSize();
    ADD_FAILURE() << "operator-> returned";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x10001u);
    std::u16string message;
    error.GetMessage(message);
    EXPECT_EQ(message, u"Attempt to use null reference.");
  }
}

// Counts what the library's own GCResolveMember sends back.
int resolves_seen = 0;
int CountResolves(void*, int32_t code, void*) {
  if (code == kGCMemberResolve) ++resolves_seen;
  return 0;
}

TEST(CollectorHost, LibraryKeepsItsOwnDefinitionsOfEveryFunction) {
  Dl_info library{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&Processor::ThrowNullReference), &library), 0);
  void* const handle = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << library.dli_fname;

  const char* const names[] = {
      "GCAttach",         "GCDetach",         "GCCleanup",
      "GCTrace",          "GCRefObjectAlloc", "GCRefObjectAllocDebug",
      "GCMemberRefAlloc", "GCRefObjectFree",  "GCRefObjectFreeDebug",
      "GCMemberRefFree",  "GCAddObject",      "GCAddObjectDebug",
      "GCReleaseObject",  "GCReuseObject",    "GCAddMember",
      "GCResetMember",    "GCResolveMember",  "GCReleaseMember",
      "GCAddLink",        "GCCreateEvent",    "GCReleaseLink",
      "GCResetLink",      "GCReleaseEvent",   "GCConstructorHook",
      "GCDestructorHook", "GCCaptureHook",    "GCReleaseHook",
      "GCShowBlocks",
  };
  for (const char* name : names) {
    void* const own = dlsym(handle, name);
    ASSERT_NE(own, nullptr) << name;
    Dl_info info{};
    void* symbol_entry = nullptr;
    ASSERT_NE(dladdr1(own, &info, &symbol_entry, RTLD_DL_SYMENT), 0) << name;
    const auto* const symbol = static_cast<const ElfW(Sym)*>(symbol_entry);
    EXPECT_STREQ(info.dli_fname, library.dli_fname) << name;
    ASSERT_NE(symbol, nullptr) << name;
    EXPECT_EQ(ELF32_ST_TYPE(symbol->st_info), STT_FUNC) << name;
    EXPECT_EQ(ELF32_ST_BIND(symbol->st_info), STB_GLOBAL) << name;
  }

  // The library's own GCAttach, which the host's replaces for the library's calls.
  auto* const own_attach = reinterpret_cast<intptr_t (*)()>(dlsym(handle, "GCAttach"));
  EXPECT_NE(reinterpret_cast<void*>(own_attach), reinterpret_cast<void*>(&GCAttach));
  const int attaches_before = attach_calls.load();
  EXPECT_EQ(own_attach(), 1);
  EXPECT_EQ(attach_calls.load(), attaches_before);

  // Functions the host does not define are the library's: its member records call back.
  GCMemberRecord* const record =
      GCAddMember(0x5eed, nullptr, nullptr, kGCMemberKindLink, nullptr, &CountResolves);
  GCResolveMember(record, nullptr);
  GCReleaseMember(record);
  EXPECT_EQ(resolves_seen, 1);
  dlclose(handle);
}

}  // namespace
