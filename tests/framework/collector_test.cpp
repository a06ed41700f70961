/*
 * Exercises the collector entry points and the MemberRef smart link with a reference-counted probe
 * and a callback that counts events. The collector tests create handle cells and member records by
 * hand, release or rebind the target, and then see whether a resolve still reaches the callback.
 * The MemberRef tests watch the probe's reference count and destructor instead. The attach state
 * behind GCContext is shared by the whole process, so the test that detaches also allocates again,
 * which leaves the collector attached.
 */
#include "framework/collector.h"

#include <gtest/gtest.h>

#include "framework/auto_ref.h"
#include "framework/member_ref.h"
#include "framework/ref_object.h"

namespace {

using Processor::AutoRef;
using Processor::GetObjectHandle;
using Processor::MemberRef;
using Processor::RefObject;

// Makes the inherited reference count readable and reports destruction through an external
// counter, which outlives the object and can therefore be checked after the last release.
class Probe : public RefObject {
 public:
  explicit Probe(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Probe() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  int32_t Count() const { return refcount_; }

 private:
  int* destroyed_;
};

// A member context that counts what the collector sends it.
struct CountingLink {
  // GCResetMember raises this count by sending kGCMemberSet; GCResolveMember raises the other one
  // with kGCMemberResolve.
  int sets = 0;
  int resolves = 0;
  static int Callback(void* member_context, int32_t code, void* /*argument*/) {
    auto* const link = static_cast<CountingLink*>(member_context);
    if (code == kGCMemberSet) ++link->sets;
    if (code == kGCMemberResolve) ++link->resolves;
    return 0;
  }
};

TEST(Collector, LibraryDefinitionsOfTheHostOnlyFunctions) {
  EXPECT_EQ(GCAttach(), 1);
  EXPECT_EQ(GCAddLink(1, 2, 3), 0);
  EXPECT_EQ(GCCreateEvent(), 0);
  GCDetach();
  GCCleanup();
  GCTrace();
  GCReleaseLink(nullptr);
  GCShowBlocks();

  void* const debug_block = GCRefObjectAllocDebug(24, "file.cpp", 12);
  ASSERT_NE(debug_block, nullptr);
  GCRefObjectFreeDebug(debug_block);
  void* const member_block = GCMemberRefAlloc(8);
  ASSERT_NE(member_block, nullptr);
  GCMemberRefFree(member_block);
}

TEST(Collector, ReleaseObjectAnswersYesAndFreesTheCellOnlyWhenAsked) {
  EXPECT_EQ(GCReleaseObject(nullptr, kGCKeepCell), 1);
  EXPECT_EQ(GCReleaseObject(nullptr, kGCFreeCell), 1);
  // A cell can be made without an object. The test then owns it and must end with kGCFreeCell,
  // since kGCKeepCell leaves it allocated.
  GCHandleCell* const cell = GCAddObject(Processor::GCContext(), nullptr);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(GCReleaseObject(cell, kGCKeepCell), 1);
  // Still allocated: the sanitizer would report this use, or the leak without the next call.
  EXPECT_EQ(GCReleaseObject(cell, kGCFreeCell), 1);
}

TEST(Collector, AllocationAttachesTheCollectorOnFirstUse) {
  AutoRef<Probe> first(new Probe(), Processor::kAttachRef);
  EXPECT_EQ(Processor::GCContext(), 1);
  // Detaching sets the context back to 0, and the next allocation attaches again, so the context
  // returns to 1.
  Processor::GCDetachOnce();
  EXPECT_EQ(Processor::GCContext(), 0);
  Processor::GCDetachOnce();  // detached already: nothing
  AutoRef<Probe> second(new Probe(), Processor::kAttachRef);
  EXPECT_EQ(Processor::GCContext(), 1);
}

TEST(Collector, ObjectHandleIsMadeOnceAndFreedWithTheObject) {
  EXPECT_EQ(GetObjectHandle(nullptr), nullptr);
  AutoRef<Probe> probe(new Probe(), Processor::kAttachRef);
  GCHandleCell* const cell = GetObjectHandle(probe.Get());
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(GetObjectHandle(probe.Get()), cell);
  // The object's destructor frees the cell; the sanitizer reports it otherwise.
}

// Only tracked links (kind 7) notice that their target was released; a link of the library's kind
// always reaches its callback.
TEST(Collector, OnlyTrackedLinksResolveToNothingOnceTheTargetIsReleased) {
  struct Case {
    int32_t kind;
    int resolves_after_release;
  };
  // The number is the total of callbacks after two resolves, one before and one after the release:
  // a plain link goes from 1 to 2, a tracked one stays at 1.
  for (const Case& c : {Case{kGCMemberKindLink, 2}, Case{kGCMemberKindTracked, 1}}) {
    int destroyed = 0;
    // Held by a raw pointer because the test itself drops the only reference; the handle cell and
    // the record add none, so a single Release destroys the probe.
    Probe* const target = new Probe(&destroyed);
    CountingLink link;
    GCMemberRecord* const record =
        GCAddMember(Processor::GCContext(), nullptr, GetObjectHandle(target), c.kind, &link,
                    &CountingLink::Callback);
    GCResolveMember(record, nullptr);
    EXPECT_EQ(link.resolves, 1) << "kind " << c.kind;
    target->Release();
    ASSERT_EQ(destroyed, 1);
    GCResolveMember(record, nullptr);
    EXPECT_EQ(link.resolves, c.resolves_after_release) << "kind " << c.kind;
    GCReleaseMember(record);
  }
  // All three member functions accept a null record and do nothing.
  GCResolveMember(nullptr, nullptr);
  GCResetMember(nullptr, nullptr, nullptr);
  GCReleaseMember(nullptr);
}

TEST(Collector, ResetRebindsATrackedLinkToItsNewTarget) {
  Probe* const released = new Probe();
  AutoRef<Probe> alive(new Probe(), Processor::kAttachRef);
  CountingLink link;
  GCMemberRecord* const record =
      GCAddMember(Processor::GCContext(), nullptr, GetObjectHandle(released), kGCMemberKindTracked,
                  &link, &CountingLink::Callback);
  released->Release();
  GCResolveMember(record, nullptr);
  EXPECT_EQ(link.resolves, 0);

  // Rebinding sends the callback one set event, and the record follows the live target from here
  // on, so the next resolve gets through.
  GCResetMember(record, GetObjectHandle(alive.Get()), nullptr);
  EXPECT_EQ(link.sets, 1);
  GCResolveMember(record, nullptr);
  EXPECT_EQ(link.resolves, 1);
  GCReleaseMember(record);
}

TEST(MemberRef, HoldsOneReferenceToItsTarget) {
  int destroyed = 0;
  AutoRef<Probe> first(new Probe(&destroyed), Processor::kAttachRef);
  AutoRef<Probe> second(new Probe(&destroyed), Processor::kAttachRef);
  {
    MemberRef<Probe> link(first.Get());
    EXPECT_EQ(first->Count(), 2);
    EXPECT_EQ(link.Peek(), first.Get());
    {
      const AutoRef<Probe> resolved = link.Resolve();
      EXPECT_EQ(resolved.Get(), first.Get());
      EXPECT_EQ(first->Count(), 3);
    }

    link.Set(second.Get());
    EXPECT_EQ(first->Count(), 1);
    EXPECT_EQ(second->Count(), 2);
    // Setting the target it already holds must leave the count at 2, neither leaking a reference
    // nor dropping one.
    link.Set(second.Get());
    EXPECT_EQ(second->Count(), 2);

    link.Clear();
    EXPECT_EQ(second->Count(), 1);
    EXPECT_EQ(link.Peek(), nullptr);
    EXPECT_EQ(link.Resolve().Get(), nullptr);

    // Leaves the link bound at the end of the scope, so the count of 1 below shows that its
    // destructor gives the reference back.
    link.Set(first.Get());
  }
  EXPECT_EQ(first->Count(), 1);
  first = nullptr;
  second = nullptr;
  EXPECT_EQ(destroyed, 2);
}

TEST(MemberRef, KeepsItsTargetAliveAfterOtherHoldersGo) {
  int destroyed = 0;
  auto* const link = new MemberRef<Probe>(new Probe(&destroyed));
  link->Peek()->Release();  // the creator's reference; the link's own remains
  EXPECT_EQ(destroyed, 0);
  // The link's reference plus the one held by the temporary that Resolve returns make 2.
  EXPECT_EQ(link->Resolve()->Count(), 2);
  delete link;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
