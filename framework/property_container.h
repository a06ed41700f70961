#pragma once
// Objects with named properties. The default rendering of an interface value asks for them: it
// prints the text value of the property "Name", or "<" and the container's type name ">". No class
// of the library implements them; a host object may.
#include <cstdint>
#include <string>

#include "framework/auto_ref.h"
#include "framework/export.h"
#include "framework/meta_class.h"
#include "framework/ref_object.h"
#include "framework/variant.h"

namespace Processor {

constexpr uint32_t InterfaceIdPropertyContainer = 0x9cf3bde6;
constexpr uint32_t InterfaceIdProperty = 0x9b0849e6;

class HALVANE_EXPORT PropertyContainer : public Interface {
 public:
  using InterfaceInfo = InterfaceType<PropertyContainer, InterfaceIdPropertyContainer>;

  ~PropertyContainer() override;

  // The container's type name.
  virtual std::string GetTypeName() = 0;
  // The property `name` as an object that can be cast by interface id (to Property), or null.
  // `flags` is always 0.
  virtual AutoRef<Interface> GetProperty(const std::string& name, int32_t flags) = 0;

  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == InterfaceIdPropertyContainer) {
      return InterfaceMetaClass<PropertyContainer>::Instance()->Cast(
          id, static_cast<PropertyContainer*>(this));
    }
    return Interface::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<PropertyContainer>::Instance(); }
};

class HALVANE_EXPORT Property : public Interface {
 public:
  using InterfaceInfo = InterfaceType<Property, InterfaceIdProperty>;

  ~Property() override;

  virtual Variant GetValue() = 0;

  InterfaceRef QueryInterface(uint32_t id) override {
    if (id == InterfaceIdProperty) {
      return InterfaceMetaClass<Property>::Instance()->Cast(id, static_cast<Property*>(this));
    }
    return Interface::QueryInterface(id);
  }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Property>::Instance(); }
};

}  // namespace Processor
