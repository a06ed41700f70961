// The device list: the IDE channels and the device database's rules, and the devices that the
// explicit drivers' txtsetup.oem files name.
#include "install/device_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fileobj/posix_dir.h"
#include "framework/system_locations.h"
#include "install/driver.h"
#include "tests/inf/run_test_support.h"
#include "tests/install/host_objects.h"

namespace {

using Drovan::HwIdRank;
using install_test::HostDriver;
using install_test::HostDriverList;
using Processor::AutoRef;

std::vector<std::string> Rows(const std::list<HwIdRank>& devices) {
  std::vector<std::string> rows;
  for (const HwIdRank& device : devices) {
    std::string row;
    for (const std::string& id : device.ids) row += (row.empty() ? "" : ",") + id;
    rows.push_back(row);
  }
  return rows;
}

class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSystemLocations();
    SystemLocations changed = saved_;
    lib_ = dir_.path();
    changed.library_dir = lib_.c_str();
    SetSystemLocationsForTesting(changed);
  }
  void TearDown() override { SetSystemLocationsForTesting(saved_); }

  hive_test::ScratchDir dir_;
  SystemLocations saved_{};
  std::string lib_;
};

TEST_F(DeviceListTest, IdeChannelsWithoutDatabase) {
  std::list<HwIdRank> devices = {HwIdRank(1, "PCI\\VEN_1")};
  AddPseudoDevices(devices);
  EXPECT_EQ(Rows(devices), (std::vector<std::string>{"PCI\\VEN_1", "primary_ide_channel",
                                                     "secondary_ide_channel"}));
}

// The mapped devices, the extra devices, then the replacement HAL, which first erases one device
// per HAL kind ID in the table's order.
TEST_F(DeviceListTest, DatabaseRulesAndReplacementHal) {
  run_test::WriteText(dir_.File("hwdb.txt"),
                      "[hwmap]\nprimary_ide_channel = MAPPED_IDE\n\n[hw]\nEXTRA_DEVICE\n\n"
                      "[hal]\nNEW_HAL, ACPIAPIC\n");
  std::list<HwIdRank> devices;
  devices.push_back(HwIdRank(1, "ACPIAPIC_UP"));
  devices.back().ids.push_back(
      "ACPIAPIC");  // erased by its first ID; ACPIAPIC then matches the next
  devices.push_back(HwIdRank(1, "PCI\\VEN_1"));
  devices.push_back(HwIdRank(1, "ACPIAPIC"));
  devices.push_back(HwIdRank(1, "acpiapic"));  // a second carrier stays
  AddPseudoDevices(devices);
  EXPECT_EQ(Rows(devices),
            (std::vector<std::string>{"PCI\\VEN_1", "acpiapic", "primary_ide_channel",
                                      "secondary_ide_channel", "MAPPED_IDE", "EXTRA_DEVICE",
                                      "NEW_HAL,ACPIAPIC"}));
}

TEST_F(DeviceListTest, TxtsetupDevicesOfTheDriversModel) {
  run_test::WriteText(dir_.File("txtsetup.oem"),
                      "# hash comments are comments here\n"
                      "[scsi]\n"
                      "fix = \"Fixture RAID\"\n"
                      "other = \"Other RAID\"\n"
                      "fix2 = \"FIXTURE raid\"\n"
                      // A repeated line names its devices once.
                      "FIX = \"Fixture RAID\"\n\n"
                      "[HardwareIds.scsi.fix]\n"
                      "id = \"PCI\\VEN_1234&DEV_5678\", \"fixraid\"\n"
                      "id = \"pci\\ven_1234&dev_0001\", \"fixraid\"\n"
                      "id = \"ROOT\\FIXRAID\", \"fixraid\"\n\n"
                      "[HardwareIds.scsi.other]\n"
                      "id = \"ROOT\\OTHER\", \"other\"\n\n"
                      "[HardwareIds.scsi.fix2]\n"
                      "id = \"*FIX0001\", \"fixraid\"\n");
  AutoRef<HostDriverList> list(new HostDriverList, Processor::kAttachRef);
  list->drivers.push_back(install_test::MakeHostDriver("Fixture RAID", dir_.path()));
  // A driver without folder and one whose folder has no txtsetup.oem add nothing.
  list->drivers.push_back(install_test::MakeHostDriver("Fixture RAID", ""));
  list->drivers.push_back(install_test::MakeHostDriver("Fixture RAID", "/"));
  std::list<HwIdRank> devices = {HwIdRank(1, "DisableHWUI_ID")};
  AddTxtsetupScsiDevices(devices, list.Get());
  EXPECT_EQ(Rows(devices),
            (std::vector<std::string>{"DisableHWUI_ID", "ROOT\\FIXRAID", "*FIX0001"}));

  AddTxtsetupScsiDevices(devices, nullptr);
  EXPECT_EQ(devices.size(), 3u);

  // An empty driver in the list is the null-reference error.
  list->drivers.push_back(AutoRef<Drovan::Driver>());
  try {
    AddTxtsetupScsiDevices(devices, list.Get());
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), ErrNullReference);
  }
}

}  // namespace
