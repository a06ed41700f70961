/*
 * Answers interface queries for driver storages through one shared meta class and gives the
 * reserved calls zero or empty-text defaults, so that an implementer has to write only GetPath and
 * GetDirectory.
 */
#include "install/driver_storage.h"

template class Processor::InterfaceMetaClass<Drovan::DriverStorage>;

namespace Drovan {

namespace {

const Processor::String& EmptyText() {
  // Allocated on first use and not deleted, so the references handed out stay valid even while
  // static objects are destroyed at exit.
  static const Processor::String* const empty = new Processor::String();
  return *empty;
}

}  // namespace

DriverStorage::~DriverStorage() = default;

Processor::InterfaceRef DriverStorage::QueryInterface(uint32_t id) {
  if (id != InterfaceIdDriverStorage) return Processor::kNullInterfaceRef;
  return Processor::InterfaceMetaClass<DriverStorage>::Instance()->Cast(id, this);
}

Processor::MetaClass* DriverStorage::GetMetaClass() {
  return Processor::InterfaceMetaClass<DriverStorage>::Instance();
}

uint32_t DriverStorage::GetReserved1() { return 0; }
uint32_t DriverStorage::GetReserved2() { return 0; }
const Processor::String& DriverStorage::GetReservedText1() { return EmptyText(); }
uint32_t DriverStorage::GetReserved3() { return 0; }
const Processor::String& DriverStorage::GetReservedText2() { return EmptyText(); }

DriverStorageList::DriverStorageList() = default;
DriverStorageList::~DriverStorageList() = default;

}  // namespace Drovan
