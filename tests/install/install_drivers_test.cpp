// InstallDrivers through the export, on the offline Windows of the engine's fixture generator: the
// SCSI driver and the assistant installed, devices of the host and detected ones, the pass loop
// with a host that answers folders, none, or cancels, storages that connect late, explicit drivers
// with txtsetup.oem, and the failures that come back as the export's result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fileobj/host_volume_dir.h"
#include "fileobj/message_catalog_loader.h"
#include "fileobj/posix_dir.h"
#include "framework/message_catalog.h"
#include "install/exports.h"
#include "install/install_drivers_impl.h"
#include "message_ids.h"
#include "tests/hwdetect/hw_test_support.h"
#include "tests/inf/run_test_support.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/install/host_objects.h"
#include "tests/test_support.h"

namespace {

// The catalog loader runs while the program is loaded, as in the library.
__attribute__((used)) void (*const kCatalogLoader)(char*&) = &LoadModuleMessages;

using Drovan::HwIdRank;
using hive_test::Quote;
using hive_test::RunCommand;
using run_test::HivexGet;

constexpr const char* kCs = "\\ControlSet001";
constexpr const char* kScsiId = "PCI\\VEN_1234&DEV_5678";

std::string Message(const Common::Error& error) { return engine_test::MessageOf(error); }

std::basic_string<unsigned short> HostText(const std::string& text) {
  return std::basic_string<unsigned short>(text.begin(), text.end());
}

// A folder of the host whose deletion is counted.
class TrackedDir final : public posix_dir {
 public:
  TrackedDir(const std::string& path, int* deleted) : posix_dir(path), deleted_(deleted) {}
  ~TrackedDir() override { ++*deleted_; }

 private:
  int* deleted_;
};

// The host's callback: answers folder requests from a script of cycles, counts what it is asked.
class HostCallback final : public Drovan::InstallDriversCallback {
 public:
  bool Progress(uint32_t position) override {
    positions.push_back(position);
    if (on_progress) on_progress();
    return true;
  }
  bool IsCancelled() override {
    return cancel_after_progress >= 0 && static_cast<int>(positions.size()) > cancel_after_progress;
  }
  std::unique_ptr<ri_dir> RequestDriverFolder(const HwIdRank& device) override {
    requested.push_back(device.ids[0]);
    const auto folder = folders.find(device.ids[0]);
    if (folder == folders.end() || folder->second.empty()) return nullptr;
    const std::string path = folder->second.front();
    folder->second.erase(folder->second.begin());
    return std::make_unique<TrackedDir>(path, &deleted);
  }
  std::unique_ptr<ri_dir> RequestFile(const Processor::String&, const Processor::String&,
                                      const Processor::String& name) override {
    std::string text;
    name.toUTF8String(text);
    files.push_back(text);
    return nullptr;
  }
  bool ConnectStorage(Drovan::DriverStorage* storage) override {
    ++connects;
    if (on_connect) on_connect(storage);
    return true;
  }

  int cancel_after_progress = -1;
  std::map<std::string, std::vector<std::string>> folders;  // first ID -> folders, one a cycle
  std::vector<uint32_t> positions;
  std::vector<std::string> requested;
  std::vector<std::string> files;
  int connects = 0;
  int deleted = 0;
  std::function<void(Drovan::DriverStorage*)> on_connect;
  std::function<void()> on_progress;
};

// A storage of the host over a folder, connected from the start or only by ConnectStorage.
class HostStorage final : public Drovan::DriverStorage {
 public:
  HostStorage(const std::string& folder, bool connected) : folder_(folder), connected_(connected) {
    path_ = Processor::String(folder.c_str());
  }
  const Processor::String& GetPath() override { return path_; }
  ri_dir* GetDirectory() override {
    if (!connected_) return nullptr;
    if (dir_ == nullptr) dir_ = std::make_unique<posix_dir>(folder_);
    return dir_.get();
  }
  void Connect() { connected_ = true; }

 private:
  std::string folder_;
  bool connected_;
  Processor::String path_;
  std::unique_ptr<posix_dir> dir_;
};

class InstallDriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    traces_ = std::make_unique<engine_test::TraceCapture>();
    ASSERT_NE(CatalogText(MessageId::kOperationCanceled), nullptr);
    locations_ = std::make_unique<run_test::ScratchLocations>(dir_.path());
    ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  }
  // Whatever way a call ended, its private folder is gone.
  void TearDown() override {
    EXPECT_EQ(AssistantFolders(), "");
    locations_.reset();
  }

  // The assistant folders in the temporary directory with their modes, and their files.
  std::string AssistantFolders() const {
    return RunCommand("cd " + Quote(locations_->temp) +
                      " && stat -c '%n %a' assistant-* assistant-*/* 2>/dev/null");
  }

  std::string Fx(const std::string& path) const { return dir_.File("fx/" + path); }
  std::string Win(const std::string& path) const { return Fx("volume/WINDOWS/" + path); }
  std::string System() const { return Win("system32/config/system"); }
  std::string Software() const { return Win("system32/config/software"); }

  Common::Error Run(const Drovan::InstallDriversParams* params,
                    const std::string& windows = "WINDOWS") {
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
    return InstallDrivers(root.get(), HostText(windows), params);
  }

  Processor::AutoRef<HostStorage> Storage(const std::string& folder, bool connected = true) {
    return Processor::AutoRef<HostStorage>(new HostStorage(folder, connected),
                                           Processor::kAttachRef);
  }

  // The hardware IDs traced as the call's device list, in order.
  std::vector<std::string> TracedDevices() const {
    std::vector<std::string> ids;
    for (const auto& line : traces_->Lines()) {
      if (line.level == Common::EventLevelInfo && line.id == 0 &&
          line.text.find(' ') == std::string::npos) {
        ids.push_back(line.text);
      }
    }
    return ids;
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : traces_->Lines()) {
      if (line.text == text) return true;
    }
    return false;
  }

  bool ScsiInstalled() const {
    return HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start") == "0";
  }

  hive_test::ScratchDir dir_;
  std::unique_ptr<engine_test::TraceCapture> traces_;
  std::unique_ptr<run_test::ScratchLocations> locations_;
};

// The main job: the host names the device and a storage that holds its driver.
TEST_F(InstallDriversTest, InstallsTheDriverAndTheAssistant) {
  HostCallback host;
  std::string during;  // the assistant's folder as the call's first progress report finds it
  host.on_progress = [&] {
    if (during.empty()) during = AssistantFolders();
  };
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.devices.push_back(HwIdRank(1, kScsiId));
  params.storages.push_back(Storage(Fx("drivers")));
  ASSERT_EQ(AssistantFolders(), "");
  const Common::Error result = Run(&params);
  ASSERT_EQ(result.Code(), 0u) << Message(result);

  EXPECT_TRUE(ScsiInstalled());
  const std::string cddb =
      std::string(kCs) + "\\Control\\CriticalDeviceDatabase\\PCI#VEN_1234&DEV_5678";
  EXPECT_EQ(HivexGet(System(), cddb, "Service"), "fixscsi");

  // The assistant: its program in system32, an automatic own-process service as LocalSystem,
  // and the value that suppresses the new-hardware dialogs of Windows 5.1.
  const std::string service = std::string(kCs) + "\\Services\\ZKTService";
  EXPECT_EQ(HivexGet(System(), service, "Start"), "2");
  EXPECT_EQ(HivexGet(System(), service, "Type"), "16");
  EXPECT_EQ(HivexGet(System(), service, "ObjectName"), "LocalSystem");
  EXPECT_EQ(HivexGet(System(), service, "DisplayName"), "Velmark Drovan Assistant");
  EXPECT_EQ(HivexGet(Software(), "\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings",
                     "SuppressNewHWUI"),
            "1");
  struct stat program {};
  ASSERT_EQ(stat(Win("system32/drovan_assistant.exe").c_str(), &program), 0);
  EXPECT_EQ(RunCommand("head -c 2 " + Quote(Win("system32/drovan_assistant.exe"))), "MZ");

  // The host's devices replace detection (the hardware root is empty, so detection would fail);
  // the pseudo-devices and the assistant's device follow them.
  EXPECT_EQ(TracedDevices(), (std::vector<std::string>{kScsiId, "primary_ide_channel",
                                                       "secondary_ide_channel", "DisableHWUI_ID"}));
  // Only the IDE channels were left for the host to help with; it had no folder.
  EXPECT_EQ(host.requested,
            (std::vector<std::string>{"primary_ide_channel", "secondary_ide_channel"}));
  EXPECT_FALSE(host.positions.empty());
  EXPECT_TRUE(Traced("Driver storage '" + Fx("drivers") + "' is used."));
  EXPECT_TRUE(Traced("Exit InstallDrivers."));

  // The assistant's folder is one of the call's own, for its owner only, and goes with the call.
  EXPECT_TRUE(std::regex_match(during, std::regex("(assistant-[0-9A-F]{32}) 700\n"
                                                  "\\1/assistant.inf 600\n"
                                                  "\\1/drovan_assistant.exe 600\n")))
      << during;
  EXPECT_EQ(AssistantFolders(), "");
}

TEST_F(InstallDriversTest, FoldersOfTheHostAreSearchedInTheNextPassAndThenDeleted) {
  HostCallback host;
  host.folders[kScsiId] = {Fx("drivers")};
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.devices.push_back(HwIdRank(1, kScsiId));
  const Common::Error result = Run(&params);
  ASSERT_EQ(result.Code(), 0u) << Message(result);
  EXPECT_TRUE(ScsiInstalled());
  EXPECT_EQ(host.requested,
            (std::vector<std::string>{kScsiId, "primary_ide_channel", "secondary_ide_channel",
                                      "primary_ide_channel", "secondary_ide_channel"}));
  EXPECT_EQ(host.deleted, 1);
  EXPECT_TRUE(Traced("Driver for 'PCI\\VEN_1234&DEV_5678' not found."));
}

TEST_F(InstallDriversTest, HostThatCancels) {
  // Right after a folder request.
  {
    HostCallback host;
    host.cancel_after_progress = 1000;
    Drovan::InstallDriversParams params;
    params.callback = &host;
    params.devices.push_back(HwIdRank(1, kScsiId));
    host.folders[kScsiId] = {Fx("drivers")};
    struct CancelOnRequest final : public Drovan::InstallDriversCallback {
      explicit CancelOnRequest(HostCallback& host_callback) : inner(host_callback) {}
      bool Progress(uint32_t p) override { return inner.Progress(p); }
      bool IsCancelled() override { return !inner.requested.empty(); }
      std::unique_ptr<ri_dir> RequestDriverFolder(const HwIdRank& d) override {
        return inner.RequestDriverFolder(d);
      }
      std::unique_ptr<ri_dir> RequestFile(const Processor::String& a, const Processor::String& b,
                                          const Processor::String& c) override {
        return inner.RequestFile(a, b, c);
      }
      bool ConnectStorage(Drovan::DriverStorage* s) override { return inner.ConnectStorage(s); }
      HostCallback& inner;
    } cancelling(host);
    params.callback = &cancelling;
    const Common::Error result = Run(&params);
    EXPECT_EQ(result.Code(), 0x1d0001u);
    EXPECT_EQ(Message(result), "Velmark Halvane operation has been canceled.");
    EXPECT_EQ(host.requested.size(), 1u);
    EXPECT_EQ(host.deleted, 1);  // the folder just returned
  }
  // During the pass: the engine's progress reports reach the host, which cancels.
  {
    HostCallback host;
    host.cancel_after_progress = 0;
    Drovan::InstallDriversParams params;
    params.callback = &host;
    params.devices.push_back(HwIdRank(1, kScsiId));
    params.storages.push_back(Storage(Fx("drivers")));
    const Common::Error result = Run(&params);
    EXPECT_EQ(result.Code(), 0x1d0001u);
    EXPECT_EQ(Message(result), "Velmark Halvane operation has been canceled.");
    EXPECT_EQ(host.positions.size(), 1u);
    EXPECT_FALSE(ScsiInstalled());
  }
}

TEST_F(InstallDriversTest, StoragesConnectOnceThroughTheHost) {
  HostCallback host;
  Processor::AutoRef<HostStorage> late = Storage(Fx("drivers"), false);
  Processor::AutoRef<HostStorage> never = Storage(Fx("nowhere"), false);
  host.on_connect = [&](Drovan::DriverStorage* storage) {
    if (storage == late.Get()) late->Connect();
  };
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.devices.push_back(HwIdRank(1, kScsiId));
  params.storages.push_back(never);
  params.storages.push_back(late);
  const Common::Error result = Run(&params);
  ASSERT_EQ(result.Code(), 0u) << Message(result);
  EXPECT_TRUE(ScsiInstalled());
  EXPECT_EQ(host.connects, 2);
  EXPECT_TRUE(Traced("Failed to connect to driver storage '" + Fx("nowhere") + "'."));
  EXPECT_TRUE(Traced("Driver storage '" + Fx("drivers") + "' is used."));

  // Cancelled right after the connection request: 0x1d0193.
  HostCallback cancelling;
  cancelling.on_connect = [&](Drovan::DriverStorage*) { cancelling.cancel_after_progress = 0; };
  cancelling.positions.push_back(0);
  Drovan::InstallDriversParams again;
  again.callback = &cancelling;
  again.devices.push_back(HwIdRank(1, kScsiId));
  again.storages.push_back(Storage(Fx("nowhere"), false));
  const Common::Error stopped = Run(&again);
  EXPECT_EQ(stopped.Code(), 0x1d0193u);
  EXPECT_EQ(Message(stopped), "Velmark Halvane operation has been canceled.");
}

// A pass that meets no INF file at all ends the call with its error even though a callback is
// there. The host removes the assistant's INF while its storage is being connected.
TEST_F(InstallDriversTest, PassWithoutAnyInf) {
  HostCallback host;
  host.on_connect = [&](Drovan::DriverStorage*) {
    RunCommand("rm -f " + Quote(locations_->temp) + "/assistant-*/assistant.inf");
  };
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.devices.push_back(HwIdRank(1, kScsiId));
  params.storages.push_back(Storage(Fx("nowhere"), false));
  const Common::Error result = Run(&params);
  EXPECT_EQ(result.Code(), 0x1d019bu) << Message(result);
  EXPECT_TRUE(host.requested.empty());
}

// A pass whose SYSTEM copy was discarded (one device failed, 0x1d0192) has served nobody: the
// device it installed stays in the list, and the call that ends after it returns that error.
TEST_F(InstallDriversTest, DevicesOfADiscardedPassAreNotServed) {
  HostCallback host;
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.devices.push_back(HwIdRank(1, kScsiId));
  params.devices.push_back(HwIdRank(1, "PCI\\VEN_1234&DEV_9999"));  // its file exists nowhere
  params.storages.push_back(Storage(Fx("drivers")));
  const Common::Error result = Run(&params);
  EXPECT_EQ(result.Code(), 0x1d0192u) << Message(result);
  EXPECT_FALSE(ScsiInstalled());
  EXPECT_EQ(host.requested.front(), kScsiId);
  EXPECT_EQ(host.files, (std::vector<std::string>{"missing.sys"}));
}

TEST_F(InstallDriversTest, RefusedArgumentsAndUnusableWindows) {
  Drovan::InstallDriversParams params;
  params.devices.push_back(HwIdRank());
  const Common::Error no_ids = Run(&params);
  EXPECT_EQ(no_ids.Code(), 0x1d0002u);
  EXPECT_EQ(Message(no_ids), "Invalid arguments for 'InstallDrivers' are specified.");
  const Common::Error no_root = InstallDrivers(nullptr, HostText("WINDOWS"), nullptr);
  EXPECT_EQ(no_root.Code(), 0x1d0002u);
  EXPECT_EQ(Run(nullptr, "NOWINDOWS").Code(), 0x1d0007u);
  // Nothing of the call was made: no assistant folder.
  EXPECT_EQ(RunCommand("ls -A " + Quote(locations_->temp)), "");
}

// Nothing but a Common::Error leaves the export: whatever else is thrown inside the call (here by
// the host's storage) comes back as an error, traced.
TEST_F(InstallDriversTest, EveryExceptionComesBackAsAnError) {
  for (const install_test::ForeignException& thrown : install_test::ForeignExceptions()) {
    SCOPED_TRACE(thrown.what);
    Drovan::InstallDriversParams params;
    params.devices.push_back(HwIdRank(1, kScsiId));
    params.storages.push_back(Processor::AutoRef<Drovan::DriverStorage>(
        new install_test::ThrowingStorage(thrown.raise), Processor::kAttachRef));
    traces_->Clear();
    Common::Error result;
    EXPECT_NO_THROW(result = Run(&params));
    EXPECT_EQ(result.Code(), thrown.code);
    EXPECT_EQ(Message(result), thrown.message);
    ASSERT_FALSE(traces_->Errors().empty());
    EXPECT_EQ(traces_->Errors().back().code, thrown.code);
  }
}

// Without a parameter block the devices are detected; a device left without driver ends the call
// with 0x1d0194.
TEST_F(InstallDriversTest, DetectedDevicesWithoutParameterBlock) {
  run_test::AddPciFunction(locations_->hw, "00", "01.0", 0x1234, 0x5678, 0x01, 0x00);
  const Common::Error result = Run(nullptr);
  EXPECT_EQ(result.Code(), 0x1d0194u);
  EXPECT_EQ(Message(result),
            "Device driver 'PCI\\VEN_1234&DEV_5678&SUBSYS_00000000&REV_00' for "
            "'WINDOWS' cannot be found.");
  const std::vector<std::string> devices = TracedDevices();
  ASSERT_GE(devices.size(), 4u);
  EXPECT_EQ(devices.front(), "PCI\\VEN_1234&DEV_5678&SUBSYS_00000000&REV_00");
  EXPECT_EQ(devices.back(), "DisableHWUI_ID");
}

// Without a parameter block, a call that serves every device succeeds: the installed devices are
// recorded although the host gave no callback. The offline Windows' own INF directory serves the
// detected SCSI controller, the HAL kind and the IDE channels.
TEST_F(InstallDriversTest, EveryDeviceServedWithoutParameterBlock) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx(""), "--cab-driver"));
  run_test::AddPciFunction(locations_->hw, "00", "01.0", 0x1234, 0x5678, 0x01, 0x00);
  const std::string models = R"([Version]
Signature="$Windows NT$"
ClassGUID=%s
Provider=Test

[Manufacturer]
Test=Models

[Models]
%%s

[Plain_Inst]
AddReg=Plain_AddReg

[Plain_AddReg]
HKLM,"System\CurrentControlSet\Services\plain","Seen",0x00010001,1
)";
  const auto write_inf = [&](const std::string& name, const std::string& guid,
                             const std::string& lines) {
    std::string text = models;
    text.replace(text.find("%s"), 2, guid);
    text.replace(text.find("%%s"), 3, lines);
    run_test::WriteText(Win("inf/" + name), text);
  };
  write_inf("hdc.inf", "{4D36E96A-E325-11CE-BFC1-08002BE10318}",
            "Primary=Plain_Inst,primary_ide_channel\nSecondary=Plain_Inst,secondary_ide_channel");
  write_inf("hal.inf", "{4D36E966-E325-11CE-BFC1-08002BE10318}",
            "Eisa=Plain_Inst,E_ISA_UP\nMps=Plain_Inst,MPS_UP\nMpsMp=Plain_Inst,MPS_MP");
  const Common::Error result = Run(nullptr);
  EXPECT_EQ(result.Code(), 0u) << Message(result) << " "
                               << ::testing::PrintToString(TracedDevices());
  EXPECT_TRUE(ScsiInstalled());
  EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\ZKTService", "Start"), "2");
}

// The host's explicit drivers: their folders are preferred locations, and the devices that their
// txtsetup.oem names come last, after the assistant's device.
TEST_F(InstallDriversTest, ExplicitDrivers) {
  RunCommand("mkdir -p " + Quote(dir_.File("explicit")));
  run_test::WriteText(
      dir_.File("explicit/txtsetup.oem"),
      "[scsi]\nfix = \"Fixture RAID\"\n\n[HardwareIds.scsi.fix]\n"
      "id = \"PCI\\VEN_1234&DEV_5678\", \"fixscsi\"\nid = \"ROOT\\FIXRAID\", \"fixscsi\"\n");
  Processor::AutoRef<install_test::HostDriverList> list(new install_test::HostDriverList,
                                                        Processor::kAttachRef);
  list->drivers.push_back(install_test::MakeHostDriver("Fixture RAID", dir_.File("explicit")));
  list->folders = Processor::AutoRef<Drovan::Sources>(
      static_cast<Drovan::Sources*>(new install_test::HostDriver("folders", Fx("drivers"))),
      Processor::kAttachRef);
  HostCallback host;
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.drivers = list;
  params.devices.push_back(HwIdRank(1, kScsiId));
  const Common::Error result = Run(&params);
  ASSERT_EQ(result.Code(), 0u) << Message(result);
  EXPECT_TRUE(ScsiInstalled());
  EXPECT_EQ(TracedDevices(), (std::vector<std::string>{kScsiId, "primary_ide_channel",
                                                       "secondary_ide_channel", "DisableHWUI_ID"}));
  EXPECT_EQ(host.requested, (std::vector<std::string>{"primary_ide_channel",
                                                      "secondary_ide_channel", "ROOT\\FIXRAID"}));
}

// A storage of hostile INF files and an explicit driver whose txtsetup.oem names climbing paths
// change nothing outside the volume.
TEST_F(InstallDriversTest, HostileStorageStaysInsideTheVolume) {
  const std::string corpus = halvane_test::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is absent (HALVANE_SHARED_DIR)";
  RunCommand("mkdir -p " + Quote(dir_.File("explicit")));
  run_test::WriteText(dir_.File("explicit/txtsetup.oem"),
                      "[Disks]\nd1 = \"Disk\",\\..\\..\\disk1,\\..\\..\\\n\n"
                      "[scsi]\nfix = \"Fixture RAID\"\n\n"
                      "[Files.scsi.fix]\ndriver = d1,..\\..\\..\\evil.sys,fix\n"
                      "inf = d1,../../evil.inf\n\n"
                      "[HardwareIds.scsi.fix]\nid = \"ROOT\\FIXRAID\",\"..\\..\\evil\"\n");
  Processor::AutoRef<install_test::HostDriverList> list(new install_test::HostDriverList,
                                                        Processor::kAttachRef);
  list->drivers.push_back(install_test::MakeHostDriver("Fixture RAID", dir_.File("explicit")));
  HostCallback host;
  Drovan::InstallDriversParams params;
  params.callback = &host;
  params.drivers = list;
  for (const char* id :
       {"ROOT\\HOSTILE_COPYFILES", "ROOT\\HOSTILE_DESTDIRS", "ROOT\\HOSTILE_EMPTYKEY",
        "ROOT\\HOSTILE_LONGHEADER", "ROOT\\HOSTILE_SOURCES", kScsiId}) {
    params.devices.push_back(HwIdRank(1, id));
  }
  params.storages.push_back(Storage(corpus + "/inf"));
  const auto snapshot = [&] {
    return RunCommand("cd " + Quote(dir_.path()) +
                      " && find . -path ./fx/volume -prune -o -path ./tmp -prune -o -type f "
                      "-exec sha256sum {} + | sort; cd " +
                      Quote(corpus) + " && find . -type f -exec sha256sum {} + | sort");
  };
  const std::string before = snapshot();
  const Common::Error result = Run(&params);
  EXPECT_NE(result.Code(), 0u);
  EXPECT_TRUE(Traced("Driver storage '" + corpus + "/inf' is used."));
  EXPECT_TRUE(Traced("Failed to install driver for 'ROOT\\HOSTILE_SOURCES'."));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(
      RunCommand("find " + Quote(dir_.path()) + " " + Quote(dir_.path() + "/..") +
                 " -maxdepth 1 \\( -iname '*outside*' -o -iname 'pwn*' -o -iname 'evil*' \\)"),
      "");
  EXPECT_EQ(RunCommand("find " + Quote(Fx("volume")) +
                       " \\( -iname '*outside*' -o -iname 'pwn*' -o -iname 'evil*' \\)"),
            "");
}

// Only a 64-bit Windows on a processor without long mode is refused, before anything is written.
TEST_F(InstallDriversTest, SixtyFourBitWindowsNeedsLongMode) {
  const std::string ntdll = Win("system32/ntdll.dll");
  hive_test::Bytes image = hive_test::ReadFile(ntdll);
  ASSERT_GT(image.size(), 0x40u);
  const uint32_t pe = image[0x3C] | image[0x3D] << 8 | image[0x3E] << 16 | image[0x3F] << 24;
  ASSERT_GT(image.size(), pe + 6);
  struct Case {
    uint16_t machine;
    bool long_mode;
    bool refused;
  };
  for (const Case& c : {Case{0x8664, false, true}, Case{0x0200, false, true},
                        Case{0x8664, true, false}, Case{0x014C, false, false}}) {
    image[pe + 4] = c.machine & 0xFF;
    image[pe + 5] = c.machine >> 8;
    hive_test::WriteFile(ntdll, image);
    halvane_test::SetFakeProcessor("GenuineIntel", 0x6f6, c.long_mode);
    SystemLocations changed = GetSystemLocations();
    changed.cpuid = &halvane_test::FakeCpuid;
    SetSystemLocationsForTesting(changed);
    traces_->Clear();
    HostCallback host;
    Drovan::InstallDriversParams params;
    params.callback = &host;
    params.devices.push_back(HwIdRank(1, kScsiId));
    const Common::Error result = Run(&params);
    EXPECT_EQ(result.Code() == 0x1d0008u, c.refused) << std::hex << c.machine << Message(result);
    if (!c.refused) continue;
    EXPECT_EQ(Message(result), "Cannot run the selected OS on the current platform.");
    bool traced = false;
    for (const auto& line : traces_->Lines()) {
      traced |= line.level == 4 && line.text.rfind(
                                       "The backup archive contains an image of an "
                                       "x64-platform",
                                       0) == 0;
    }
    EXPECT_TRUE(traced);
    EXPECT_EQ(RunCommand("ls -A " + Quote(locations_->temp)), "");
  }
}

TEST(IsSystemDevice, FirstIdDecides) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"*PNP0C08", false},        {"*PNP0A08", false}, {"*PNP0A03", false},
      {"*PNP0501", true},         {"*pnp0501", false}, {"*ACPI0003", true},
      {"*ATK0110", true},         {"*AWY0001", true},  {"ACPI\\Processor", true},
      {"acpi\\processor", false}, {"PNP0C14", true},   {"primary_ide_channel", false},
      {"ACPIAPIC_UP", false},
  };
  for (const auto& [id, system] : cases) {
    HwIdRank device(1, id);
    device.ids.push_back("*PNP0C08");  // later IDs do not count
    EXPECT_EQ(IsSystemDevice(device), system) << id;
  }
}

}  // namespace
