/*
 * Builds the package object for one install section and answers interface queries on it.
 * CreateDriver makes the file list first, creates the object only when that list exists, and then
 * records the INF's checksum and name in it. GetSources stores the caller's callback and hands
 * back the same object in its second role, as the collection of folders. The one folder in that
 * collection is created from the object itself when it is first asked for.
 */
#include "install/private_driver.h"

#include "fileobj/dir.h"
#include "framework/member_ref.h"
#include "framework/trace.h"
#include "inf/driver_sources.h"
#include "inf/syntax/inf.h"
#include "install/driver_source_dir.h"
#include "install/read_dir.h"

namespace Drovan {

namespace {

constexpr uint64_t kTagDriverCreate = 0x3c9e5a17b04d2f61ULL;

// The platform argument of CreateDriverSources that takes the source sections of every platform.
constexpr uint32_t kEveryPlatform = 0;

// The library's package object: the driver and its one folder, the root of the package's file
// view, in one object with one reference count.
class DriverImpl final : public PrivateDriver, public Sources {
 public:
  // Reopens `folder` through "." so that the package owns a directory object of its own and the
  // caller keeps `folder`. A null folder, or one that cannot be reopened, leaves folder_ empty
  // without an error.
  DriverImpl(const Processor::String& manufacturer, const Processor::String& model,
             std::unique_ptr<DriverSources> driver_sources, ri_dir* folder,
             const Processor::String& section_name)
      : manufacturer_(manufacturer),
        model_(model),
        driver_sources_(std::move(driver_sources)),
        folder_(OpenReadDir(folder, u".")),
        section_name_(section_name),
        sources_(this) {}

  Processor::MetaClass* GetMetaClass() override {
    return Processor::InterfaceMetaClass<PrivateDriver>::Instance();
  }

  // Each case casts to the exact base before the pointer is passed on: with several bases, one of
  // them virtual, their addresses within the object can differ. An unlisted id yields the null
  // reference.
  Processor::InterfaceRef QueryInterface(uint32_t id) override {
    switch (id) {
      case InterfaceIdPrivateDriver:
        return Processor::InterfaceMetaClass<PrivateDriver>::Instance()->Cast(
            id, static_cast<PrivateDriver*>(this));
      case InterfaceIdDriver:
        return Processor::InterfaceMetaClass<Driver>::Instance()->Cast(id,
                                                                       static_cast<Driver*>(this));
      case InterfaceIdSources:
        return Processor::InterfaceMetaClass<Sources>::Instance()->Cast(
            id, static_cast<Sources*>(this));
      default:
        return Processor::kNullInterfaceRef;
    }
  }

  Processor::String GetManufacturer() override { return manufacturer_; }
  Processor::String GetModel() override { return model_; }

  // The package holds a single callback, so each call replaces the one set before, for all holders
  // of the package; a null argument is passed on in the same way.
  Processor::AutoRef<Sources> GetSources(DriverCallback* callback) override {
    SetCallback(callback);
    return Processor::AutoRef<Sources>(sources_);
  }

  // Until SetInf has run, the name is empty and the checksum 0.
  uint32_t GetInf(Processor::String& name) override {
    name = inf_name_;
    return inf_checksum_;
  }

  DriverSources* GetDriverSources() override { return driver_sources_.get(); }

  // Each call opens another directory object, which the caller owns; folder_ itself is never
  // handed out.
  std::unique_ptr<ri_dir> GetFolder() override { return OpenReadDir(folder_.get(), u"."); }

  const Processor::String& GetSectionName() override { return section_name_; }

  Processor::AutoRef<DriverCallback> GetCallback() override { return callback_.Resolve(); }

  void SetInf(uint32_t checksum, const Processor::String& name) override {
    inf_checksum_ = checksum;
    inf_name_ = name;
  }

  // A package has one folder: the root of its file view, made on first use.
  uint32_t GetCount() override { return 1; }

  // The returned pointer is borrowed: the view belongs to the package and later calls return the
  // same one, so a caller must hold a reference to the package while using it.
  ri_dir* GetDirectory(uint32_t index) override {
    if (index != 0) return nullptr;
    if (source_dir_ == nullptr) source_dir_ = CreateDriverSourceDir(this);
    return source_dir_.get();
  }

  void SetCallback(DriverCallback* callback) override { callback_.Set(callback); }

 private:
  // Members are released in reverse order: the file view, the folder, the file list, and the
  // callback last.
  Processor::MemberRef<DriverCallback> callback_;
  Processor::String manufacturer_;
  Processor::String model_;
  std::unique_ptr<DriverSources> driver_sources_;
  std::unique_ptr<ri_dir> folder_;
  std::unique_ptr<ri_dir> source_dir_;
  Processor::String section_name_;
  uint32_t inf_checksum_ = 0;
  Processor::String inf_name_;
  // This object's own Sources base, kept as a plain pointer: a counted reference to itself would
  // keep the count from ever reaching zero.
  Sources* sources_;
};

}  // namespace

Processor::MetaClass* PrivateDriver::GetMetaClass() {
  return Processor::InterfaceMetaClass<PrivateDriver>::Instance();
}

// Answers for its own id only and leaves the others to Driver, so the inherited interface stays
// reachable through this class.
Processor::InterfaceRef PrivateDriver::QueryInterface(uint32_t id) {
  if (id == InterfaceIdPrivateDriver) {
    return Processor::InterfaceMetaClass<PrivateDriver>::Instance()->Cast(id, this);
  }
  return Driver::QueryInterface(id);
}

PrivateDriver::~PrivateDriver() = default;

Processor::AutoRef<Driver> CreateDriver(const Processor::String& manufacturer,
                                        const Processor::String& model, const Section* section,
                                        ri_dir* folder, const Processor::String& inf_name) {
  std::unique_ptr<DriverSources> files =
      CreateDriverSources(folder, nullptr, section, inf_name, kEveryPlatform);
  if (files == nullptr) {
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
                u"Unable to enum driver sources from '{0}'.", inf_name);
    return Processor::AutoRef<Driver>();
  }
  Processor::AutoRef<DriverImpl> driver(
      new DriverImpl(manufacturer, model, std::move(files), folder, section->GetName()),
      Processor::kAttachRef);
  if (driver == nullptr) throw Common::Error(kTagDriverCreate, ErrDriverCreate);
  // The checksum comes from the parsed INF but the name from the caller, so the two belong
  // together only if `section` really was parsed from `inf_name`.
  driver->SetInf(section->GetInf()->GetChecksum(), inf_name);
  return Processor::AutoRef<Driver>(static_cast<Driver*>(driver.Get()));
}

}  // namespace Drovan
