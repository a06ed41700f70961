/*
 * Holds the shared, non-abstract part of the driver interfaces: their meta classes, the answer to
 * their own interface id, and their destructors. A query for another id passes on to
 * Processor::Interface.
 */
#include "install/driver.h"

// The header declares these instantiations extern, so code that includes it relies on the
// definitions made here.
template class Processor::InterfaceMetaClass<Drovan::Driver>;
template class Processor::InterfaceMetaClass<Drovan::Sources>;
template class Processor::InterfaceMetaClass<Drovan::DriverCallback>;

namespace Drovan {

namespace {

// The answer of an interface for its own id: the object as that interface with its meta class.
template <typename T>
Processor::InterfaceRef AnswerOwnId(T* object) {
  return Processor::InterfaceMetaClass<T>::Instance()->Cast(Processor::InterfaceIdOf<T>(), object);
}

}  // namespace

Processor::MetaClass* Driver::GetMetaClass() {
  return Processor::InterfaceMetaClass<Driver>::Instance();
}

Processor::InterfaceRef Driver::QueryInterface(uint32_t id) {
  // For example, 0xa9035472 is answered here, while the Sources id 0x8308d204 goes on to the base.
  if (id == InterfaceIdDriver) return AnswerOwnId<Driver>(this);
  return Interface::QueryInterface(id);
}

Driver::~Driver() = default;

Processor::MetaClass* Sources::GetMetaClass() {
  return Processor::InterfaceMetaClass<Sources>::Instance();
}

Processor::InterfaceRef Sources::QueryInterface(uint32_t id) {
  if (id == InterfaceIdSources) return AnswerOwnId<Sources>(this);
  return Interface::QueryInterface(id);
}

Sources::~Sources() = default;

DriverCallback::~DriverCallback() = default;

Processor::InterfaceRef DriverCallback::QueryInterface(uint32_t id) {
  if (id == InterfaceIdDriverCallback) return AnswerOwnId<DriverCallback>(this);
  return Interface::QueryInterface(id);
}

Processor::MetaClass* DriverCallback::GetMetaClass() {
  return Processor::InterfaceMetaClass<DriverCallback>::Instance();
}

}  // namespace Drovan

// A host's list runs this destructor after its own, so it needs a body although the other
// operations are pure.
DriverList::~DriverList() = default;
