// Scheduled installation through the export: network packages of a storage staged under the
// offline Windows' Temp and appended to DevicePath (read back with python3-hivex), the devices the
// Windows INF directory serves, the class filter, the storages and the failures that end the call.
#include "install/schedule_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/host_volume_dir.h"
#include "framework/system_locations.h"
#include "install/driver_storage_local.h"
#include "install/exports.h"
#include "install/install_drivers_callback.h"
#include "message_ids.h"
#include "registry/registry_key.h"
#include "registry/windows_registry.h"
#include "tests/inf/run_test_support.h"
#include "tests/install/host_objects.h"
#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"

namespace {

namespace fs = std::filesystem;
using hive_test::Quote;
using hive_test::RunCommand;
using run_test::Device;

// The number is the PCI base class, the first two digits after CC_ in the ids below: PCI\CC_0200
// is class 2, PCI\CC_0100 is class 1 and PCI\CC_0300 is class 3.
const Drovan::PciDeviceClass kNetwork = static_cast<Drovan::PciDeviceClass>(2);

// A network adapter of the fixture's second model (served by no INF of the Windows INF folder).
Drovan::HwIdRank Adapter8029() {
  // Ids run from the most specific to the most general. The staged folder names the tests expect
  // end in the last one with its punctuation dropped: PCI\CC_0200 gives the PCICC0200 of
  // NetCo9PCICC0200, so changing that id changes the expected paths.
  return Device({"PCI\\VEN_10EC&DEV_8029&SUBSYS_802910EC", "PCI\\VEN_10EC&DEV_8029",
                 "PCI\\CC_020000", "PCI\\CC_0200"});
}
// One of the first model, which --net-inf-in-windows puts in the Windows INF folder.
Drovan::HwIdRank Adapter8139() {
  return Device({"PCI\\VEN_10EC&DEV_8139", "PCI\\CC_020000", "PCI\\CC_0200"});
}

// Whether the error with this message was traced at `level` (a traced error reaches a text sink as
// the text form of its chain, which begins with the message).
bool TracedError(int level, const std::string& message) {
  // The trailing " (0x" is where the error code starts in the text form, so the message has to
  // match to its end and not just as a prefix. Level 3 and message "M" look for a line starting
  // with "3|M (0x".
  return run_test::TracedStarting(std::to_string(level) + "|" + message + " (0x");
}

std::string Message(const Common::Error& error) {
  std::u16string text;
  error.GetMessage(text);
  return run_test::Utf8(text.c_str());
}

// Gives the bytes of a registry text as hive_value.py prints them: each UTF-16 unit low byte
// first, then the two-byte terminator. u"A" becomes "41000000".
std::string Hex(const std::u16string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The terminator is added explicitly because a range-for over a string stops before it, while
  // the stored registry data includes it.
  for (char16_t unit : text + u'\0') {
    for (int byte : {unit & 0xff, unit >> 8}) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
  }
  return hex;
}

// A host callback that records what it is asked; a storage that connects only when asked.
class RecordingCallback : public Drovan::InstallDriversCallback {
 public:
  bool Progress(uint32_t) override { return true; }
  bool IsCancelled() override { return cancel; }
  std::unique_ptr<ri_dir> RequestDriverFolder(const Drovan::HwIdRank&) override { return nullptr; }
  std::unique_ptr<ri_dir> RequestFile(const Processor::String&, const Processor::String&,
                                      const Processor::String&) override {
    return nullptr;
  }
  // Defined after LateStorage, because the body calls a member of that class and so needs its full
  // definition.
  bool ConnectStorage(Drovan::DriverStorage* storage) override;

  bool cancel = false;
  int connects = 0;
};

// GetDirectory() returns null until Connect() has run, and goes on returning null if the storage
// was built with connects false. The storage owns the directory, so the pointer it hands out is
// good only while the storage lives.
class LateStorage : public Drovan::DriverStorage {
 public:
  LateStorage(const std::string& folder, bool connects)
      : path_(folder.c_str()), folder_(folder), connects_(connects) {}
  const Processor::String& GetPath() override { return path_; }
  ri_dir* GetDirectory() override { return directory_.get(); }
  void Connect() {
    if (connects_) directory_ = HostVolumeDir::OpenVolume(folder_);
  }

 private:
  Processor::String path_;
  std::string folder_;
  bool connects_;
  std::unique_ptr<HostVolumeDir> directory_;
};

// Reports success even when Connect() opened nothing, so the caller can notice a failed connection
// only by asking the storage for its directory again. The cast is unchecked: a storage that
// reaches this callback has to be a LateStorage.
bool RecordingCallback::ConnectStorage(Drovan::DriverStorage* storage) {
  ++connects;
  static_cast<LateStorage*>(storage)->Connect();
  return true;
}

class ScheduleInstallTest : public ::testing::Test {
 protected:
  // Points temp, hardware and library locations at empty scratch folders, so that the results
  // don't depend on the machine running the tests. A test can then add its own data, as the
  // hwdb.txt written under lib_.
  void SetUp() override {
    reg_test::FillCatalogTexts(
        {MessageId::kInvalidArguments, MessageId::kScheduleDeviceClass,
         MessageId::kNoAppropriateDevice, MessageId::kConnectStorageFailed,
         MessageId::kNoDriverSources, MessageId::kNetworkDriversPresent,
         MessageId::kNoNetworkDriversInstalled, MessageId::kCopyScheduledDriversFailed,
         MessageId::kScheduleDriverFailed, MessageId::kOpenRegistryKeyFailed,
         MessageId::kSetRegistryValueFailed, MessageId::kInvalidRegistryValueFormat,
         MessageId::kOperationCanceled});
    run_test::TraceLines();
    // Tests look for lines anywhere in the trace, so lines left by an earlier test could satisfy
    // their checks.
    run_test::ClearTraces();
    saved_ = GetSystemLocations();
    for (const char* folder : {"tmp", "hw", "lib"}) fs::create_directories(dir_.File(folder));
    temp_ = dir_.File("tmp");
    hw_ = dir_.File("hw");
    lib_ = dir_.File("lib");
    // Starts from a copy of the saved locations so that the fields not set here keep their values.
    // The strings behind the c_str() calls are fixture members and outlive the test body.
    SystemLocations changed = saved_;
    changed.temp_dir = temp_.c_str();
    changed.hardware_root = hw_.c_str();
    changed.library_dir = lib_.c_str();
    SetSystemLocationsForTesting(changed);
  }
  // The locations are shared by the whole process, so they must be put back before another test
  // reads them.
  void TearDown() override { SetSystemLocationsForTesting(saved_); }

  // The fixture Windows with the network driver in its storage.
  void Make(const std::string& arguments = "") {
    // The extra arguments go to the fixture builder as they are, so a path among them must already
    // be quoted.
    ASSERT_TRUE(run_test::MakeOfflineWindows(dir_.File("w"), "--net-driver " + arguments));
    root_ = HostVolumeDir::OpenVolume(dir_.File("w/volume"));
    drivers_ = HostVolumeDir::OpenVolume(dir_.File("w/drivers"));
    // The storage is built on the raw pointer of drivers_, and each call adds one more. A test
    // that calls Make() again must clear storages_ first, since the second call replaces the
    // directory the old storage was given.
    storages_.push_back(CreateLocalDriverStorage(drivers_.get()));
  }

  Common::Error Schedule(const std::list<Drovan::HwIdRank>& devices,
                         Drovan::PciDeviceClass cls = kNetwork,
                         Drovan::InstallDriversCallback* callback = nullptr) {
    // The export takes a string of unsigned short, a different type from char16_t, so the text is
    // copied unit by unit. The path is relative to the volume root passed beside it.
    const std::u16string windows = u"WINDOWS";
    return ScheduleForWindowsInstall(
        cls, root_.get(), std::basic_string<unsigned short>(windows.begin(), windows.end()),
        storages_, callback, &devices);
  }

  std::string Temp(const std::string& relative = "") const {
    return dir_.File("w/volume/WINDOWS/Temp") + (relative.empty() ? "" : "/" + relative);
  }
  // Lists folders as well as files, relative to Temp, so comparing with a full list also proves
  // that nothing else was left there.
  std::vector<std::string> Staged() const {
    std::vector<std::string> names;
    // A Windows without a Temp folder counts as nothing staged; iterating over a folder that
    // doesn't exist would throw.
    if (!fs::exists(Temp())) return names;
    for (const auto& entry : fs::recursive_directory_iterator(Temp())) {
      names.push_back(fs::relative(entry.path(), Temp()).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to be comparable with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // DevicePath as python3-hivex reads it: "TYPE HEXBYTES", "novalue" or "nokey".
  std::string DevicePath() const {
    // Reads the hive file from disk in another process, so the tests see what was really saved and
    // not a state held in memory. Error output is merged in, which makes a failing script show up
    // in the comparison.
    std::string out =
        RunCommand(std::string(hive_test::SystemPython()) + " " +
                   Quote(std::string(HALVANE_SOURCE_DIR) + "/tests/inf/fixtures/hive_value.py") +
                   " " + Quote(dir_.File("w/volume/WINDOWS/system32/config/software")) +
                   " 'Microsoft\\Windows\\CurrentVersion' DevicePath 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  hive_test::ScratchDir dir_;
  SystemLocations saved_;
  std::string temp_, hw_, lib_;
  std::unique_ptr<HostVolumeDir> root_;
  std::unique_ptr<HostVolumeDir> drivers_;
  // Declared last and therefore destroyed first, before the directory in drivers_ that the local
  // storage was built on.
  Drovan::DriverStorageList storages_;
};

TEST_F(ScheduleInstallTest, StagesTheStoragePackageAndAppendsItsFolderToDevicePath) {
  Make();
  // The SCSI controller is of another class: filtered out before anything is searched.
  const Common::Error result =
      Schedule({Adapter8029(), Device({"PCI\\VEN_1234&DEV_5678", "PCI\\CC_0100"})});
  EXPECT_EQ(result.Code(), 0u);
  EXPECT_EQ(Staged(),
            (std::vector<std::string>{"NetCo9PCICC0200", "NetCo9PCICC0200/netco.cat",
                                      "NetCo9PCICC0200/netco.inf", "NetCo9PCICC0200/netco.sys"}));
  EXPECT_EQ(run_test::ReadText(Temp("NetCo9PCICC0200/netco.sys")),
            run_test::ReadText(dir_.File("w/drivers/netco.sys")));
  // The leading 2 is the registry type REG_EXPAND_SZ. The new folder is joined with a semicolon
  // and keeps %SystemRoot% unexpanded, so it doesn't depend on where the offline volume is mounted
  // now.
  EXPECT_EQ(DevicePath(), "2 " + Hex(u"%SystemRoot%\\inf;%SystemRoot%\\Temp\\NetCo9PCICC0200"));
  // Scheduling only stages the package; the driver file must not be put in its final place yet.
  EXPECT_FALSE(fs::exists(dir_.File("w/volume/WINDOWS/system32/drivers/netco.sys")));
  EXPECT_TRUE(run_test::Traced("1|Copying successfully completed."));
}

// A defective package that serves the adapter better than the good one fails alone: its
// CopyFiles name climbs out of its folder, so the good package is tried next and staged.
TEST_F(ScheduleInstallTest, ADefectivePackageFailsAlone) {
  Make();
  fs::create_directories(dir_.File("w/drivers/bad"));
  // The INF names the adapter's first id, including the SUBSYS part, and carries a version of
  // 9.0.0.0. The bad entry is the only line of its CopyFiles section, so the package fails while
  // its files are being listed, before any copy.
  run_test::WriteText(dir_.File("w/drivers/bad/netbad.inf"),
                      "[Version]\nSignature=\"$Windows NT$\"\nClass=Net\n"
                      "ClassGUID={4D36E972-E325-11CE-BFC1-08002bE10318}\nProvider=Bad\n"
                      "DriverVer=01/01/2009,9.0.0.0\n[Manufacturer]\n%Mfg% = Models,NTx86\n"
                      "[Models.NTx86]\n%Dev% = Bad_Inst, PCI\\VEN_10EC&DEV_8029&SUBSYS_802910EC\n"
                      "[Bad_Inst]\nCopyFiles = Bad_Files\n[Bad_Files]\n..\\..\\evil.sys\n"
                      "[Strings]\nMfg = \"Bad Co\"\nDev = \"Bad Adapter\"\n");
  const Common::Error result = Schedule({Adapter8029()});
  EXPECT_EQ(result.Code(), 0u) << Message(result);
  EXPECT_EQ(Staged(),
            (std::vector<std::string>{"NetCo9PCICC0200", "NetCo9PCICC0200/netco.cat",
                                      "NetCo9PCICC0200/netco.inf", "NetCo9PCICC0200/netco.sys"}));
  EXPECT_EQ(DevicePath(), "2 " + Hex(u"%SystemRoot%\\inf;%SystemRoot%\\Temp\\NetCo9PCICC0200"));
  // The defective package was tried first, and its refusal says which INF, where and why.
  EXPECT_TRUE(run_test::Traced(
      "1|CustomInstall: PCI\\VEN_10EC&DEV_8029&SUBSYS_802910EC from section BAD_INST"));
  // The INF spells the section Bad_Inst, but the messages show it in upper case, so the expected
  // texts must too.
  EXPECT_TRUE(
      TracedError(3, "The files of section 'BAD_INST' of INF file 'netbad.inf' cannot be listed."));
  EXPECT_TRUE(run_test::TracedContaining("'..\\..\\evil.sys' is not a plain file name"));
}

TEST_F(ScheduleInstallTest, TakenNamesGetTheNextNumber) {
  Make();
  // The plain name is taken by a folder and ~2 by a file in lower case. The test volume may sit on
  // a case-sensitive file system, so the search for a free name has to ignore case itself; it ends
  // at ~3.
  fs::create_directories(Temp("NetCo9PCICC0200"));
  run_test::WriteText(Temp("netco9pcicc0200~2"), "a file takes the name too, in any case");
  EXPECT_EQ(Schedule({Adapter8029()}).Code(), 0u);
  EXPECT_TRUE(fs::exists(Temp("NetCo9PCICC0200~3/netco.inf")));
  // An existing folder is skipped, not reused: nothing may be added to it.
  EXPECT_TRUE(fs::is_empty(Temp("NetCo9PCICC0200")));
  EXPECT_EQ(DevicePath(), "2 " + Hex(u"%SystemRoot%\\inf;%SystemRoot%\\Temp\\NetCo9PCICC0200~3"));
}

TEST_F(ScheduleInstallTest, DevicesTheWindowsInfFolderServesAreLeftAlone) {
  Make("--net-inf-in-windows");
  // Compared with the value after the call, to show that DevicePath is not touched when nothing is
  // staged.
  const std::string before = DevicePath();
  EXPECT_EQ(Schedule({Adapter8139()}).Code(), 0u);
  EXPECT_EQ(Staged(), std::vector<std::string>());
  EXPECT_EQ(DevicePath(), before);
  EXPECT_TRUE(run_test::Traced("2|Network's drivers are already installed."));
}

// A first run that succeeds drops the device the Windows INF folder serves; the other is staged.
TEST_F(ScheduleInstallTest, TheServedDeviceIsDroppedAfterASuccessfulFirstRun) {
  Make("--net-inf-in-windows");
  EXPECT_EQ(Schedule({Adapter8139(), Adapter8029()}).Code(), 0u);
  EXPECT_EQ(Staged(),
            (std::vector<std::string>{"NetCo9PCICC0200", "NetCo9PCICC0200/netco.cat",
                                      "NetCo9PCICC0200/netco.inf", "NetCo9PCICC0200/netco.sys"}));
  EXPECT_EQ(DevicePath(), "2 " + Hex(u"%SystemRoot%\\inf;%SystemRoot%\\Temp\\NetCo9PCICC0200"));
}

TEST_F(ScheduleInstallTest, DevicePathForms) {
  // The first value holds nothing but a terminator, so the folder is written without a leading
  // semicolon. The second is a plain string (type 1) that comes back as type 2, because the
  // appended part contains %SystemRoot% and needs expanding.
  const struct {
    const char* reg;  // the value's .reg form
    std::string after;
  } kCases[] = {
      {"hex(2):00,00", "2 " + Hex(u"%SystemRoot%\\Temp\\NetCo9PCICC0200")},
      {"\"C:\\\\drivers\"", "2 " + Hex(u"C:\\drivers;%SystemRoot%\\Temp\\NetCo9PCICC0200")},
      // Not a text: the copy is made, the value stays, and the call still succeeds.
      {"dword:00000007", "4 07000000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reg);
    // Each round needs a fresh Windows: a folder left in Temp would push the next package to ~2,
    // and DevicePath would already hold the previous entry. The storages go too, as Make()
    // replaces the directory under them.
    fs::remove_all(dir_.File("w"));
    storages_.clear();
    const std::string reg = dir_.File("software.reg");
    run_test::WriteText(
        reg,
        std::string("[R\\Microsoft\\Windows\\CurrentVersion]\n\"DevicePath\"=") + c.reg + "\n");
    Make("--software-reg " + Quote(reg));
    EXPECT_EQ(Schedule({Adapter8029()}).Code(), 0u);
    EXPECT_TRUE(fs::exists(Temp("NetCo9PCICC0200/netco.sys")));
    EXPECT_EQ(DevicePath(), c.after);
  }
  // Checked once after the loop, since only the dword case can trace it; the traces are not
  // cleared between rounds.
  EXPECT_TRUE(TracedError(
      3, "Invalid format of value 'DevicePath' of key 'Microsoft\\Windows\\CurrentVersion'."));
}

// Only class 2 has a filter: a network INF serves a display controller of class 3, while a SCSI
// INF does not serve a network adapter.
TEST_F(ScheduleInstallTest, OnlyTheNetworkClassIsFiltered) {
  Make();
  const Drovan::HwIdRank display =
      Device({"PCI\\VEN_10EC&DEV_8029", "PCI\\CC_030000", "PCI\\CC_0300"});
  // The class argument has to agree with the device's own CC_03 ids, or the device would be
  // dropped before the search.
  EXPECT_EQ(Schedule({display}, static_cast<Drovan::PciDeviceClass>(3)).Code(), 0u);
  EXPECT_TRUE(fs::exists(Temp("NetCo9PCICC0300/netco.inf")));

  // A SCSI hardware id under a network class code: the device passes the class selection, so it is
  // the filter on the INF's class that has to turn the match down.
  const Drovan::HwIdRank scsi_as_network = Device({"PCI\\VEN_1234&DEV_5678", "PCI\\CC_0200"});
  EXPECT_EQ(Schedule({scsi_as_network}).Code(), 0u);
  EXPECT_FALSE(fs::exists(Temp("NetCo9PCICC0200")));
  // Finding no usable driver is traced as an error at level 3, yet the call itself still returns
  // 0.
  EXPECT_TRUE(TracedError(3, "Velmark Halvane did not install network drivers."));

  // The filter compares the whole class number: 0x102 is not the network class, although its low
  // byte selects the class-2 devices.
  EXPECT_EQ(Schedule({scsi_as_network}, static_cast<Drovan::PciDeviceClass>(0x102)).Code(), 0u);
  const std::vector<std::string> staged = Staged();
  // Looks for the INF by file name alone, so the test doesn't depend on how the SCSI package's
  // folder is named.
  EXPECT_TRUE(std::any_of(staged.begin(), staged.end(), [](const std::string& name) {
    return fs::path(name).filename() == "fixscsi.inf";
  })) << ::testing::PrintToString(staged);
}

// A system-class INF is admitted for class 2 only when the device database added devices.
TEST_F(ScheduleInstallTest, TheSystemClassJoinsWhenTheDatabaseAddsDevices) {
  Make();
  // This package serves only ROOT\NETCO_HELPER, an id the adapter doesn't have, so it can be
  // chosen only for a device added by the database.
  fs::create_directories(dir_.File("w/drivers/helper"));
  run_test::WriteText(dir_.File("w/drivers/helper/helper.inf"),
                      "[Version]\nSignature=\"$Windows NT$\"\nClass=System\n"
                      "ClassGUID={4d36e97d-e325-11ce-bfc1-08002be10318}\nProvider=%Mfg%\n"
                      "DriverVer=01/01/2007,1.0.0.0\n[SourceDisksNames]\n1 = %Disk%,,,\n"
                      "[SourceDisksFiles]\nhelper.sys = 1\n[DestinationDirs]\nDefaultDestDir = 12\n"
                      "[Manufacturer]\n%Mfg% = Models,NTx86\n[Models.NTx86]\n"
                      "%Dev% = Helper_Inst, ROOT\\NETCO_HELPER\n[Helper_Inst]\n"
                      "CopyFiles = Helper_Files\n[Helper_Files]\nhelper.sys\n[Strings]\n"
                      "Mfg = \"Helper Co\"\nDev = \"Helper\"\nDisk = \"Disk\"\n");
  run_test::WriteText(dir_.File("w/drivers/helper/helper.sys"), "helper");
  EXPECT_EQ(Schedule({Adapter8029()}).Code(), 0u);
  EXPECT_TRUE(fs::exists(Temp("NetCo9PCICC0200/netco.inf")));
  EXPECT_FALSE(fs::exists(Temp("HelperCoROOTNETCOHELPER")));

  // Maps the adapter's id to the helper's, which adds a second device to the next run. The file is
  // written only now, so the run above shows the behaviour without a database.
  run_test::WriteText(lib_ + "/hwdb.txt", "[hwmap]\nPCI\\VEN_10EC&DEV_8029 = ROOT\\NETCO_HELPER\n");
  EXPECT_EQ(Schedule({Adapter8029()}).Code(), 0u);
  // Both runs use the same Windows, so the network package finds its first name taken and goes to
  // ~2. The helper's folder is new: "Helper Co" and ROOT\NETCO_HELPER without space and
  // punctuation.
  EXPECT_TRUE(fs::exists(Temp("NetCo9PCICC0200~2/netco.inf")));
  EXPECT_EQ(run_test::ReadText(Temp("HelperCoROOTNETCOHELPER/helper.sys")), "helper");
}

TEST_F(ScheduleInstallTest, NoDeviceOfTheClassIsSuccessWithoutSearching) {
  Make();
  EXPECT_EQ(Schedule({Device({"PCI\\VEN_1234&DEV_5678", "PCI\\CC_0100"})}).Code(), 0u);
  EXPECT_TRUE(run_test::Traced("2|An appropriate device cannot be found."));
  EXPECT_EQ(Staged(), std::vector<std::string>());
}

TEST_F(ScheduleInstallTest, RefusedArguments) {
  Make();
  const std::string refused = "Invalid arguments for 'Windows install scheduler' are specified.";
  Drovan::DriverStorageList none;
  const std::u16string windows = u"WINDOWS";
  const std::basic_string<unsigned short> path(windows.begin(), windows.end());
  const std::list<Drovan::HwIdRank> devices{Adapter8029()};
  // Both calls finish before the loop body first runs, because the list of errors is built up
  // front. The first passes an empty storage list, the second a null root; both must give the same
  // code and message.
  for (const Common::Error& error :
       {ScheduleForWindowsInstall(kNetwork, root_.get(), path, none, nullptr, &devices),
        ScheduleForWindowsInstall(kNetwork, nullptr, path, storages_, nullptr, &devices)}) {
    EXPECT_EQ(error.Code(), 0x1d0002u);
    EXPECT_EQ(Message(error), refused);
  }
  EXPECT_TRUE(run_test::Traced("1|Empty storage list isn't allowed."));
  EXPECT_EQ(Staged(), std::vector<std::string>());
}

TEST_F(ScheduleInstallTest, AFailedAllocationComesBackAsAnError) {
  Make();
  storages_.clear();
  // The storage throws bad_alloc from inside the call, which stands for memory running out midway.
  storages_.push_back(Processor::AutoRef<Drovan::DriverStorage>(
      new install_test::ThrowingStorage([] { throw std::bad_alloc(); }), Processor::kAttachRef));
  Common::Error result;
  // An exception must not cross the export's boundary. The result is declared outside the macro so
  // that its code can be checked afterwards.
  EXPECT_NO_THROW(result = Schedule({Adapter8029()}));
  EXPECT_EQ(result.Code(), 0xFFF2u);
}

TEST_F(ScheduleInstallTest, StoragesConnectOnceThroughTheHost) {
  Make();
  storages_.clear();
  const std::string folder = dir_.File("w/drivers");
  // This storage never gets a directory, although the host reports that connecting worked. As it
  // is the only one, no driver source is left and the call fails.
  storages_.push_back(Processor::AutoRef<Drovan::DriverStorage>(new LateStorage(folder, false),
                                                                Processor::kAttachRef));
  RecordingCallback host;
  const Common::Error none = Schedule({Adapter8029()}, kNetwork, &host);
  EXPECT_EQ(none.Code(), 0x1d0192u);
  EXPECT_EQ(host.connects, 1);
  EXPECT_TRUE(run_test::Traced("3|Failed to connect to driver storage '" + folder + "'."));

  storages_.push_back(Processor::AutoRef<Drovan::DriverStorage>(new LateStorage(folder, true),
                                                                Processor::kAttachRef));
  // The storage that cannot connect is still first in the list, but now it is only passed over,
  // because the second one supplies the package.
  EXPECT_EQ(Schedule({Adapter8029()}, kNetwork, &host).Code(), 0u);
  // One request from the first call plus two from this one, 1 + 2 = 3: the unconnected storage is
  // asked again, and the one that connects is asked only once.
  EXPECT_EQ(host.connects, 3);
  EXPECT_TRUE(fs::exists(Temp("NetCo9PCICC0200/netco.inf")));
}

TEST_F(ScheduleInstallTest, TheHostCancels) {
  Make();
  RecordingCallback host;
  // Set before the call, so the first check for cancellation already sees it and nothing reaches
  // Temp.
  host.cancel = true;
  const Common::Error error = Schedule({Adapter8029()}, kNetwork, &host);
  EXPECT_EQ(error.Code(), 0x1d0001u);
  EXPECT_EQ(Staged(), std::vector<std::string>());
}

// The DevicePath rule on keys that fail: the SOFTWARE root, the version key, the write.
class FakeKey : public RegistryKey {
 public:
  // Hands out a new copy at each open, made from the current state of the child, so a test can
  // change the child between calls. The copy carries the same log pointer, so what is written
  // through it still reaches the test's string.
  RegistryKey* OpenSubKey(const char16_t*) override {
    return child == nullptr ? nullptr : new FakeKey(*child);
  }
  RegistryKey* CreateSubKey(const char16_t*) override { return nullptr; }
  bool DeleteSubKey(const char16_t*) override { return false; }
  bool DeleteValue(const char16_t*) override { return true; }
  bool EnumSubKeys(EnumKeyCallback*) override { return false; }
  bool SetDword(const char16_t*, uint32_t) override { return false; }
  // Records the text before reporting the result, so a test can also see what a refused write
  // tried to store.
  bool SetString(const char16_t*, const char16_t* text, bool expandable) override {
    if (log != nullptr) {
      log->assign(text);
      log->append(expandable ? u"|expand" : u"|plain");
    }
    return writable;
  }
  bool SetMultiString(const char16_t*, const char16_t*) override { return false; }
  bool SetBinary(const char16_t*, const void*, uint32_t, bool) override { return false; }
  bool QueryValue(const char16_t*, RegistryValueType* type, void* data, uint32_t* size) override {
    if (!has_value) return false;
    // The size is in bytes and counts the terminator: "A" needs (1 + 1) * 2 = 4. A null or too
    // small buffer is left untouched, but the call still returns true with the needed size, so the
    // caller can ask for the size first.
    const uint32_t bytes = static_cast<uint32_t>((value.size() + 1) * 2);
    *type = value_type;
    if (data != nullptr && *size >= bytes) {
      std::copy(value.c_str(), value.c_str() + value.size() + 1, static_cast<char16_t*>(data));
    }
    *size = bytes;
    return true;
  }

  // Null makes every OpenSubKey() fail, whatever name is asked for.
  const FakeKey* child = nullptr;
  bool has_value = true;
  RegistryValueType value_type = RegistryValueExpandString;
  std::u16string value = u"%SystemRoot%\\inf";
  bool writable = true;
  std::u16string* log = nullptr;  // receives what SetString wrote, and how
};

class FakeRegistry : public WindowsRegistry {
 public:
  // Returns the test's own object, which lives on the stack; unlike the keys from OpenSubKey(), it
  // must not be deleted by the code under test.
  RegistryKey* Software() override { return software; }
  RegistryKey* System() override { return nullptr; }
  RegistryKey* CurrentControlSet() override { return nullptr; }
  RegistryKey* Services() override { return nullptr; }
  RegistryKey* Enum() override { return nullptr; }
  RegistryKey* Class() override { return nullptr; }
  const char16_t* GetSystemRoot() override { return nullptr; }
  void UseTemporarySystemHive() override {}
  Common::Error CommitTemporarySystemHive() override { return Common::Error(); }

  RegistryKey* software = nullptr;
};

// Each step repairs the failure before it, going inward: no SOFTWARE root, no version key, a
// refused write, then success. The messages differ so that the failing stage can be told apart.
TEST_F(ScheduleInstallTest, DevicePathRuleFailures) {
  FakeRegistry registry;
  EXPECT_EQ(Message(AppendToDevicePath(&registry, u"N")), "Cannot open registry key 'Software'.");

  FakeKey root;
  registry.software = &root;
  EXPECT_EQ(Message(AppendToDevicePath(&registry, u"N")),
            "Cannot open registry key 'Microsoft\\Windows\\CurrentVersion'.");

  FakeKey version;
  std::u16string written;
  version.log = &written;
  root.child = &version;
  version.writable = false;
  const Common::Error unwritten = AppendToDevicePath(&registry, u"N");
  EXPECT_EQ(unwritten.Code(), 0x1d0192u);
  EXPECT_EQ(Message(unwritten),
            "Cannot set value 'DevicePath' of key 'Microsoft\\Windows\\CurrentVersion'.");
  EXPECT_EQ(written, u"%SystemRoot%\\inf;%SystemRoot%\\Temp\\N|expand");

  version.writable = true;
  // The existing value is a plain string, but the write must be expandable, for the new part
  // relies on %SystemRoot%.
  version.value_type = RegistryValueString;
  version.value = u"A";
  EXPECT_EQ(AppendToDevicePath(&registry, u"N").Code(), 0u);
  EXPECT_EQ(written, u"A;%SystemRoot%\\Temp\\N|expand");

  // A marker that SetString() would overwrite, so finding it intact proves that no write was
  // attempted.
  written = u"untouched";
  // A DevicePath that doesn't exist is not created, and that counts as success. An existing but
  // empty value is different: DevicePathForms expects the folder to be written there.
  version.has_value = false;
  EXPECT_EQ(AppendToDevicePath(&registry, u"N").Code(), 0u);
  EXPECT_EQ(written, u"untouched");
}

}  // namespace
