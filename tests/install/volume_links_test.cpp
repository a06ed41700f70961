// A hostile volume made of symbolic links: the fixture Windows with one of its files or folders
// replaced by a link outside the volume (absolute, or climbing with ".."), or by a link that stays
// inside. The driver install (file copy, CAB extraction, INF and catalog copy, the SYSTEM commit)
// and the scheduled installation (the staging copy under Temp, SOFTWARE's write-back) must leave
// everything outside the volume byte for byte as it was, and say what they refused.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "framework/system_locations.h"
#include "inf/engine_callbacks.h"
#include "inf/inf_processor.h"
#include "install/driver_storage_local.h"
#include "install/exports.h"
#include "message_ids.h"
#include "tests/inf/run_test_support.h"
#include "tests/registry/reg_test_support.h"

namespace {

using run_test::Device;
using run_test::Quote;
using run_test::RunCommand;

constexpr uint32_t kNoSuitableDriver = 0x1d0192;
constexpr uint32_t kRegistryCopyFailed = 0x1d019d;
constexpr const char* kCatRoot = "{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";

Drovan::HwIdRank ScsiController() { return Device({"PCI\\VEN_1234&DEV_5678"}); }

enum class Outcome {
  kInstalled,  // the run succeeds
  kRefused,    // the candidate fails: the device is not served, the call says so
  kRunFails,   // the hives cannot be had: the run fails with the registry error
};

struct Case {
  const char* what;
  // Shell commands run in the fixture folder: $W is the volume's WINDOWS folder, $S its system32,
  // $O the absolute path of the folder outside the volume.
  const char* setup;
  Outcome outcome;
  // What the refusal's trace says, for kRefused and kRunFails.
  const char* traced = "leads outside the volume";
  bool cab_driver = false;
};

std::string AllTraces() {
  std::string all;
  for (const std::string& line : run_test::TraceLines()) all += line + "\n";
  return all;
}

class VolumeLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts(
        {MessageId::kCannotCreateTargetFile, MessageId::kCopyFileFailedCritical,
         MessageId::kCopyFilesSectionFailed, MessageId::kOpenWindowsRegistryFailed,
         MessageId::kNoDriversInstalled, MessageId::kCopyScheduledDriversFailed,
         MessageId::kScheduleDriverFailed, MessageId::kSetRegistryValueFailed,
         MessageId::kNoAppropriateDevice, MessageId::kNetworkDriversPresent,
         MessageId::kNoNetworkDriversInstalled, MessageId::kOpenRegistryKeyFailed});
  }

  // A fresh fixture: the offline Windows, then `c`'s links; outside/ holds a file and a folder the
  // links may lead to.
  void Make(const Case& c) {
    run_test::ClearTraces();
    locations_.reset();  // restores the locations before a new override saves them
    dir_ = std::make_unique<run_test::ScratchDir>();
    locations_ = std::make_unique<run_test::ScratchLocations>(dir_->File("loc"));
    ASSERT_TRUE(run_test::MakeOfflineWindows(
        Fx(""), c.cab_driver ? "--cab-driver --net-driver" : "--net-driver"));
    int status = -1;
    RunCommand("cd " + Quote(Fx("")) + " && mkdir -p outside/dir && printf secret > " +
                   "outside/secret.sys && printf kept > outside/dir/kept && W=volume/WINDOWS " +
                   "S=volume/WINDOWS/system32 O=" + Quote(Fx("outside")) + " C=" + kCatRoot +
                   " && " + c.setup,
               &status);
    ASSERT_EQ(status, 0) << c.setup;
  }

  std::string Fx(const std::string& path) const { return dir_->File("fx/" + path); }

  // Every entry outside the volume (the driver folder included) with its kind, link text and
  // checksum.
  std::string OutsideState() const {
    return RunCommand("cd " + Quote(Fx("")) +
                      " && find . -path ./volume -prune -o -printf '%p %y %l\\n' | sort && "
                      "find . -path ./volume -prune -o -type f -exec sha256sum {} + | sort");
  }

  Common::Error Install() {
    std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
    posix_dir drivers(Fx("drivers"));
    EXPECT_TRUE(engine->AddLocation(&drivers, nullptr));
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
    thrown_ = false;
    try {
      return engine->InstallDrivers({ScsiController()}, root.get(), u"WINDOWS", true, nullptr);
    } catch (const Common::Error& error) {
      // The errors that end a run are thrown; the exports turn them into the call's result.
      thrown_ = true;
      return error;
    }
  }

  // Scheduled installation of the fixture's network adapter from the driver folder.
  Common::Error Schedule() {
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
    std::unique_ptr<HostVolumeDir> drivers = HostVolumeDir::OpenFolder(Fx("drivers"));
    Drovan::DriverStorageList storages;
    storages.push_back(CreateLocalDriverStorage(drivers.get()));
    const std::list<Drovan::HwIdRank> devices = {
        Device({"PCI\\VEN_10EC&DEV_8029&SUBSYS_802910EC", "PCI\\VEN_10EC&DEV_8029",
                "PCI\\CC_020000", "PCI\\CC_0200"})};
    const std::u16string windows = u"WINDOWS";
    return ScheduleForWindowsInstall(
        static_cast<Drovan::PciDeviceClass>(2), root.get(),
        std::basic_string<unsigned short>(windows.begin(), windows.end()), storages, nullptr,
        &devices);
  }

  // Builds `c`'s fixture and runs `run` over it; checks that nothing outside the volume changed,
  // that a refusal was traced, and that a refused hive ended the call with the registry's error.
  template <typename Run>
  Common::Error RunCase(const Case& c, Run run) {
    Make(c);
    const std::string before = OutsideState();
    const Common::Error result = run();
    EXPECT_EQ(OutsideState(), before);
    if (c.outcome != Outcome::kInstalled) {
      EXPECT_TRUE(run_test::TracedContaining(c.traced)) << AllTraces();
    }
    if (c.outcome == Outcome::kRunFails) {
      EXPECT_EQ(result.Code(), kRegistryCopyFailed) << AllTraces();
    }
    return result;
  }

  std::unique_ptr<run_test::ScratchDir> dir_;
  std::unique_ptr<run_test::ScratchLocations> locations_;
  bool thrown_ = false;
};

const Case kInstallCases[] = {
    {"driver file to a file outside", "ln -s $O/secret.sys $S/drivers/fixscsi.sys",
     Outcome::kRefused, "is a symbolic link"},
    {"driver file climbing out", "ln -s ../../../../outside/secret.sys $S/drivers/fixscsi.sys",
     Outcome::kRefused, "is a symbolic link"},
    {"drivers folder outside", "rm -r $S/drivers && ln -s $O/dir $S/drivers", Outcome::kRefused},
    {"drivers folder climbing out", "rm -r $S/drivers && ln -s ../../../outside/dir $S/drivers",
     Outcome::kRefused},
    {"INF folder outside", "rm -r $W/inf && ln -s $O/dir $W/inf", Outcome::kRefused},
    {"catalog folder climbing out",
     "rm -r $S/CatRoot/$C && ln -s ../../../../outside/dir $S/CatRoot/$C", Outcome::kRefused},
    {"CAB driver file to a file outside", "ln -s $O/secret.sys $S/drivers/fixscsi.sys",
     Outcome::kRefused, "leads outside the volume", true},
    {"CAB extraction into a folder outside", "rm -r $S/drivers && ln -s $O/dir $S/drivers",
     Outcome::kRefused, "leads outside the volume", true},
    {"config folder outside", "mv $S/config $O/config && ln -s $O/config $S/config",
     Outcome::kRunFails},
    {"SYSTEM file outside", "mv $S/config/system $O/system && ln -s $O/system $S/config/system",
     Outcome::kRunFails},
    // Links that stay on the volume are followed, as junctions on Windows are.
    {"drivers folder inside", "mv $S/drivers $W/drv && ln -s ../drv $S/drivers",
     Outcome::kInstalled},
    {"INF folder inside, absolute", "mv $W/inf $W/inf2 && ln -s \"$(pwd)/$W/inf2\" $W/inf",
     Outcome::kInstalled},
    {"CAB extraction through a folder inside", "mv $S/drivers $W/drv && ln -s ../drv $S/drivers",
     Outcome::kInstalled, "", true},
};

TEST_F(VolumeLinksTest, DriverInstallStaysInsideTheVolume) {
  for (const Case& c : kInstallCases) {
    SCOPED_TRACE(c.what);
    const Common::Error result = RunCase(c, [this] { return Install(); });
    EXPECT_EQ(thrown_, c.outcome == Outcome::kRunFails) << AllTraces();
    if (c.outcome == Outcome::kInstalled) {
      EXPECT_EQ(result.Code(), 0u) << AllTraces();
      EXPECT_EQ(run_test::HivexGet(Fx("volume/WINDOWS/system32/config/system"),
                                   "\\ControlSet001\\Services\\fixscsi", "Start"),
                "0");
    } else if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(result.Code(), kNoSuitableDriver) << AllTraces();
    }
  }
}

const Case kScheduleCases[] = {
    {"Temp folder outside", "ln -s $O/dir $W/Temp", Outcome::kRefused},
    {"Temp folder climbing out", "ln -s ../../outside/dir $W/Temp", Outcome::kRefused},
    {"SOFTWARE file outside",
     "mv $S/config/software $O/software && ln -s $O/software $S/config/software",
     Outcome::kRunFails},
    {"Temp folder inside", "mkdir $W/tmp2 && ln -s tmp2 $W/Temp", Outcome::kInstalled},
};

// A staging failure fails the candidate and the call still succeeds, as for any staging failure;
// a refused SOFTWARE ends the call before DevicePath is written.
TEST_F(VolumeLinksTest, StagingStaysInsideTheVolume) {
  for (const Case& c : kScheduleCases) {
    SCOPED_TRACE(c.what);
    const Common::Error result = RunCase(c, [this] { return Schedule(); });
    if (c.outcome == Outcome::kInstalled) {
      EXPECT_EQ(result.Code(), 0u) << AllTraces();
      EXPECT_EQ(run_test::ReadText(Fx("volume/WINDOWS/tmp2/NetCo9PCICC0200/netco.sys")),
                run_test::ReadText(Fx("drivers/netco.sys")));
    } else if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(result.Code(), 0u) << AllTraces();
      EXPECT_TRUE(run_test::TracedContaining("Failed to copy scheduled drivers")) << AllTraces();
    }
  }
}

}  // namespace
