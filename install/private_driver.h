#pragma once
// Drovan::PrivateDriver: what the library's own file view of a package needs beyond the
// Drovan::Driver a host sees, and CreateDriver, which makes the library's package object for one
// install section of a parsed INF.
#include <cstdint>
#include <memory>

#include "error_codes.h"
#include "framework/auto_ref.h"
#include "framework/meta_class.h"
#include "framework/string.h"
#include "install/driver.h"

class Section;
class ri_dir;

namespace Drovan {

class DriverSources;

constexpr uint32_t InterfaceIdPrivateDriver = 0xa9034aa1;

class PrivateDriver : public virtual Driver {
 public:
  using InterfaceInfo = Processor::InterfaceType<PrivateDriver, InterfaceIdPrivateDriver, Driver>;

  Processor::MetaClass* GetMetaClass() override;
  Processor::InterfaceRef QueryInterface(uint32_t id) override;

  Processor::String GetManufacturer() override = 0;
  Processor::String GetModel() override = 0;
  Processor::AutoRef<Sources> GetSources(DriverCallback* callback) override = 0;
  uint32_t GetInf(Processor::String& name) override = 0;

  ~PrivateDriver() override;

  // The package's file list, borrowed.
  virtual DriverSources* GetDriverSources() = 0;
  // A new directory object of the folder that holds the INF file; empty when there is none.
  virtual std::unique_ptr<ri_dir> GetFolder() = 0;
  // The name of the install section the package was made from.
  virtual const Processor::String& GetSectionName() = 0;
  // The callback asked for missing files; empty when none is set.
  virtual Processor::AutoRef<DriverCallback> GetCallback() = 0;
  // Records the INF's checksum and file name.
  virtual void SetInf(uint32_t checksum, const Processor::String& name) = 0;
};

// The package of `section` (of an INF parsed from the file `inf_name` in `folder`), with the
// manufacturer and model texts given. Its file list takes the source sections of every platform.
// Empty, after a debug trace naming the INF, when no file list can be built for the section;
// the file list's content errors (0x1d019a) are thrown, and so is 0x1d0003 when no object results.
Processor::AutoRef<Driver> CreateDriver(const Processor::String& manufacturer,
                                        const Processor::String& model, const Section* section,
                                        ri_dir* folder, const Processor::String& inf_name);

}  // namespace Drovan
