#pragma once
// The driver objects that cross the library's boundary: a driver package (Drovan::Driver), the
// folders that hold its files (Drovan::Sources), the callback a package asks for a file that lies
// in none of its folders (Drovan::DriverCallback), and the host's list of explicit drivers
// (DriverList) that InstallDrivers takes in its parameter block.
//
// All of them are reference counted and held through Processor::AutoRef. The host implements
// DriverList, Drovan::Driver and Drovan::Sources for its explicit drivers; the library implements
// them for the packages it stages itself. The order of the virtual operations, the virtual
// derivation from Processor::Interface and the interface ids are part of the contract with the
// host's code and must not change.
#include <cstdint>
#include <memory>

#include "framework/auto_ref.h"
#include "framework/export.h"
#include "framework/meta_class.h"
#include "framework/ref_object.h"
#include "framework/string.h"

class ri_dir;

namespace Drovan {

class DriverCallback;
class Sources;

constexpr uint32_t InterfaceIdDriver = 0xa9035472;
constexpr uint32_t InterfaceIdSources = 0x8308d204;
constexpr uint32_t InterfaceIdDriverCallback = 0x80135472;

// One driver package: who made it, for which model, where its files are, which INF it comes from.
class HALVANE_EXPORT Driver : public virtual Processor::Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Driver, InterfaceIdDriver>;

  // The table begins with these two, then the package's operations, then the destructor.
  Processor::MetaClass* GetMetaClass() override;
  // Answers InterfaceIdDriver with this object; other ids go to Processor::Interface.
  Processor::InterfaceRef QueryInterface(uint32_t id) override;

  // A copy of the manufacturer's name.
  virtual Processor::String GetManufacturer() = 0;
  // A copy of the model name, the package's device description.
  virtual Processor::String GetModel() = 0;
  // The folders of the package; `callback` (may be null) becomes the callback those folders ask
  // for missing files. Empty when the package has no folder.
  virtual Processor::AutoRef<Sources> GetSources(DriverCallback* callback) = 0;
  // Sets `name` to the INF file's name and returns the INF's checksum (0 when not known).
  virtual uint32_t GetInf(Processor::String& name) = 0;

  ~Driver() override;
};

// The folders that hold a package's files (or those of a whole driver list).
class HALVANE_EXPORT Sources : public virtual Processor::Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<Sources, InterfaceIdSources>;

  Processor::MetaClass* GetMetaClass() override;
  // Answers InterfaceIdSources with this object; other ids go to Processor::Interface.
  Processor::InterfaceRef QueryInterface(uint32_t id) override;

  // The number of folders.
  virtual uint32_t GetCount() = 0;
  // Folder `index`, owned by this object (never delete it) and valid while it is referenced; null
  // when there is none.
  virtual ri_dir* GetDirectory(uint32_t index) = 0;
  // Replaces the callback asked for missing files (null clears it).
  virtual void SetCallback(DriverCallback* callback) = 0;

  ~Sources() override;
};

// Supplies a folder for a file that a package needs and does not hold.
class HALVANE_EXPORT DriverCallback : public Processor::Interface {
 public:
  using InterfaceInfo = Processor::InterfaceType<DriverCallback, InterfaceIdDriverCallback>;

  ~DriverCallback() override;
  // Answers InterfaceIdDriverCallback with this object; other ids go to Processor::Interface.
  Processor::InterfaceRef QueryInterface(uint32_t id) override;
  Processor::MetaClass* GetMetaClass() override;

  // `text` is always empty in the library's own calls; `driver` is the package (may be null),
  // `disk_description` the description of the source disk that the INF names for the file. A
  // folder in which the file should be looked for, owned by the caller, or empty.
  virtual std::unique_ptr<ri_dir> RequestFile(const Processor::String& text, Driver* driver,
                                              const Processor::String& disk_description,
                                              const Processor::String& file_name) = 0;
  // Never called by the library.
  virtual std::unique_ptr<ri_dir> RequestDirectory() = 0;
};

}  // namespace Drovan

// The host's list of explicit drivers. Only the host implements it, the two leading operations
// included (the library names no interface id for it).
class HALVANE_EXPORT DriverList : public virtual Processor::Interface {
 public:
  Processor::MetaClass* GetMetaClass() override = 0;
  Processor::InterfaceRef QueryInterface(uint32_t id) override = 0;

  // The number of drivers.
  virtual uint32_t GetCount() = 0;
  // Driver `index`; the library uses it without a check, so an empty one fails the call with the
  // null-reference error.
  virtual Processor::AutoRef<Drovan::Driver> GetDriver(uint32_t index) = 0;
  // The folders of all drivers of the list together (the library passes no callback).
  virtual Processor::AutoRef<Drovan::Sources> GetSources(Drovan::DriverCallback* callback) = 0;

  ~DriverList() override;
};

// The meta classes of the host-visible interfaces live in the library, once.
extern template class HALVANE_EXPORT Processor::InterfaceMetaClass<Drovan::Driver>;
extern template class HALVANE_EXPORT Processor::InterfaceMetaClass<Drovan::Sources>;
extern template class HALVANE_EXPORT Processor::InterfaceMetaClass<Drovan::DriverCallback>;
