// Error records when memory is lacking. This program replaces the array allocator, from which the
// records take their memory, so that its nothrow form can be made to fail on demand.
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "framework/error.h"
#include "framework/error_record.h"
#include "tests/framework/error_blob_writer.h"

namespace {

// Nothrow array allocations that still succeed; -1 for no limit. Tests run on one thread.
long g_allowed = -1;

// The count stays at 0 once it is used up, so later requests keep failing until the guard ends.
// With a limit of 2, two calls return true and the third returns false.
bool TakeAllocation() {
  if (g_allowed < 0) return true;
  if (g_allowed == 0) return false;
  --g_allowed;
  return true;
}

class FailArrayAllocationsAfter {
 public:
  explicit FailArrayAllocationsAfter(long allowed) { g_allowed = allowed; }
  // Restores "no limit" rather than the earlier value, so two of these guards must not be nested.
  ~FailArrayAllocationsAfter() { g_allowed = -1; }
};

}  // namespace

// The throwing form ignores the limit, so ordinary array allocations keep working while a guard is
// active. malloc(0) may return null, so a size of 0 asks for one byte.
void* operator new[](size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return TakeAllocation() ? std::malloc(size == 0 ? 1 : size) : nullptr;
}
// Both new forms take their memory from malloc, so each delete form has to hand it to free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Common::Error;

std::u16string MessageOf(const Error& error) {
  std::u16string out;
  error.GetMessage(out);
  return out;
}

TEST(ErrorAllocTest, ConstructorsYieldTheOutOfMemoryRecord) {
  FailArrayAllocationsAfter none(0);
  const Error made[] = {Error(7, 0x40001, u"text"), Error(7, 0x40001, "text"), Error(7, 0x40001),
                        Error(7, 1, u"text", u"token")};
  for (const Error& e : made) {
    EXPECT_EQ(e.Record(), Common::OutOfMemoryRecord());
    EXPECT_EQ(e.Code(), 0xFFF2u);
    EXPECT_EQ(e.GetTag(), 0u);
    EXPECT_EQ(MessageOf(e), u"");
    EXPECT_EQ(e.GetWideField("token"), nullptr);
  }
}

TEST(ErrorAllocTest, SharedRecordKeepsItsCauseWhenTheCloneFails) {
  Error a(1, 0x20, u"top");
  // The second handle makes the record shared, so SetCause needs a clone, and with it an
  // allocation.
  const Error b = a;
  const Error cause(1, 0x30);
  {
    FailArrayAllocationsAfter none(0);
    a.SetCause(cause);
  }
  EXPECT_EQ(a.Record(), b.Record());
  EXPECT_EQ(a.GetCause().Code(), 0u);
  EXPECT_EQ(cause.Record()->count, 1);  // the reference taken for the dropped cause is back
}

TEST(ErrorAllocTest, ErrnoCauseBecomesOutOfMemory) {
  // Made before the limit starts, so the allocation that fails is the one for the errno record.
  Error e(1, 0x40001, u"read");
  {
    FailArrayAllocationsAfter none(0);
    e.SetErrnoCause(5);
  }
  EXPECT_EQ(e.GetCause().Code(), 0xFFF2u);
}

TEST(ErrorAllocTest, DeserializingKeepsTheRecordsThatCouldBeMade) {
  const std::vector<unsigned char> blob = halvane_test::ErrorBlobWriter()
                                              .Record(1, 0, "a")
                                              .Ansi("f", "v")
                                              .Record(2, 0, "b")
                                              .Record(3, 0, "c")
                                              .Finish();
  // Each record costs one counted allocation: with 2 allowed, the chain holds the first two
  // records and ends there.
  for (long allowed = 0; allowed <= 3; ++allowed) {
    SCOPED_TRACE(allowed);
    FailArrayAllocationsAfter limit(allowed);
    const Error e = Common::DeserializeError(blob.data(), blob.size());
    long depth = 0;
    for (const Common::ErrorRecord* r = e.Record(); r != nullptr; r = r->cause) ++depth;
    EXPECT_EQ(depth, allowed);
  }
}

}  // namespace
