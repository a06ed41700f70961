#pragma once
// Drovan::DriverStorage: a place that holds driver packages (INF files with their driver files,
// CAB archives, txtsetup.oem) and may need a connection step, which is the host's matter, before
// its files can be read; and Drovan::DriverStorageList, the list of them that the host passes to
// both install exports.
//
// The order of the virtual operations and the interface id are part of the contract with the
// host's code and must not change.
#include <cstdint>
#include <list>

#include "framework/auto_ref.h"
#include "framework/export.h"
#include "framework/meta_class.h"
#include "framework/ref_object.h"
#include "framework/string.h"

class ri_dir;

namespace Drovan {

constexpr uint32_t InterfaceIdDriverStorage = 0x8b68d204;

// Implemented by the host for its storages and by the library for a local folder. Table order:
// destructor, Destroy, QueryInterface, GetMetaClass (those of Processor::Interface), then the seven
// below. The library calls only GetPath and GetDirectory; the other five keep their places.
class HALVANE_EXPORT DriverStorage : public Processor::Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<DriverStorage, InterfaceIdDriverStorage>;

  ~DriverStorage() override;
  // Answers InterfaceIdDriverStorage with this object (one reference added), every other id with
  // the null pair.
  Processor::InterfaceRef QueryInterface(uint32_t id) override;
  // The one meta class of the interface, kept in the library.
  Processor::MetaClass* GetMetaClass() override;

  // Not called by the library. Default: 0.
  virtual uint32_t GetReserved1();
  // The storage's path or name as shown to the user; valid as long as the storage.
  virtual const Processor::String& GetPath() = 0;
  // Not called by the library. Default: 0.
  virtual uint32_t GetReserved2();
  // Not called by the library. Default: an empty text.
  virtual const Processor::String& GetReservedText1();
  // Not called by the library. Default: 0.
  virtual uint32_t GetReserved3();
  // Not called by the library. Default: an empty text.
  virtual const Processor::String& GetReservedText2();
  // The storage's root directory, owned by the storage; null while it is not connected.
  virtual ri_dir* GetDirectory() = 0;
};

// A list of storages; holds one reference per entry.
class HALVANE_EXPORT DriverStorageList : public std::list<Processor::AutoRef<DriverStorage>> {
 public:
  DriverStorageList();
  ~DriverStorageList();
};

}  // namespace Drovan

extern template class HALVANE_EXPORT Processor::InterfaceMetaClass<Drovan::DriverStorage>;
