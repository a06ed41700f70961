/*
 * Answers interface queries for the registry's abstract key and value classes: each class compares
 * the id with its own, has its own meta class make the reference on a match, and otherwise asks
 * its base.
 */
#include "registry/reg_key.h"

namespace Processor {

InterfaceIterator::~InterfaceIterator() = default;
RegKey::Iterator::~Iterator() = default;
RegKey::SubkeyIterator::~SubkeyIterator() = default;

RegKey::~RegKey() = default;

InterfaceRef RegKey::QueryInterface(uint32_t id) {
  if (id == InterfaceIdRegKey) {
    return InterfaceMetaClass<RegKey>::Instance()->Cast(id, static_cast<RegKey*>(this));
  }
  return Interface::QueryInterface(id);
}

MetaClass* RegKey::GetMetaClass() { return InterfaceMetaClass<RegKey>::Instance(); }

RegValue::~RegValue() = default;

InterfaceRef RegValue::QueryInterface(uint32_t id) {
  if (id == InterfaceIdRegValue) {
    return InterfaceMetaClass<RegValue>::Instance()->Cast(id, static_cast<RegValue*>(this));
  }
  return Interface::QueryInterface(id);
}

MetaClass* RegValue::GetMetaClass() { return InterfaceMetaClass<RegValue>::Instance(); }

TypedRegValue::~TypedRegValue() = default;

InterfaceRef TypedRegValue::QueryInterface(uint32_t id) {
  if (id == InterfaceIdTypedRegValue) {
    return InterfaceMetaClass<TypedRegValue>::Instance()->Cast(id,
                                                               static_cast<TypedRegValue*>(this));
  }
  // Going through RegValue rather than straight to Interface keeps a typed value usable as a plain
  // one: a query for 0x8ee1d210 fails the test above and matches in RegValue::QueryInterface.
  return RegValue::QueryInterface(id);
}

MetaClass* TypedRegValue::GetMetaClass() { return InterfaceMetaClass<TypedRegValue>::Instance(); }

}  // namespace Processor
