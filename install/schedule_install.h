#pragma once
// Scheduled installation: the drivers of the PCI devices of one base class are not installed into
// the offline Windows but staged for Windows itself. Each chosen package is copied into a new
// folder under the offline Windows' Temp directory, and that folder is appended to the DevicePath
// value of its SOFTWARE hive, where Windows looks for drivers when it meets new hardware at its
// next start.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "framework/auto_ref.h"
#include "framework/string.h"
#include "hwdetect/hw_id_rank.h"
#include "inf/engine_callbacks.h"
#include "install/driver.h"
#include "install/driver_storage.h"

class i_dir;
class rio_dir;
class ri_dir;

namespace Drovan {
class InstallDriversCallback;
}

// The core of ScheduleForWindowsInstall. Throws Common::Error on failure: an empty storage list or
// no root (0x1d0002), no PCI device at all (0x1d00c9), an unreadable or unsuitable target platform
// (0x1d0007, 0x1d0008), no engine (0x1d0199), no storage that can be reached (0x1d0192),
// cancellation (0x1d0001). A device class without devices, devices whose drivers the offline
// Windows already holds, and staging failures (traced) end in success.
//
// Two runs of the engine: the first only notes which devices the Windows INF directory serves; the
// second searches the storages (with their subfolders) and stages a driver for every other device.
// For class 2 (network) only INF files of the network class are used, and of the system class as
// well when the device database added devices.
void ScheduleForWindowsInstallImpl(Drovan::PciDeviceClass cls, rio_dir* root,
                                   const Processor::String& windowsDir,
                                   const Drovan::DriverStorageList& storages,
                                   Drovan::InstallDriversCallback* callback,
                                   const std::list<Drovan::HwIdRank>* devices);

// The engine's install step of a scheduled run: it stages the candidate instead of installing it.
// It is also the driver callback of the packages it stages, passing file requests on to the host.
class ScheduleInstall : public Drovan::CustomInstall, public Drovan::DriverCallback {
 public:
  void SetCandidate(ri_dir* inf_directory, const Drovan::HwIdRank& device,
                    const Section* install_section, const std::u16string& inf_name) override;
  void SetDescription(const std::u16string& manufacturer, const std::u16string& model) override;
  // First run: traces that the driver is present. Second run: copies the package into a new
  // folder under Temp and appends it to DevicePath.
  Common::Error Install(WinSources* sources, WindowsRegistry* registry) override;
  // No clean-up of the offline registry in either run.
  void Cleanup(WinSources* sources, WindowsRegistry* registry) override;

  // With a host callback, the host's folder for the file (manufacturer and model of the candidate);
  // without one, empty. Cancellation is not asked here.
  std::unique_ptr<ri_dir> RequestFile(const Processor::String& text, Drovan::Driver* driver,
                                      const Processor::String& disk_description,
                                      const Processor::String& file_name) override;
  std::unique_ptr<ri_dir> RequestDirectory() override;

  const Drovan::HwIdRank& GetDevice() const { return device_; }
  const Processor::String& GetManufacturer() const { return manufacturer_; }

 private:
  friend Processor::AutoRef<ScheduleInstall> NewScheduleInstall();
  friend Processor::AutoRef<ScheduleInstall> NewScheduleInstall2(
      Drovan::InstallDriversCallback* callback);

  ScheduleInstall(Drovan::InstallDriversCallback* callback, bool present_only);
  ~ScheduleInstall() override;

  Common::Error Stage(WinSources* sources, WindowsRegistry* registry);

  ri_dir* inf_folder_ = nullptr;
  Drovan::HwIdRank device_;
  const Section* section_ = nullptr;
  Processor::String manufacturer_;
  Processor::String model_;
  Processor::String inf_name_;
  Drovan::InstallDriversCallback* callback_;
  bool present_only_;
};

// The first run's step: reports, stages nothing, asks nobody.
Processor::AutoRef<ScheduleInstall> NewScheduleInstall();
// The second run's step, asking `callback` (may be null) for missing files.
Processor::AutoRef<ScheduleInstall> NewScheduleInstall2(Drovan::InstallDriversCallback* callback);

// Admits the INF files whose class GUID is one of its list (compared ignoring case); rejects the
// others (0x1d0198), and those without a class GUID as a content error (0x1d019a).
class CustomFilter : public Drovan::InfFilter {
 public:
  explicit CustomFilter(std::vector<std::u16string> class_guids);
  uint32_t Check(const Inf* inf) const override;

 private:
  std::vector<std::u16string> class_guids_;
};

// The name of a new staging folder in `temp`: the candidate's manufacturer followed by the device's
// last (least specific) ID, with only ASCII letters and digits kept; when an entry of that name
// exists, the name with "~2", "~3", ... appended (with an empty name, the number alone).
Processor::String MakeScheduledName(const ScheduleInstall& install, i_dir* temp);

// Appends "%SystemRoot%\Temp\<folder>" to the DevicePath value of SOFTWARE's
// Microsoft\Windows\CurrentVersion, as an expandable string. A missing value, or one of less than
// two bytes, is left alone (success); a value that is not a string, a missing key or a write that
// fails is an error.
Common::Error AppendToDevicePath(WindowsRegistry* registry, const Processor::String& folder);
