#pragma once
// Processor::ValueSource: what an object carried in a TInterface value implements to be converted
// (Variant::ToString, ToLong64, ToLong, ToDouble ask it for a value of the wanted tag). No class of
// the library implements it; a host object may.
#include <cstdint>

#include "framework/export.h"
#include "framework/meta_class.h"
#include "framework/ref_object.h"
#include "framework/variant.h"

namespace Processor {

constexpr uint32_t InterfaceIdValueSource = 0xa8c08c89;

// Inherits Processor::Interface virtually: its reference count is reached through the virtual base.
class HALVANE_EXPORT ValueSource : public virtual Interface {
 public:
  using InterfaceInfo = InterfaceType<ValueSource, InterfaceIdValueSource>;

  ~ValueSource() override;

  // Two operations the library neither implements nor calls; they keep their places in the order.
  virtual void Reserved1();
  virtual void Reserved2();
  // A value meant to hold the tag `type`; the caller reads it with the getter of that tag.
  virtual Variant GetValue(Variant::Type type) = 0;

  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == InterfaceIdValueSource) {
      return InterfaceMetaClass<ValueSource>::Instance()->Cast(id, static_cast<ValueSource*>(this));
    }
    return Interface::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<ValueSource>::Instance(); }
};

// The value source of a TInterface payload {object, meta class}, or null when the object has none.
AutoRef<ValueSource> QueryValueSource(void* object, MetaClass* meta_class);

}  // namespace Processor
