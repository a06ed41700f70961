// The install run end to end over a generated offline Windows: the SCSI driver of the fixture's
// driver folder (or of the driver cache's CABs) installs, the hives are read back with hivex and
// libregf, and failures leave the volume's SYSTEM hive as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "inf/engine_callbacks.h"
#include "inf/inf_processor.h"
#include "inf/inf_processor_impl.h"
#include "inf/syntax/inf.h"
#include "tests/fileobj/dir_wrappers.h"
#include "tests/inf/run_test_support.h"

namespace {

using Drovan::HwIdRank;
using run_test::Device;
using run_test::HivexGet;
using run_test::Quote;
using run_test::RunCommand;
using run_test::ScratchDir;

constexpr const char* kCs = "\\ControlSet001";

// The fixture controller: four IDs, the last of which the INF's model names.
HwIdRank ScsiController() {
  return Device({"PCI\\VEN_1234&DEV_5678&SUBSYS_00011234&REV_01",
                 "PCI\\VEN_1234&DEV_5678&SUBSYS_00011234", "PCI\\VEN_1234&DEV_5678&REV_01",
                 "PCI\\VEN_1234&DEV_5678"});
}

// The controller whose section copies a file that exists nowhere.
HwIdRank BrokenController() { return Device({"PCI\\VEN_1234&DEV_9999"}); }

// Records the events of a run; may throw at a chosen event.
class Listener : public Drovan::OperationsProgress {
 public:
  void OnInfFile(const char16_t* name) override {
    inf_files.push_back(run_test::Utf8(name));
    if (throw_on_inf_file) throw Common::Error(0x5eed, 0x1d0001, "cancelled by the test");
  }
  void OnOperation(const char16_t* step) override { operations.push_back(run_test::Utf8(step)); }
  void OnProgress(uint32_t position, uint32_t total) override {
    EXPECT_EQ(total, 100u);
    positions.push_back(position);
  }
  void OnDeviceInstall(const HwIdRank& device, const char16_t* manufacturer,
                       const char16_t* model) override {
    installs.push_back(device.ids[0] + "|" + run_test::Utf8(manufacturer) + "|" +
                       run_test::Utf8(model));
    if (throw_on_install) throw Common::Error(0x5eed, 0x1d0001, "cancelled by the test");
  }
  void OnDeviceResult(const HwIdRank& device, const Common::Error& result) override {
    results.emplace_back(device.ids[0], result.Code());
  }

  bool throw_on_install = false;
  bool throw_on_inf_file = false;
  std::vector<std::string> inf_files;
  std::vector<std::string> operations;
  std::vector<uint32_t> positions;
  std::vector<std::string> installs;
  std::vector<std::pair<std::string, uint32_t>> results;
};

// Key path -> its value lines, from the hivex listing.
std::map<std::string, std::set<std::string>> ListingByKey(const std::string& listing) {
  std::map<std::string, std::set<std::string>> keys;
  std::istringstream lines(listing);
  std::string key;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("Windows Registry", 0) == 0) continue;
    if (line[0] == '[') {
      key = line.substr(1, line.size() - 2);
      keys[key];
    } else {
      keys[key].insert(line);
    }
  }
  return keys;
}

// The listing of hivexregedit --export of the whole hive; empty when it fails.
std::string RegeditExport(const std::string& hive) {
  int status = -1;
  const std::string out = RunCommand("hivexregedit --export " + Quote(hive) + " '\\'", &status);
  return status == 0 ? out : std::string();
}

std::string Sha256(const std::string& path) {
  return RunCommand("sha256sum " + Quote(path) + " | cut -d' ' -f1");
}

bool SameBytes(const std::string& a, const std::string& b) {
  int status = -1;
  RunCommand("cmp -s " + Quote(a) + " " + Quote(b), &status);
  return status == 0;
}

class InstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts({269, 273,  274,  277,  281,  284,  320, 480, 484, 486,
                                593, 595,  596,  598,  600,  601,  602, 603, 604, 605,
                                783, 1001, 1082, 1160, 1173, 1174, 208, 209, 210});
    run_test::ClearTraces();
    locations_ = std::make_unique<run_test::ScratchLocations>(dir_.path());
  }
  void TearDown() override { locations_.reset(); }

  std::string Fx(const std::string& path) const { return dir_.File("fx/" + path); }
  std::string Win(const std::string& path) const { return Fx("volume/WINDOWS/" + path); }
  std::string System() const { return Win("system32/config/system"); }

  // Runs the engine over the fixture volume with `locations` (folders below fx/) as plain
  // locations.
  Common::Error Run(const std::list<HwIdRank>& devices, const std::vector<std::string>& locations,
                    bool search_windows_inf = true, const Drovan::LocationInfo* options = nullptr) {
    std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
    std::vector<std::unique_ptr<posix_dir>> folders;
    for (const std::string& location : locations) {
      folders.push_back(std::make_unique<posix_dir>(Fx(location)));
      EXPECT_TRUE(engine->AddLocation(folders.back().get(), options));
    }
    engine->AddProgressListener(&listener_);
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
    // The location list as the run leaves it, also when the run throws.
    struct CountLocations {
      Drovan::InfProcessor& engine;
      size_t& count;
      ~CountLocations() { count = dynamic_cast<InfProcessorImpl&>(engine).Locations().size(); }
    } counter{*engine, locations_after_};
    return engine->InstallDrivers(devices, root.get(), u"WINDOWS", search_windows_inf, nullptr);
  }

  bool TempIsEmpty() const { return RunCommand("ls -A " + Quote(locations_->temp)).empty(); }

  ScratchDir dir_;
  Listener listener_;
  size_t locations_after_ = 0;
  std::unique_ptr<run_test::ScratchLocations> locations_;
};

TEST_F(InstallRunTest, DriverFolderInstallsIntoTheOfflineWindows) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  const std::string before = RegeditExport(System());
  ASSERT_FALSE(before.empty());

  const Common::Error result = Run({ScsiController()}, {"drivers"});
  EXPECT_EQ(result.Code(), 0u);

  // Files: the driver, the INF and its catalog.
  EXPECT_TRUE(SameBytes(Fx("drivers/fixscsi.sys"), Win("system32/drivers/fixscsi.sys")));
  EXPECT_TRUE(SameBytes(Fx("drivers/fixscsi.inf"), Win("inf/fixscsi.inf")));
  EXPECT_TRUE(
      SameBytes(Fx("drivers/fixscsi.cat"),
                Win("system32/CatRoot/{F750E6C3-38EE-11D1-85E5-00C04FC295EE}/fixscsi.cat")));

  // The service, its image path's type through libregf, the AddReg value, the database key.
  const std::string service = std::string(kCs) + "\\Services\\fixscsi";
  EXPECT_EQ(HivexGet(System(), service, "Start"), "0");
  EXPECT_EQ(HivexGet(System(), service, "Type"), "1");
  EXPECT_EQ(HivexGet(System(), service, "ImagePath"), "System32\\drivers\\fixscsi.sys");
  EXPECT_TRUE(std::regex_search(
      reg_test::RegfListing(System()),
      std::regex("Value: [0-9]+ ImagePath\nType: expandable string \\(REG_EXPAND_SZ\\)")));
  EXPECT_EQ(HivexGet(System(), service + "\\Parameters", "DriverPath"),
            "C:\\WINDOWS\\system32\\drivers\\fixscsi.sys");
  const std::string cddb =
      std::string(kCs) + "\\Control\\CriticalDeviceDatabase\\PCI#VEN_1234&DEV_5678";
  EXPECT_EQ(HivexGet(System(), cddb, "ClassGUID"), "{4D36E97B-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(HivexGet(System(), cddb, "Service"), "fixscsi");

  // Nothing else in SYSTEM changed: every key before is still there with the same values, and
  // every new key belongs to the driver's service or its database entry.
  const auto old_keys = ListingByKey(before);
  const auto new_keys = ListingByKey(RegeditExport(System()));
  for (const auto& [key, values] : old_keys) {
    ASSERT_TRUE(new_keys.count(key)) << key;
    EXPECT_EQ(new_keys.at(key), values) << key;
  }
  EXPECT_TRUE(new_keys.count("\\ControlSet001\\Services\\fixscsi\\Parameters"));
  for (const auto& [key, values] : new_keys) {
    if (old_keys.count(key)) continue;
    const bool expected =
        key.rfind("\\ControlSet001\\Services\\fixscsi", 0) == 0 ||
        key == "\\ControlSet001\\Control\\CriticalDeviceDatabase\\PCI#VEN_1234&DEV_5678";
    EXPECT_TRUE(expected) << key;
  }

  // Events: the device is announced with its best candidate's names and ends installed.
  EXPECT_EQ(listener_.installs,
            (std::vector<std::string>{ScsiController().ids[0] +
                                      "|Fixture Storage|Fixture SCSI Controller"}));
  EXPECT_EQ(listener_.results,
            (std::vector<std::pair<std::string, uint32_t>>{{ScsiController().ids[0], 0u}}));
  EXPECT_EQ(listener_.operations,
            (std::vector<std::string>{"CopyFiles", "AddReg", "FIXSCSI_INST.Services",
                                      "Install to critical database"}));
  EXPECT_EQ(listener_.positions.front(), 0u);
  EXPECT_EQ(listener_.positions.back(), 100u);
  EXPECT_TRUE(TempIsEmpty());
}

class Recursive : public Drovan::LocationInfo {
 public:
  bool IsForcing() const override { return false; }
  bool IsRecursive() const override { return true; }
};

TEST_F(InstallRunTest, InfInASubdirectoryServesTwoDevices) {
  // Each match keeps a handle of its own on the subdirectory; the leak check of the sanitizer
  // build sees them all released.
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  RunCommand("mkdir -p " + Quote(Fx("tree")) + " && mv " + Quote(Fx("drivers")) + " " +
             Quote(Fx("tree/sub")));
  const Recursive recursive;
  const Common::Error result =
      Run({ScsiController(), Device({"PCI\\VEN_1234&DEV_5678"})}, {"tree"}, true, &recursive);
  EXPECT_EQ(result.Code(), 0u);
  EXPECT_EQ(listener_.results.size(), 2u);
  EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start"), "0");
}

// A location whose subdirectory handles are wrappers too, so that the handles alive at any time
// can be counted.
class TrackedDir : public halvane_test::ReadOnlyDir {
 public:
  TrackedDir(const std::string& path, int& live) : ForwardingReadDir(path), live_(live) { ++live_; }
  ~TrackedDir() override { --live_; }
  using ForwardingReadDir::OpenDir;
  i_dir* OpenDir(const char16_t* name) override { return Wrap(ForwardingReadDir::OpenDir(name)); }
  i_dir* OpenDir(i_dir::iterator* entry) override {
    return Wrap(ForwardingReadDir::OpenDir(entry));
  }

 private:
  i_dir* Wrap(i_dir* opened) {
    if (opened == nullptr) return nullptr;
    std::unique_ptr<i_dir> inner(opened);
    return new TrackedDir(dynamic_cast<posix_dir&>(*inner).NarrowPath(), live_);
  }
  int& live_;
};

TEST_F(InstallRunTest, SubdirectoryHandlesOfTwoMatchesLiveUntilTheRunEnds) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  RunCommand("mkdir -p " + Quote(Fx("tree/other")) + " && mv " + Quote(Fx("drivers")) + " " +
             Quote(Fx("tree/sub")));
  // The handles alive when each device's install begins.
  struct Watcher : Listener {
    explicit Watcher(const int& count) : live(count) {}
    void OnDeviceInstall(const HwIdRank&, const char16_t*, const char16_t*) override {
      at_install.push_back(live);
    }
    const int& live;
    std::vector<int> at_install;
  };
  int live = 0;
  {
    const Recursive recursive;
    TrackedDir tree(Fx("tree"), live);
    Watcher watcher(live);
    std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
    ASSERT_TRUE(engine->AddLocation(&tree, &recursive));
    engine->AddProgressListener(&watcher);
    // The test's location and the engine's own handle on it.
    ASSERT_EQ(live, 2);
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
    const Common::Error result =
        engine->InstallDrivers({ScsiController(), Device({"PCI\\VEN_1234&DEV_5678"})}, root.get(),
                               u"WINDOWS", true, nullptr);
    EXPECT_EQ(result.Code(), 0u);
    // The walk is over when the installs begin: what is left is one handle on the subdirectory
    // for each match, and after the run none of them.
    EXPECT_EQ(watcher.at_install, (std::vector<int>{4, 4}));
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start"), "0");
}

TEST_F(InstallRunTest, DeviceWithoutCandidatesBeforeAnInstalledOneLetsTheRunCommit) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  const HwIdRank unserved = Device({"PCI\\VEN_FFFF&DEV_0001"});
  const Common::Error result = Run({unserved, ScsiController()}, {"drivers"});
  EXPECT_EQ(result.Code(), 0u);
  EXPECT_EQ(listener_.results,
            (std::vector<std::pair<std::string, uint32_t>>{{ScsiController().ids[0], 0u}}));
  // The install phase: one mark per device (step 50 / 2), then the end.
  ASSERT_GE(listener_.positions.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(listener_.positions.end() - 4, listener_.positions.end()),
            (std::vector<uint32_t>{50, 50, 75, 100}));
  // Committed: the volume's SYSTEM holds the service.
  EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start"), "0");
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(InstallRunTest, InfInTheWindowsInfDirectoryIsNotCopiedOntoItself) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  RunCommand("cp " + Quote(Fx("drivers")) + "/* " + Quote(Win("inf")));
  const Common::Error result = Run({ScsiController()}, {});
  EXPECT_EQ(result.Code(), 0u);
  // The INF keeps its bytes; its catalog stays where it is, none goes to CatRoot.
  EXPECT_TRUE(SameBytes(Fx("drivers/fixscsi.inf"), Win("inf/fixscsi.inf")));
  EXPECT_FALSE(
      std::ifstream(Win("system32/CatRoot/{F750E6C3-38EE-11D1-85E5-00C04FC295EE}/fixscsi.cat"))
          .good());
  EXPECT_TRUE(SameBytes(Fx("drivers/fixscsi.sys"), Win("system32/drivers/fixscsi.sys")));
  EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start"), "0");
}

TEST_F(InstallRunTest, DriverFileFromTheNewerOfTwoCabinets) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx(""), "--cab-driver"));
  const Common::Error result = Run({ScsiController()}, {});
  EXPECT_EQ(result.Code(), 0u);
  const std::string newer =
      RunCommand("cabextract -q -p " + Quote(Win("Driver Cache/i386/new.cab")) + " fixscsi.sys");
  EXPECT_EQ(newer, "new driver bytes");
  EXPECT_EQ(run_test::ReadText(Win("system32/drivers/fixscsi.sys")), newer);
  EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start"), "0");
}

TEST_F(InstallRunTest, MissingFileWithoutCallbackCommitsNothing) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  RunCommand("rm " + Quote(Fx("drivers/fixscsi.sys")));
  const std::string before = Sha256(System());
  const Common::Error result = Run({ScsiController()}, {"drivers"});
  EXPECT_EQ(result.Code(), 0x1d0192u);
  EXPECT_EQ(Sha256(System()), before);
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(InstallRunTest, ListenerThrowingInTheSearchOrTheInstallPhaseCommitsNothing) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  const std::string before = Sha256(System());
  for (bool in_search : {true, false}) {
    SCOPED_TRACE(in_search ? "OnInfFile throws" : "OnDeviceInstall throws");
    listener_ = Listener();
    listener_.throw_on_inf_file = in_search;
    listener_.throw_on_install = !in_search;
    try {
      Common::DiscardError(Run({ScsiController()}, {"drivers"}));
      ADD_FAILURE() << "the listener's error did not come through";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x1d0001u);
    }
    // The run stopped at the first INF file, or before the device's first candidate.
    EXPECT_EQ(listener_.inf_files.size(), 1u);
    EXPECT_TRUE(listener_.operations.empty());
    // The Windows INF directory the run put first is out of the list again.
    EXPECT_EQ(locations_after_, 1u);
    EXPECT_EQ(Sha256(System()), before);
    EXPECT_TRUE(TempIsEmpty());
  }
}

TEST_F(InstallRunTest, FirstDeviceFailingKeepsTheSecondUncommitted) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  const std::string before = Sha256(System());
  const Common::Error result = Run({BrokenController(), ScsiController()}, {"drivers"});
  EXPECT_EQ(result.Code(), 0x1d0192u);
  std::u16string message;
  result.GetMessage(message);
  EXPECT_EQ(run_test::Utf8(message.c_str()), "No drivers have been installed by Velmark Halvane.");
  EXPECT_EQ(listener_.results,
            (std::vector<std::pair<std::string, uint32_t>>{{BrokenController().ids[0], 0x1d0192u},
                                                           {ScsiController().ids[0], 0u}}));
  EXPECT_EQ(Sha256(System()), before);
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace

namespace {

// Run-level checks that need no driver to install: arguments, locations, layout.inf and the
// progress arithmetic of the search.
class InstallRunEdgeTest : public InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  }

  // `count` INF files that match no device, in a new folder below fx/.
  void MakeUnmatchedInfs(const std::string& folder, int count) {
    RunCommand("mkdir -p " + Quote(Fx(folder)));
    for (int i = 0; i < count; ++i) {
      run_test::WriteText(Fx(folder + "/n" + std::to_string(i) + ".INF"),
                          "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    }
  }

  std::string Message(const Common::Error& error) {
    std::u16string text;
    error.GetMessage(text);
    return run_test::Utf8(text.c_str());
  }
};

TEST_F(InstallRunEdgeTest, ArgumentsAreChecked) {
  std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
  std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
  struct Case {
    std::list<HwIdRank> devices;
    rio_dir* root;
    const char16_t* name;
  } cases[] = {
      {{ScsiController()}, nullptr, u"WINDOWS"},
      {{ScsiController()}, root.get(), nullptr},
      {{ScsiController()}, root.get(), u""},
      {{}, root.get(), u"WINDOWS"},
      {{ScsiController(), HwIdRank()}, root.get(), u"WINDOWS"},
  };
  for (const Case& c : cases) {
    const Common::Error error = engine->InstallDrivers(c.devices, c.root, c.name, true, nullptr);
    EXPECT_EQ(error.Code(), 0x1d0002u);
    EXPECT_EQ(Message(error), "Invalid arguments for 'InstallDrivers' are specified.");
  }
  // The host's directory objects open a missing folder without complaint: the run fails at its
  // first use and creates nothing.
  const Common::Error missing =
      engine->InstallDrivers({ScsiController()}, root.get(), u"NOWINDOWS", true, nullptr);
  EXPECT_NE(missing.Code(), 0u);
  EXPECT_TRUE(RunCommand("ls " + Quote(Fx("volume"))) == "WINDOWS\n");
}

TEST_F(InstallRunEdgeTest, LocationsAndLayoutInf) {
  // No location and the Windows INF directory not searched.
  Common::Error error = Run({ScsiController()}, {}, false);
  EXPECT_EQ(error.Code(), 0x1d0192u);
  EXPECT_EQ(Message(error), "No places with INF files are specified.");
  // A location with layout.inf (any case) and other files only: no INF file is met.
  RunCommand("mkdir -p " + Quote(Fx("layout")));
  run_test::WriteText(Fx("layout/LAYOUT.INF"), "[Version]\r\n");
  run_test::WriteText(Fx("layout/readme.txt"), "x");
  error = Run({ScsiController()}, {"layout"}, false);
  EXPECT_EQ(error.Code(), 0x1d019bu);
  EXPECT_TRUE(listener_.inf_files.empty());
  // The Windows INF directory alone is searched when no location is registered; an INF that
  // matches nothing gives "no drivers" with the three progress marks, and SYSTEM is unchanged.
  run_test::WriteText(Win("inf/other.inf"), "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
  const std::string before = Sha256(System());
  listener_.positions.clear();
  error = Run({ScsiController()}, {});
  EXPECT_EQ(error.Code(), 0x1d0192u);
  EXPECT_EQ(Message(error), "No drivers have been installed by Velmark Halvane.");
  EXPECT_EQ(listener_.inf_files, (std::vector<std::string>{"other.inf"}));
  EXPECT_EQ(listener_.positions, (std::vector<uint32_t>{0, 0, 50, 100}));
  EXPECT_EQ(Sha256(System()), before);
}

TEST_F(InstallRunEdgeTest, AFileNamedDotInfIsExamined) {
  RunCommand("mkdir -p " + Quote(Fx("dot")));
  run_test::WriteText(Fx("dot/.inf"), "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
  const Common::Error error = Run({ScsiController()}, {"dot"}, false);
  EXPECT_EQ(error.Code(), 0x1d0192u);
  EXPECT_EQ(Message(error), "No drivers have been installed by Velmark Halvane.");
  EXPECT_EQ(listener_.inf_files, (std::vector<std::string>{".inf"}));
}

TEST_F(InstallRunEdgeTest, ProgressWithTenLocations) {
  // share 5; the first location holds 20 INF files (count 21): every 4th advances by 1.
  MakeUnmatchedInfs("many", 20);
  std::vector<std::string> locations = {"many"};
  for (int i = 0; i < 9; ++i) {
    RunCommand("mkdir -p " + Quote(Fx("empty" + std::to_string(i))));
    locations.push_back("empty" + std::to_string(i));
  }
  const Common::Error error = Run({ScsiController()}, locations, false);
  EXPECT_EQ(error.Code(), 0x1d0192u);
  EXPECT_EQ(listener_.positions, (std::vector<uint32_t>{0, 0, 1, 2, 3, 4, 50, 100}));
  EXPECT_EQ(listener_.inf_files.size(), 20u);
}

TEST_F(InstallRunEdgeTest, ProgressWithTwoLocations) {
  // share 25; a location of 4 INF files (count 5): every file advances by 5.
  MakeUnmatchedInfs("four", 4);
  RunCommand("mkdir -p " + Quote(Fx("none")));
  const Common::Error error = Run({ScsiController()}, {"four", "none"}, false);
  EXPECT_EQ(error.Code(), 0x1d0192u);
  EXPECT_EQ(listener_.positions, (std::vector<uint32_t>{0, 0, 5, 10, 15, 50, 100}));
}

}  // namespace

namespace {

// A custom install that records what the engine hands it and answers with a fixed error.
class Custom : public Drovan::CustomInstall {
 public:
  explicit Custom(uint32_t answer) : answer_(answer) {}
  void SetCandidate(ri_dir* directory, const HwIdRank& device, const Section* section,
                    const std::u16string& inf_name) override {
    calls.push_back("candidate " + device.ids[0] + " " + run_test::Utf8(section->GetName()) + " " +
                    run_test::Utf8(inf_name.c_str()) + (directory != nullptr ? "" : " null"));
  }
  void SetDescription(const std::u16string& manufacturer, const std::u16string& model) override {
    calls.push_back("description " + run_test::Utf8(manufacturer.c_str()) + "|" +
                    run_test::Utf8(model.c_str()));
  }
  Common::Error Install(WinSources* sources, WindowsRegistry* registry) override {
    calls.push_back(std::string("install") + (sources && registry ? "" : " null"));
    return Common::Error(0x5eed, answer_);
  }
  void Cleanup(WinSources*, WindowsRegistry*) override { calls.push_back("cleanup"); }

  std::vector<std::string> calls;

 private:
  uint32_t answer_;
};

TEST_F(InstallRunTest, CustomInstallReplacesTheEnginesSteps) {
  ASSERT_TRUE(run_test::MakeOfflineWindows(Fx("")));
  const std::string before = Sha256(System());
  for (uint32_t answer : {0x1d0193u, 0u}) {
    Custom custom(answer);
    std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
    posix_dir drivers(Fx("drivers"));
    ASSERT_TRUE(engine->AddLocation(&drivers, nullptr));
    listener_.results.clear();
    engine->AddProgressListener(&listener_);
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Fx("volume"));
    const Common::Error result =
        engine->InstallDrivers({ScsiController()}, root.get(), u"WINDOWS", true, &custom);
    EXPECT_EQ(custom.calls,
              (std::vector<std::string>{
                  "cleanup", "candidate " + ScsiController().ids[0] + " FIXSCSI_INST fixscsi.inf",
                  "description Fixture Storage|Fixture SCSI Controller", "install"}));
    EXPECT_EQ(result.Code(), answer == 0 ? 0u : 0x1d0192u);
    ASSERT_EQ(listener_.results.size(), 1u);
    EXPECT_EQ(listener_.results[0].second, answer == 0 ? 0u : 0x1d0192u);
    // Nothing of the engine's own install: no driver file, no service.
    EXPECT_FALSE(std::ifstream(Win("system32/drivers/fixscsi.sys")).good());
    EXPECT_EQ(HivexGet(System(), std::string(kCs) + "\\Services\\fixscsi", "Start"), "<missing>");
    if (answer != 0) {
      EXPECT_EQ(Sha256(System()), before);
    }
  }
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace

namespace {

TEST_F(InstallRunTest, CleanupThatThrowsCommitsNothing) {
  // Adapters to reset, and no PCI bus below the hardware root to list the present cards from.
  run_test::WriteText(dir_.File("system.reg"), R"([R\ControlSet001\Services\Tcpip]

[R\ControlSet001\Services\Tcpip\Parameters]

[R\ControlSet001\Services\Tcpip\Parameters\Adapters]

[R\ControlSet001\Services\Tcpip\Parameters\Adapters\{A1}]
)");
  ASSERT_TRUE(
      run_test::MakeOfflineWindows(Fx(""), "--system-reg " + Quote(dir_.File("system.reg"))));
  const std::string before = Sha256(System());
  try {
    Common::DiscardError(Run({ScsiController()}, {"drivers"}));
    ADD_FAILURE() << "the listing's error did not come through";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x1d00c9u);
  }
  EXPECT_EQ(Sha256(System()), before);
  EXPECT_EQ(locations_after_, 1u);
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace
