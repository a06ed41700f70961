/*
 * Checks intrusive reference counting: RefObject's own count, the AutoRef holder that adds and
 * releases references, the Binary buffer object and the virtual table layout. The tests follow a
 * probe whose count is readable and whose destructor bumps an external counter, so that a leak, an
 * early destruction and a double destruction each give a different number. A new object already
 * carries one reference, which the tests hand to a holder with kAttachRef; constructing a holder
 * from a bare pointer adds another.
 */
#include "framework/ref_object.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/auto_ref.h"
#include "framework/error.h"
#include "tests/framework/vtable_slot.h"

namespace {

using Processor::AutoRef;
using Processor::RefObject;

// A reference-counted object that counts its destructions and lets the test read and set its
// count.
class Probe : public RefObject {
 public:
  // A null counter is allowed for tests that do not watch destruction.
  explicit Probe(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Probe() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  int32_t Count() const { return refcount_; }
  void SetCount(int32_t count) { refcount_ = count; }

 private:
  // Not owned; the counter must outlive the probe, because the destructor writes through it.
  int* destroyed_;
};

// Inherits everything, so it serves only to give holders a distinct derived type to convert from.
class DerivedProbe : public Probe {
 public:
  using Probe::Probe;
};

// A class whose RefObject part is its second base, behind a plain polymorphic first base.
class PlainBase {
 public:
  // The virtual destructor gives this base its own virtual table pointer, which pushes the
  // RefObject part of SecondBaseObject away from the object's start.
  virtual ~PlainBase() = default;
  int plain_field = 7;
};

class SecondBaseObject : public PlainBase, public Probe {
 public:
  using Probe::Probe;
};

// A class that reaches RefObject through a virtual base.
class VirtualBaseObject : public virtual Probe {
 public:
  // The most derived class initialises a virtual base, so the counter has to be passed to Probe
  // here. A class derived from this one would have to do the same.
  explicit VirtualBaseObject(int* destroyed) : Probe(destroyed) {}
};

TEST(RefObject, NewObjectHasCountOneAndAttachedHolderDestroysItOnce) {
  int destroyed = 0;
  Probe* const raw = new Probe(&destroyed);
  EXPECT_EQ(raw->Count(), 1);
  {
    // Attaching takes over the reference from new, so the count stays 1. A plain
    // AutoRef<Probe>(raw) would raise it to 2 and the object would outlive the holder.
    AutoRef<Probe> holder(raw, Processor::kAttachRef);
    EXPECT_EQ(raw->Count(), 1);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(RefObject, TryAddRefOnlyWhileAlive) {
  struct Case {
    int32_t count;
    bool added;
    int32_t after;
  };
  // A count of 0 or below means the object is already dying, so TryAddRef must refuse and leave
  // the count as it is; 1 and 5 go up by one.
  const Case cases[] = {{0, false, 0}, {-1, false, -1}, {1, true, 2}, {5, true, 6}};
  int destroyed = 0;
  // The end of the scope destroys this local object, not a Release, so the counter stays 0 through
  // the whole table.
  Probe probe(&destroyed);
  for (const Case& c : cases) {
    probe.SetCount(c.count);
    EXPECT_EQ(probe.TryAddRef(), c.added) << "count " << c.count;
    EXPECT_EQ(probe.Count(), c.after) << "count " << c.count;
  }
  probe.SetCount(1);
  EXPECT_EQ(destroyed, 0);
}

TEST(RefObject, OnlyTheReleaseThatReachesZeroDestroys) {
  int destroyed = 0;
  Probe* const probe = new Probe(&destroyed);
  probe->AddRef();
  probe->Release();
  EXPECT_EQ(destroyed, 0);
  // A release from 0 to -1 destroys nothing; the count is put back before the real last release.
  probe->SetCount(0);
  // Destruction depends on the count becoming exactly 0. A test for 0 or below would destroy the
  // probe here and again later.
  probe->Release();
  EXPECT_EQ(probe->Count(), -1);
  EXPECT_EQ(destroyed, 0);
  probe->SetCount(1);
  probe->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(AutoRef, RawConstructionAddsAndDestructionReleases) {
  int destroyed = 0;
  AutoRef<Probe> owner(new Probe(&destroyed), Processor::kAttachRef);
  {
    AutoRef<Probe> second(owner.Get());
    EXPECT_EQ(owner->Count(), 2);
    AutoRef<Probe> copy(second);
    EXPECT_EQ(owner->Count(), 3);
    AutoRef<Probe> empty;
    EXPECT_EQ(empty.Get(), nullptr);
  }
  EXPECT_EQ(owner->Count(), 1);
  // The inner holders have given back their references, so assigning null drops the last one, from
  // 1 to 0.
  owner = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(AutoRef, SelfAssignmentKeepsTheObjectAlive) {
  int destroyed = 0;
  AutoRef<Probe> holder(new Probe(&destroyed), Processor::kAttachRef);
  AutoRef<Probe>& alias = holder;
  // The count is 1 here: releasing the old pointer before adding to the new one would destroy the
  // very object being assigned.
  holder = alias;
  EXPECT_EQ(destroyed, 0);
  // The same hazard through the raw pointer assignment, which must add and release once each to
  // end at 1.
  holder = holder.Get();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(holder->Count(), 1);
}

TEST(AutoRef, AssignmentAddsToTheNewAndReleasesTheOld) {
  int destroyed_first = 0;
  int destroyed_second = 0;
  AutoRef<Probe> holder(new Probe(&destroyed_first), Processor::kAttachRef);
  AutoRef<Probe> other(new Probe(&destroyed_second), Processor::kAttachRef);
  // The first probe loses its only reference, while the second is now shared by both holders.
  holder = other;
  EXPECT_EQ(destroyed_first, 1);
  EXPECT_EQ(other->Count(), 2);
}

TEST(AutoRef, TakeOverLeavesTheSourceNullAndTheCountUnchanged) {
  int destroyed = 0;
  AutoRef<Probe> source(new Probe(&destroyed), Processor::kAttachRef);
  // Kept so that the object can still be identified and its count read once the source holder is
  // null.
  Probe* const raw = source.Get();
  AutoRef<Probe> taken(std::move(source));
  EXPECT_EQ(source.Get(), nullptr);
  EXPECT_EQ(taken.Get(), raw);
  EXPECT_EQ(raw->Count(), 1);

  // Both probes bump the same counter, so a value of 1 after the move means that only the replaced
  // object went.
  AutoRef<Probe> assigned(new Probe(&destroyed), Processor::kAttachRef);
  assigned = std::move(taken);
  EXPECT_EQ(destroyed, 1);  // the object `assigned` held before
  EXPECT_EQ(taken.Get(), nullptr);
  EXPECT_EQ(assigned.Get(), raw);
  EXPECT_EQ(raw->Count(), 1);
}

TEST(AutoRef, ConvertsFromHoldersOfDerivedClasses) {
  int destroyed = 0;
  AutoRef<DerivedProbe> derived(new DerivedProbe(&destroyed), Processor::kAttachRef);
  AutoRef<Probe> base(derived);
  EXPECT_EQ(derived->Count(), 2);
  // The copy into base added a reference, but this move only transfers one, so the count stays at
  // 2. The two null assignments below then release both.
  AutoRef<Probe> moved(std::move(derived));
  EXPECT_EQ(moved->Count(), 2);
  EXPECT_EQ(derived.Get(), nullptr);
  base = nullptr;
  moved = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(AutoRef, ReachesRefObjectAsSecondOrVirtualBase) {
  int destroyed = 0;
  {
    SecondBaseObject* const raw = new SecondBaseObject(&destroyed);
    // Makes sure the two addresses really differ; otherwise the test would pass without the holder
    // ever adjusting the pointer.
    ASSERT_NE(static_cast<void*>(raw), static_cast<void*>(static_cast<RefObject*>(raw)));
    AutoRef<SecondBaseObject> holder(raw, Processor::kAttachRef);
    AutoRef<SecondBaseObject> copy(holder);
    EXPECT_EQ(raw->Count(), 2);
    EXPECT_EQ(copy->plain_field, 7);
  }
  EXPECT_EQ(destroyed, 1);
  {
    AutoRef<VirtualBaseObject> holder(new VirtualBaseObject(&destroyed), Processor::kAttachRef);
    AutoRef<VirtualBaseObject> copy(holder);
    EXPECT_EQ(holder->Count(), 2);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(AutoRef, DereferencingNullThrowsTheNullReferenceError) {
  AutoRef<Probe> empty;
  const auto expect_null_reference = [](const Common::Error& error) {
    EXPECT_EQ(error.Code(), ErrNullReference);
    EXPECT_EQ(error.GetTag(), 0xa05c4c827fd2d90bULL);
    std::u16string message;
    error.GetMessage(message);
    EXPECT_EQ(message, u"Attempt to use null reference.");
  };
  try {
    // The holder's operator throws before Count is reached. Getting to the next line means that
    // nothing was thrown, which the test must report itself.
    empty->Count();
    ADD_FAILURE() << "operator-> returned";
  } catch (const Common::Error& error) {
    expect_null_reference(error);
  }
  try {
    (*empty).Count();
    ADD_FAILURE() << "operator* returned";
  } catch (const Common::Error& error) {
    expect_null_reference(error);
  }
  EXPECT_THROW(Processor::ThrowNullReference(), Processor::Error);
}

TEST(AutoRef, HoldersCompareAndOrderByAddress) {
  AutoRef<Probe> first(new Probe(), Processor::kAttachRef);
  AutoRef<Probe> second(new Probe(), Processor::kAttachRef);
  AutoRef<Probe> same(first);
  EXPECT_TRUE(same == first);
  EXPECT_FALSE(first == second);
  // std::less gives a total order even for pointers to unrelated objects, which the built-in
  // comparison does not promise.
  const bool first_lower = std::less<Probe*>()(first.Get(), second.Get());
  EXPECT_EQ(first < second, first_lower);

  // Pairs of holder and text order by the pointer first, then by the text.
  std::set<std::pair<AutoRef<Probe>, std::string>> keys;
  keys.emplace(second, "a");
  keys.emplace(first, "b");
  keys.emplace(first, "a");
  keys.emplace(same, "a");
  // Four insertions leave three keys, because same and first hold one pointer and so their "a"
  // pairs are equal.
  ASSERT_EQ(keys.size(), 3u);
  Probe* const lower = first_lower ? first.Get() : second.Get();
  Probe* const upper = first_lower ? second.Get() : first.Get();
  std::vector<std::pair<Probe*, std::string>> expected{{lower, "a"}, {upper, "a"}};
  // The two "a" entries are in place already, and first's "b" goes right after first's "a": index
  // 1 if first has the lower address, otherwise index 2, the end.
  expected.insert(expected.begin() + (first_lower ? 1 : 2), {first.Get(), "b"});
  std::vector<std::pair<Probe*, std::string>> seen;
  for (const auto& key : keys) seen.emplace_back(key.first.Get(), key.second);
  EXPECT_EQ(seen, expected);
  // The rejected duplicate key must not keep a reference, or the count would be 5.
  EXPECT_EQ(first->Count(), 4);  // first, same, two keys
}

TEST(Binary, SizeZeroHasNoBuffer) {
  AutoRef<Processor::Binary> empty(new Processor::Binary(0), Processor::kAttachRef);
  EXPECT_EQ(empty->GetSize(), 0u);
  EXPECT_EQ(empty->GetData(), nullptr);

  AutoRef<Processor::Binary> bytes(new Processor::Binary(16), Processor::kAttachRef);
  EXPECT_EQ(bytes->GetSize(), 16u);
  ASSERT_NE(bytes->GetData(), nullptr);
  bytes->GetData()[15] = 0xAB;  // the whole buffer is writable
  EXPECT_EQ(bytes->GetData()[15], 0xAB);
}

// The host sees RefObject and Interface through their virtual tables: destructor, deleting
// destructor, Destroy, then QueryInterface and GetMetaClass.
TEST(RefObjectLayout, VirtualOperationsKeepTheirSlots) {
  using halvane_test::VirtualSlot;
  EXPECT_EQ(VirtualSlot(&RefObject::Destroy), 2u);
  EXPECT_EQ(VirtualSlot(&Processor::Interface::Destroy), 2u);
  EXPECT_EQ(VirtualSlot(&Processor::Interface::QueryInterface), 3u);
  EXPECT_EQ(VirtualSlot(&Processor::Interface::GetMetaClass), 4u);

  // Slot 0 destroys without freeing, slot 1 destroys and frees.
  using Destructor = void (*)(RefObject*);
  int destroyed = 0;
  alignas(Probe) unsigned char storage[sizeof(Probe)];
  Probe* const in_place = ::new (storage) Probe(&destroyed);
  // In the Itanium C++ ABI a member function takes the object as an ordinary first argument, so a
  // table entry can be called through a plain function pointer. Only slot 0 fits here, as the
  // storage is on the stack and must not be freed.
  reinterpret_cast<Destructor>(halvane_test::VirtualTableEntry(in_place, 0))(in_place);
  EXPECT_EQ(destroyed, 1);

  Probe* const on_heap = new Probe(&destroyed);
  reinterpret_cast<Destructor>(halvane_test::VirtualTableEntry(on_heap, 1))(on_heap);
  EXPECT_EQ(destroyed, 2);  // and the sanitizer sees the block freed

  Probe* const destroyed_by_slot = new Probe(&destroyed);
  reinterpret_cast<Destructor>(halvane_test::VirtualTableEntry(destroyed_by_slot, 2))(
      destroyed_by_slot);
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
