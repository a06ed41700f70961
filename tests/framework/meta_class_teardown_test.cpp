// TearDownMetaClasses ends the life of every meta class of the process, so this program holds one
// test only. Add no other test here.
#include <gtest/gtest.h>

#include "framework/meta_class.h"

namespace {

using Processor::Interface;
using Processor::InterfaceRef;
using Processor::MetaClass;

class Gadget : public Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Gadget, 0x5ea90201>;
};

int deleted = 0;

// A meta class that counts its deletion.
class CountingMetaClass final : public MetaClass {
 public:
  ~CountingMetaClass() override { ++deleted; }
  uint32_t GetInterfaceId() override { return 0x5ea90202; }
  InterfaceRef QueryInterface(uint32_t, void*) override { return InterfaceRef(); }
  InterfaceRef Cast(uint32_t, void*) override { return InterfaceRef(); }
  Interface* ToInterface(void*) override { return nullptr; }
  Interface* ToObject(void*) override { return nullptr; }
  bool EnumBases(void*, Processor::InterfaceVisitor*) override { return false; }
  void AddRef(void*) override {}
  bool TryAddRef(void*) override { return false; }
  void Release(void*) override {}
};

TEST(MetaClassTeardown, DeletesEveryMetaClassNewestFirst) {
  MetaClass* const gadget_class = Processor::InterfaceMetaClass<Gadget>::Instance();
  Processor::MetaClassRegistryLock();
  MetaClass* const counting = new CountingMetaClass();
  Processor::MetaClassRegistryUnlock();
  EXPECT_EQ(Processor::MetaClassListHead(), counting);
  EXPECT_EQ(counting->GetNext(), gadget_class);

  Processor::TearDownMetaClasses();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Processor::MetaClassListHead(), nullptr);
  Processor::TearDownMetaClasses();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
