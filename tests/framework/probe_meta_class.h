#pragma once
// A meta class of no interface whose deletion calls a function, so that a test sees when
// TearDownMetaClasses runs and can act from inside it.
#include <cstdint>

#include "framework/meta_class.h"

namespace halvane_test {

class ProbeMetaClass final : public Processor::MetaClass {
 public:
  // Registers a new probe in the meta-class list; it is deleted with the other meta classes.
  static void Create(void (*on_delete)()) {
    Processor::MetaClassRegistryLock();
    new ProbeMetaClass(on_delete);
    Processor::MetaClassRegistryUnlock();
  }

  ~ProbeMetaClass() override { on_delete_(); }
  uint32_t GetInterfaceId() override { return 0x7e57c1a5; }
  Processor::InterfaceRef QueryInterface(uint32_t, void*) override {
    return Processor::InterfaceRef();
  }
  Processor::InterfaceRef Cast(uint32_t, void*) override { return Processor::InterfaceRef(); }
  Processor::Interface* ToInterface(void*) override { return nullptr; }
  Processor::Interface* ToObject(void*) override { return nullptr; }
  bool EnumBases(void*, Processor::InterfaceVisitor*) override { return false; }
  void AddRef(void*) override {}
  bool TryAddRef(void*) override { return false; }
  void Release(void*) override {}

 private:
  explicit ProbeMetaClass(void (*on_delete)()) : on_delete_(on_delete) {}
  void (*on_delete_)();
};

}  // namespace halvane_test
