/*
 * Checks how an object is reached through its different interfaces at run time. An InterfaceRef
 * pairs an object address with the meta class of one interface, and QueryInterface, Cast and
 * InterfaceCast lead from one interface to another by numeric id. The small classes below answer
 * their own id through their meta class and pass other ids to their base, so a query climbs until
 * Interface answers nothing. A successful answer carries a reference, so the tests give it back,
 * by hand or through an AutoRef, and use Count() to find one lost or left over. Meta classes
 * outlive the single test and sit in one list for the process.
 */
#include "framework/meta_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/auto_ref.h"
#include "tests/framework/vtable_slot.h"

namespace {

using Processor::AutoRef;
using Processor::Interface;
using Processor::InterfaceMetaClass;
using Processor::InterfaceRef;
using Processor::MetaClass;

// Small interfaces of the shapes the library's own take: a chain of single bases (Square ->
// Polygon -> Shape), and a pair over a virtual Interface base (Tool, PowerTool).

class Shape : public Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Shape, 0x5ea90001>;
  // Cast adds the reference that the caller receives. It takes the address as void*, so the
  // pointer is first converted to exactly the interface whose meta class is asked; another part's
  // address would be misread later.
  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<Shape>()) {
      return InterfaceMetaClass<Shape>::Instance()->Cast(id, static_cast<Shape*>(this));
    }
    return Interface::QueryInterface(id);
  }
  // Overridden at each level, so a call through any base pointer reports the most derived
  // interface.
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Shape>::Instance(); }
};

// The third argument of InterfaceType names the base interface. EnumBases follows these
// declarations, so they have to agree with the C++ bases.
class Polygon : public Shape {
 public:
  using InterfaceInfo = Processor::InterfaceType<Polygon, 0x5ea90002, Shape>;
  // A query for 0x5ea90001 on a Polygon or a Square falls through to Shape, which answers with its
  // own meta class and the address of its own part.
  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<Polygon>()) {
      return InterfaceMetaClass<Polygon>::Instance()->Cast(id, static_cast<Polygon*>(this));
    }
    return Shape::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Polygon>::Instance(); }
};

class Square : public Polygon {
 public:
  using InterfaceInfo = Processor::InterfaceType<Square, 0x5ea90003, Polygon>;
  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<Square>()) {
      return InterfaceMetaClass<Square>::Instance()->Cast(id, static_cast<Square*>(this));
    }
    return Polygon::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Square>::Instance(); }
  // Makes the inherited counter readable, so that a test can check each reference taken and given
  // back.
  int32_t Count() const { return refcount_; }
};

// With a virtual base, C++ allows no static_cast from Interface* back to Tool*. The way down has
// to go through the virtual QueryInterface, where the object itself knows its address.
class Tool : public virtual Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Tool, 0x5ea90011>;
  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<Tool>()) {
      return InterfaceMetaClass<Tool>::Instance()->Cast(id, static_cast<Tool*>(this));
    }
    return Interface::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Tool>::Instance(); }
  // A field, so that the Interface part sits at another address than the Tool part.
  int tool_field = 0;
};

class PowerTool : public Tool {
 public:
  using InterfaceInfo = Processor::InterfaceType<PowerTool, 0x5ea90012, Tool>;
  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<PowerTool>()) {
      return InterfaceMetaClass<PowerTool>::Instance()->Cast(id, static_cast<PowerTool*>(this));
    }
    return Tool::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<PowerTool>::Instance(); }
  int32_t Count() const { return refcount_; }
};

// Implemented by nothing.
class Unrelated : public Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Unrelated, 0x5ea900ff>;
};

// Records what EnumBases presents; accepts the base whose id is `accept` (0: none).
class RecordingVisitor : public Processor::InterfaceVisitor {
 public:
  // Zero can stand for "none" because it is the id of Interface itself, which EnumBases does not
  // present in these tests.
  explicit RecordingVisitor(uint32_t accept = 0) : accept_(accept) {}
  bool Visit(const InterfaceRef* base) override {
    // Only the two raw pointers are kept. Copying the InterfaceRef would add a reference that
    // nobody gives back.
    seen.push_back({base->GetObject(), base->GetMetaClass()});
    // Returning true ends the enumeration, and EnumBases then returns true as well.
    return accept_ != 0 && base->GetMetaClass()->GetInterfaceId() == accept_;
  }
  struct Seen {
    void* object;
    MetaClass* meta_class;
  };
  std::vector<Seen> seen;

 private:
  uint32_t accept_;
};

template <typename T>
MetaClass* MetaOf() {
  return InterfaceMetaClass<T>::Instance();
}

// Asked for by one test only, so that its meta class does not exist before that test.
class FreshInterface : public Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<FreshInterface, 0x5ea90100>;
};

TEST(MetaClass, InstanceIsCreatedOnceAcrossThreads) {
  std::atomic<int> ready{0};
  MetaClass* seen[2] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Each thread reports in and spins until both have, so that their first calls of Instance()
    // come as close together as possible. The index is captured by value because the loop changes
    // it while the thread runs.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      seen[i] = InterfaceMetaClass<FreshInterface>::Instance();
    });
  }
  // Joining orders the threads' writes to seen before the reads below.
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->GetInterfaceId(), 0x5ea90100u);
  EXPECT_EQ(InterfaceMetaClass<FreshInterface>::Instance(), seen[0]);

  // Equal pointers alone would not show an instance entered in the list twice, so the list is
  // walked and the entry counted.
  int listed = 0;
  for (const MetaClass* m = Processor::MetaClassListHead(); m != nullptr; m = m->GetNext()) {
    if (m == seen[0]) ++listed;
  }
  EXPECT_EQ(listed, 1);
}

TEST(MetaClass, QueryInterfaceAnswersItsOwnIdAndAsksTheObjectForOthers) {
  AutoRef<Square> square(new Square(), Processor::kAttachRef);
  MetaClass* const polygon_class = MetaOf<Polygon>();
  // Meta class operations take void*, so the Square is converted to Polygon* here, before its type
  // is lost.
  Polygon* const as_polygon = square.Get();

  const InterfaceRef own = polygon_class->QueryInterface(0x5ea90002, as_polygon);
  EXPECT_EQ(own.GetObject(), static_cast<void*>(as_polygon));
  EXPECT_EQ(own.GetMetaClass(), polygon_class);
  EXPECT_EQ(square->Count(), 2);
  // The answer's reference is returned through the meta class of the pair, which fits the pair's
  // address. Without this the later counts would be one too high.
  own.GetMetaClass()->Release(own.GetObject());

  // This id is not Polygon's, so the object is asked: its query climbs from Square through Polygon
  // to Shape, and the pair comes back with Shape's meta class.
  const InterfaceRef base = polygon_class->QueryInterface(0x5ea90001, as_polygon);
  EXPECT_EQ(base.GetObject(), static_cast<void*>(static_cast<Shape*>(square.Get())));
  EXPECT_EQ(base.GetMetaClass(), MetaOf<Shape>());
  EXPECT_EQ(square->Count(), 2);
  base.GetMetaClass()->Release(base.GetObject());

  const InterfaceRef none = polygon_class->QueryInterface(0x5ea900ff, as_polygon);
  EXPECT_FALSE(none);
  // A null object gives an empty answer even for the meta class's own id.
  EXPECT_FALSE(polygon_class->QueryInterface(0x5ea90002, nullptr));
  EXPECT_EQ(square->Count(), 1);
}

TEST(MetaClass, CastAcceptsOnlyItsOwnId) {
  AutoRef<Square> square(new Square(), Processor::kAttachRef);
  MetaClass* const shape_class = MetaOf<Shape>();
  Shape* const as_shape = square.Get();

  // The object is a Polygon too, but Cast compares the id with its own only and does not ask the
  // object. The refusal leaves both halves of the pair null and the count at 1.
  const InterfaceRef foreign = shape_class->Cast(0x5ea90002, as_shape);
  EXPECT_FALSE(foreign);
  EXPECT_EQ(foreign.GetMetaClass(), nullptr);
  EXPECT_EQ(square->Count(), 1);

  const InterfaceRef own = shape_class->Cast(0x5ea90001, as_shape);
  EXPECT_EQ(own.GetObject(), static_cast<void*>(as_shape));
  EXPECT_EQ(own.GetMetaClass(), shape_class);
  EXPECT_EQ(square->Count(), 2);
  shape_class->Release(own.GetObject());

  // With the right id a null object keeps the meta class in the pair. The pair still tests false,
  // so its truth value depends on the object and not on the meta class.
  const InterfaceRef null_object = shape_class->Cast(0x5ea90001, nullptr);
  EXPECT_FALSE(null_object);
  EXPECT_EQ(null_object.GetMetaClass(), shape_class);
}

TEST(InterfaceCast, ToABaseYieldsTheSameObjectWithOneReference) {
  AutoRef<Square> square(new Square(), Processor::kAttachRef);
  Shape* const shape = Processor::InterfaceCast<Shape>(square.Get());
  EXPECT_EQ(shape, static_cast<Shape*>(square.Get()));
  EXPECT_EQ(square->Count(), 2);
  // InterfaceCast returns a plain pointer that owns a reference, so it is released by hand.
  shape->Release();

  // The AutoRef takes over the reference made by the cast and adds none, so the count is 2 and not
  // 3.
  AutoRef<Polygon> polygon(square.Get(), Processor::kCastRef);
  EXPECT_EQ(polygon.Get(), static_cast<Polygon*>(square.Get()));
  EXPECT_EQ(square->Count(), 2);
}

TEST(InterfaceCast, ToAnInterfaceNotImplementedYieldsNull) {
  AutoRef<Square> square(new Square(), Processor::kAttachRef);
  EXPECT_EQ(Processor::InterfaceCast<Unrelated>(square.Get()), nullptr);
  // A failed cast leaves the AutoRef null and the count of the source as it was.
  AutoRef<PowerTool> tool(square.Get(), Processor::kCastRef);
  EXPECT_EQ(tool.Get(), nullptr);
  EXPECT_EQ(square->Count(), 1);
  EXPECT_EQ(Processor::InterfaceCast<Shape>(nullptr), nullptr);
}

TEST(InterfaceCast, FollowsAVirtualInterfaceBase) {
  AutoRef<PowerTool> power(new PowerTool(), Processor::kAttachRef);
  Interface* const as_interface = power.Get();
  // The two addresses must differ. If they were equal, the checks below would also pass for a cast
  // that forgets to adjust the pointer, so the test stops here in that case.
  ASSERT_NE(static_cast<void*>(as_interface), static_cast<void*>(power.Get()));

  AutoRef<Tool> tool(as_interface, Processor::kCastRef);
  EXPECT_EQ(tool.Get(), static_cast<Tool*>(power.Get()));
  // Casts downwards: the call through Tool* reaches PowerTool's override, which answers with its
  // own address.
  AutoRef<PowerTool> back(tool.Get(), Processor::kCastRef);
  EXPECT_EQ(back.Get(), power.Get());
  // One reference each for power, tool and back.
  EXPECT_EQ(power->Count(), 3);

  MetaClass* const power_class = MetaOf<PowerTool>();
  // The argument must be the address of the PowerTool part, as the meta class receives it untyped.
  // The result is the Interface part at its other address.
  EXPECT_EQ(power_class->ToInterface(power.Get()), as_interface);
  EXPECT_EQ(power_class->ToObject(power.Get()), as_interface);
  EXPECT_EQ(power_class->ToInterface(nullptr), nullptr);
}

// A source that answers a query with the pair of another interface than the one asked for: the
// cast converts through that pair's meta class, which accepts no foreign id, and gives the
// answer's reference back.
class MisansweringSquare : public Square {
 public:
  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == Processor::InterfaceIdOf<Polygon>()) {
      // Succeeds as a cast, so the caller gets a valid pair with a reference, but one for Shape
      // instead of Polygon.
      return MetaOf<Shape>()->Cast(0x5ea90001, static_cast<Shape*>(this));
    }
    return Square::QueryInterface(id);
  }
};

TEST(InterfaceCast, ConvertsAnAnswerOfAnotherInterfaceAndReleasesIt) {
  AutoRef<MisansweringSquare> square(new MisansweringSquare(), Processor::kAttachRef);
  // The answer raises the count to 2. Shape's meta class then refuses 0x5ea90002, so the result is
  // null, and the count is back at 1 once the answer is released.
  EXPECT_EQ(Processor::InterfaceCast<Polygon>(square.Get()), nullptr);
  EXPECT_EQ(square->Count(), 1);
}

TEST(MetaClass, EnumBasesPresentsTheChainOfBases) {
  AutoRef<Square> square(new Square(), Processor::kAttachRef);
  RecordingVisitor declining;
  EXPECT_FALSE(MetaOf<Square>()->EnumBases(square.Get(), &declining));
  // An assertion that ends the test, since the lines below index into the vector.
  ASSERT_EQ(declining.seen.size(), 2u);
  EXPECT_EQ(declining.seen[0].meta_class, MetaOf<Polygon>());
  EXPECT_EQ(declining.seen[0].object, static_cast<void*>(static_cast<Polygon*>(square.Get())));
  EXPECT_EQ(declining.seen[1].meta_class, MetaOf<Shape>());
  EXPECT_EQ(declining.seen[1].object, static_cast<void*>(static_cast<Shape*>(square.Get())));
  // The bases were presented without leaving a reference behind, so a visitor has nothing to
  // release.
  EXPECT_EQ(square->Count(), 1);

  RecordingVisitor accepting_polygon(0x5ea90002);
  EXPECT_TRUE(MetaOf<Square>()->EnumBases(square.Get(), &accepting_polygon));
  // Polygon comes first and is accepted, so Shape is no longer presented.
  EXPECT_EQ(accepting_polygon.seen.size(), 1u);

  RecordingVisitor none;
  // Shape's only base is Interface. It is not presented, so the visitor is never called.
  EXPECT_FALSE(MetaOf<Shape>()->EnumBases(square.Get(), &none));
  EXPECT_TRUE(none.seen.empty());
}

TEST(MetaClass, EnumBasesConvertsThroughAVirtualBase) {
  AutoRef<PowerTool> power(new PowerTool(), Processor::kAttachRef);
  RecordingVisitor visitor;
  EXPECT_FALSE(MetaOf<PowerTool>()->EnumBases(power.Get(), &visitor));
  ASSERT_EQ(visitor.seen.size(), 1u);
  EXPECT_EQ(visitor.seen[0].meta_class, MetaOf<Tool>());
  // The address has to be that of the Tool part, converted from the PowerTool pointer that went in
  // as void*.
  EXPECT_EQ(visitor.seen[0].object, static_cast<void*>(static_cast<Tool*>(power.Get())));
}

TEST(MetaClass, ReferenceOperationsReachTheObjectAndIgnoreNull) {
  AutoRef<PowerTool> power(new PowerTool(), Processor::kAttachRef);
  MetaClass* const power_class = MetaOf<PowerTool>();
  power_class->AddRef(power.Get());
  EXPECT_EQ(power->Count(), 2);
  // TryAddRef reports whether it took a reference. The count goes from 1 to 2 with AddRef, to 3
  // here, and back to 1 with the two releases.
  EXPECT_TRUE(power_class->TryAddRef(power.Get()));
  EXPECT_EQ(power->Count(), 3);
  power_class->Release(power.Get());
  power_class->Release(power.Get());
  EXPECT_EQ(power->Count(), 1);

  // Null is ignored by AddRef and Release, and TryAddRef answers false for it, so callers may pass
  // on a null object unchecked.
  power_class->AddRef(nullptr);
  power_class->Release(nullptr);
  EXPECT_FALSE(power_class->TryAddRef(nullptr));
  EXPECT_EQ(power_class->GetName(), "");
}

TEST(InterfaceRef, CopiesAddAReferenceThroughTheMetaClassRawPairsDoNot) {
  AutoRef<PowerTool> power(new PowerTool(), Processor::kAttachRef);
  // Building a pair from an address and a meta class adds no reference: it only describes the
  // object, and the count stays at 1.
  const InterfaceRef raw(power.Get(), MetaOf<PowerTool>());
  EXPECT_TRUE(raw);
  EXPECT_EQ(power->Count(), 1);
  // The copy does add one, through the meta class, and it has to be given back by hand.
  const InterfaceRef copy(raw);
  EXPECT_EQ(power->Count(), 2);
  copy.GetMetaClass()->Release(copy.GetObject());

  // The null pair has no meta class to call, so copying it must not try to add a reference.
  const InterfaceRef null_copy(Processor::kNullInterfaceRef);
  EXPECT_FALSE(null_copy);
  EXPECT_EQ(null_copy.GetMetaClass(), nullptr);
}

TEST(Interface, BaseAnswersNothingAndDescribesInterfaceItself) {
  AutoRef<Interface> plain(new Interface(), Processor::kAttachRef);
  // Zero is Interface's own id, yet the object does not answer even that.
  EXPECT_FALSE(plain->QueryInterface(0));
  EXPECT_FALSE(plain->QueryInterface(0x5ea90001));
  MetaClass* const interface_class = plain->GetMetaClass();
  EXPECT_EQ(interface_class, MetaOf<Interface>());
  EXPECT_EQ(interface_class->GetInterfaceId(), 0u);

  // The meta class answers its own id without asking the object, which would have refused, as
  // shown above.
  const InterfaceRef self = interface_class->QueryInterface(0, plain.Get());
  EXPECT_EQ(self.GetObject(), plain.Get());
  interface_class->Release(self.GetObject());
  EXPECT_FALSE(interface_class->QueryInterface(0x5ea90001, plain.Get()));

  AutoRef<Square> square(new Square(), Processor::kAttachRef);
  EXPECT_EQ(square->GetMetaClass(), MetaOf<Square>());
}

// The host reaches meta classes and visitors through their virtual tables.
TEST(MetaClassLayout, VirtualOperationsKeepTheirSlots) {
  using halvane_test::VirtualSlot;
  // The numbers start at 2 because a virtual destructor takes the first two entries of the table
  // in the Itanium C++ ABI. Slots follow the order of declaration, so inserting, removing or
  // moving a virtual function shifts those after it and breaks callers built against the old
  // order.
  EXPECT_EQ(VirtualSlot(&MetaClass::GetInterfaceId), 2u);
  EXPECT_EQ(VirtualSlot(&MetaClass::GetName), 3u);
  EXPECT_EQ(VirtualSlot(&MetaClass::QueryInterface), 4u);
  EXPECT_EQ(VirtualSlot(&MetaClass::Cast), 5u);
  EXPECT_EQ(VirtualSlot(&MetaClass::ToInterface), 6u);
  EXPECT_EQ(VirtualSlot(&MetaClass::ToObject), 7u);
  EXPECT_EQ(VirtualSlot(&MetaClass::EnumBases), 8u);
  EXPECT_EQ(VirtualSlot(&MetaClass::AddRef), 9u);
  EXPECT_EQ(VirtualSlot(&MetaClass::TryAddRef), 10u);
  EXPECT_EQ(VirtualSlot(&MetaClass::Release), 11u);
  EXPECT_EQ(VirtualSlot(&Processor::InterfaceVisitor::Visit), 2u);

  // The slots hold this meta class's own operations.
  MetaClass* const square_class = MetaOf<Square>();
  using GetId = uint32_t (*)(MetaClass*);
  // Calls the table entry as a plain function with the object as its first argument, the way the
  // ABI passes this. Entry 2 has to be GetInterfaceId and give Square's id.
  EXPECT_EQ(reinterpret_cast<GetId>(halvane_test::VirtualTableEntry(square_class, 2))(square_class),
            0x5ea90003u);
}

}  // namespace
