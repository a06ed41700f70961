// The install of one section, varied on the fixture driver: the critical device database keys
// (on the ID the INF claims, whatever the device's number of IDs; two controllers of one vendor
// and class; a class-wide line), a needed section of another INF, a malformed Needs, an offline
// Windows of major version 4, and the rank the fixture controller matches at.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "inf/engine_callbacks.h"
#include "inf/inf_processor.h"
#include "inf/inf_processor_impl.h"
#include "tests/inf/run_test_support.h"
#include "tests/inf/syntax/trace_capture.h"

namespace {

using Drovan::HwIdRank;
using run_test::Device;
using run_test::HivexGet;
using run_test::HivexHasKey;
using run_test::Quote;
using run_test::RunCommand;

constexpr const char* kCddb = "\\ControlSet001\\Control\\CriticalDeviceDatabase\\";

class InstallSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts({596, 598, 605, 1173, 1174});
    run_test::ClearTraces();
    RunCommand("mkdir -p " + Quote(dir_.File("tmp")));
    temp_ = dir_.File("tmp");
    saved_ = GetSystemLocations();
    SystemLocations changed = saved_;
    changed.temp_dir = temp_.c_str();
    SetSystemLocationsForTesting(changed);
  }
  void TearDown() override { SetSystemLocationsForTesting(saved_); }

  bool Make(const std::string& system_reg = "", const std::string& software_reg = "") {
    std::string arguments;
    if (!system_reg.empty()) {
      run_test::WriteText(dir_.File("system.reg"), system_reg);
      arguments += " --system-reg " + Quote(dir_.File("system.reg"));
    }
    if (!software_reg.empty()) {
      run_test::WriteText(dir_.File("software.reg"), software_reg);
      arguments += " --software-reg " + Quote(dir_.File("software.reg"));
    }
    return run_test::MakeOfflineWindows(dir_.File("fx"), arguments);
  }

  // Replaces `from` by `to` in the driver folder's INF.
  void EditInf(const std::string& from, const std::string& to) {
    std::string text = run_test::ReadText(dir_.File("fx/drivers/fixscsi.inf"));
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    run_test::WriteText(dir_.File("fx/drivers/fixscsi.inf"), text);
  }

  Common::Error Run(const HwIdRank& device) { return Run(std::list<HwIdRank>{device}); }
  Common::Error Run(const std::list<HwIdRank>& devices) {
    std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
    posix_dir drivers(dir_.File("fx/drivers"));
    EXPECT_TRUE(engine->AddLocation(&drivers, nullptr));
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(dir_.File("fx/volume"));
    return engine->InstallDrivers(devices, root.get(), u"WINDOWS", true, nullptr);
  }

  // The service that Windows finds for `device`: the database key of its first ID that has one,
  // walking its IDs in order (hardware IDs, then compatible IDs); empty when none has a key.
  std::string ServiceFound(const HwIdRank& device) const {
    for (const std::string& id : device.ids) {
      std::string key = id;
      for (char& c : key) c = c == '\\' ? '#' : c;
      if (HivexHasKey(System(), kCddb + key)) return HivexGet(System(), kCddb + key, "Service");
    }
    return "";
  }

  std::string System() const { return dir_.File("fx/volume/WINDOWS/system32/config/system"); }

  run_test::ScratchDir dir_;
  std::string temp_;
  SystemLocations saved_{};
};

TEST_F(InstallSectionTest, FixtureControllerMatchesAtRankEleven) {
  ASSERT_TRUE(Make());
  InfProcessorImpl engine(PlatformX86);
  engine.Target().major = 5;
  engine.Target().minor = 1;
  posix_dir drivers(dir_.File("fx/drivers"));
  std::unique_ptr<ri_file> file(drivers.OpenFile(u"fixscsi.inf", false));
  ASSERT_NE(file, nullptr);
  std::unique_ptr<Inf> inf(ParseInf(file.get(), nullptr, nullptr, 0));
  ASSERT_NE(inf, nullptr);
  const std::list<HwIdRank> devices = {Device(
      {"PCI\\VEN_1234&DEV_5678&SUBSYS_00011234&REV_01", "PCI\\VEN_1234&DEV_5678&SUBSYS_00011234",
       "PCI\\VEN_1234&DEV_5678&REV_01", "PCI\\VEN_1234&DEV_5678"})};
  SearchContext context;
  context.device = devices.begin();
  ASSERT_TRUE(engine.MatchInf(inf.get(), context, false));
  ASSERT_EQ(context.candidates.size(), 1u);
  EXPECT_EQ(context.candidates.begin()->first, 11);
}

TEST_F(InstallSectionTest, TheMatchedIdKeysTheEntryAndTheFirstFiveAreRefreshed) {
  ASSERT_TRUE(Make(R"([R\ControlSet001\Control\CriticalDeviceDatabase\ID#0]
"Keep"="yes"
"Service"="old"

[R\ControlSet001\Control\CriticalDeviceDatabase\ID#2]
"ClassGUID"="old"

[R\ControlSet001\Control\CriticalDeviceDatabase\ID#6]
"Service"="old"
)"));
  const HwIdRank device =
      Device({"ID\\0", "ID\\1", "ID\\2", "ID\\3", "ID\\4", "ID\\5", "PCI\\VEN_1234&DEV_5678"});
  ASSERT_EQ(Run(device).Code(), 0u);
  const std::string guid = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
  for (const char* key : {"PCI#VEN_1234&DEV_5678", "ID#0", "ID#2"}) {
    EXPECT_EQ(HivexGet(System(), kCddb + std::string(key), "ClassGUID"), guid) << key;
    EXPECT_EQ(HivexGet(System(), kCddb + std::string(key), "Service"), "fixscsi") << key;
  }
  EXPECT_EQ(HivexGet(System(), kCddb + std::string("ID#0"), "Keep"), "yes");
  for (const char* key : {"ID#1", "ID#5"}) {
    EXPECT_FALSE(HivexHasKey(System(), kCddb + std::string(key))) << key;
  }
  EXPECT_EQ(HivexGet(System(), kCddb + std::string("ID#6"), "Service"), "old");
}

// The eight IDs of a PCI function as detection builds them, most specific first.
std::vector<std::string> PciIds(const std::string& device, const std::string& class_code) {
  const std::string base = "PCI\\VEN_1234&DEV_" + device;
  return {base + "&SUBSYS_00011234&REV_01",
          base + "&SUBSYS_00011234",
          base + "&REV_01",
          base,
          base + "&CC_" + class_code,
          "PCI\\VEN_1234&CC_" + class_code,
          "PCI\\VEN_1234",
          "PCI\\CC_" + class_code};
}

// Whatever the number of the device's IDs, the key is the one the INF claims; none of the more
// general IDs (vendor and class, class alone) gets a key.
TEST_F(InstallSectionTest, DevicesOfTwoSixAndEightIdsAreKeyedOnTheMatchedId) {
  const std::vector<std::string> eight = PciIds("5678", "0100");
  const std::vector<std::vector<std::string>> cases = {
      {eight[1], eight[3]},
      {eight.begin(), eight.begin() + 6},
      eight,
      {eight[3], "ID\\B", "", ""},
  };
  for (const std::vector<std::string>& ids : cases) {
    SCOPED_TRACE(ids.size());
    RunCommand("rm -rf " + Quote(dir_.File("fx")));
    ASSERT_TRUE(Make());
    const HwIdRank device = Device(ids);
    ASSERT_EQ(Run(device).Code(), 0u);
    EXPECT_EQ(HivexGet(System(), kCddb + std::string("PCI#VEN_1234&DEV_5678"), "Service"),
              "fixscsi");
    for (const char* general :
         {"PCI#VEN_1234&CC_0100", "PCI#CC_0100", "PCI#VEN_1234", "ID#B",
          "PCI#VEN_1234&DEV_5678&CC_0100", "PCI#VEN_1234&DEV_5678&SUBSYS_00011234"}) {
      EXPECT_FALSE(HivexHasKey(System(), kCddb + std::string(general))) << general;
    }
    EXPECT_EQ(ServiceFound(device), "fixscsi");
  }
}

// Two controllers of one vendor and class, each with its own driver: each gets a key of its own,
// and each one's walk reaches its own service.
TEST_F(InstallSectionTest, TwoControllersOfOneVendorAndClassKeepTheirOwnServices) {
  ASSERT_TRUE(Make());
  std::string other = run_test::ReadText(dir_.File("fx/drivers/fixscsi.inf"));
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"fixscsi", "othscsi"}, {"DEV_5678", "DEV_5679"}}) {
    for (size_t at = other.find(from); at != std::string::npos; at = other.find(from, at)) {
      other.replace(at, from.size(), to);
    }
  }
  run_test::WriteText(dir_.File("fx/drivers/othscsi.inf"), other);
  run_test::WriteText(dir_.File("fx/drivers/othscsi.sys"), "the other driver");
  const HwIdRank first = Device(PciIds("5678", "0100"));
  const HwIdRank second = Device(PciIds("5679", "0100"));
  ASSERT_EQ(Run({first, second}).Code(), 0u);
  EXPECT_EQ(ServiceFound(first), "fixscsi");
  EXPECT_EQ(ServiceFound(second), "othscsi");
  EXPECT_FALSE(HivexHasKey(System(), kCddb + std::string("PCI#VEN_1234&CC_0100")));
}

// A class-wide ID in a model line's compatible-ID field keys the entry on that class ID.
TEST_F(InstallSectionTest, AClassWideLineKeysTheEntryOnTheClassId) {
  ASSERT_TRUE(Make());
  EditInf("= FixScsi_Inst, PCI\\VEN_1234&DEV_5678",
          "= FixScsi_Inst, PCI\\VEN_FFFF&DEV_FFFF, PCI\\CC_0106");
  const HwIdRank device = Device(PciIds("4321", "0106"));
  ASSERT_EQ(Run(device).Code(), 0u);
  EXPECT_EQ(HivexGet(System(), kCddb + std::string("PCI#CC_0106"), "Service"), "fixscsi");
  EXPECT_FALSE(HivexHasKey(System(), kCddb + std::string("PCI#VEN_1234&CC_0106")));
  EXPECT_EQ(ServiceFound(device), "fixscsi");
}

TEST_F(InstallSectionTest, ThreeIdsRefreshAnExistingKeyOfTheSecondAndCreateNoOthers) {
  // The main key is the third ID's; the second ID's key exists and keeps its other values; the
  // first ID is empty and opens no key (not the database key itself).
  ASSERT_TRUE(Make(R"([R\ControlSet001\Control\CriticalDeviceDatabase\ID#B]
"ClassGUID"="old"
"Service"="old"
"Keep"="yes"
)"));
  ASSERT_EQ(Run(Device({"", "ID\\B", "PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  const std::string guid = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
  for (const char* key : {"PCI#VEN_1234&DEV_5678", "ID#B"}) {
    EXPECT_EQ(HivexGet(System(), kCddb + std::string(key), "ClassGUID"), guid) << key;
    EXPECT_EQ(HivexGet(System(), kCddb + std::string(key), "Service"), "fixscsi") << key;
  }
  EXPECT_EQ(HivexGet(System(), kCddb + std::string("ID#B"), "Keep"), "yes");
  const std::string database(kCddb, std::string(kCddb).size() - 1);
  EXPECT_EQ(HivexGet(System(), database, "Service"), "<missing>");
  EXPECT_EQ(HivexGet(System(), database, "ClassGUID"), "<missing>");
}

TEST_F(InstallSectionTest, NeededSectionOfAnotherInf) {
  ASSERT_TRUE(Make());
  EditInf("AddReg = FixScsi_AddReg",
          "AddReg = FixScsi_AddReg\r\nNeeds = Dep_Inst, Other_Inst\r\nInclude = dep.inf, x.inf");
  // Only the first needed section of the first file: the second section of dep.inf and the
  // same-named section of x.inf stay unapplied.
  run_test::WriteText(dir_.File("fx/volume/WINDOWS/inf/dep.inf"),
                      "[Dep_Inst]\r\nAddReg = Dep_AddReg\r\n"
                      "[Dep_AddReg]\r\nHKLM,\"Software\\Dep\",\"From\",0,\"dep\"\r\n"
                      "[Other_Inst]\r\nAddReg = Other_AddReg\r\n"
                      "[Other_AddReg]\r\nHKLM,\"Software\\Dep\",\"Other\",0,\"dep\"\r\n");
  run_test::WriteText(dir_.File("fx/volume/WINDOWS/inf/x.inf"),
                      "[Dep_Inst]\r\nAddReg = X_AddReg\r\n"
                      "[Other_Inst]\r\nAddReg = X_AddReg\r\n"
                      "[X_AddReg]\r\nHKLM,\"Software\\Dep\",\"X\",0,\"x\"\r\n");
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  const std::string software = dir_.File("fx/volume/WINDOWS/system32/config/software");
  EXPECT_EQ(HivexGet(software, "\\Dep", "From"), "dep");
  EXPECT_EQ(HivexGet(software, "\\Dep", "Other"), "<missing>");
  EXPECT_EQ(HivexGet(software, "\\Dep", "X"), "<missing>");
  EXPECT_TRUE(run_test::Traced("1|Install: Open section Dep_Inst in dependent inf dep.inf"));
}

TEST_F(InstallSectionTest, DependentInfCases) {
  reg_test::FillCatalogTexts({320, 1082});
  const struct {
    const char* dep_inf;  // null: no dep.inf in the Windows INF directory
    uint32_t failure;     // the candidate's error, 0 for an install that succeeds
    const char* traced;   // the start of the line the failure is traced with
  } cases[] = {
      {nullptr, 0, nullptr},
      {"[Dep_Inst\r\n", 0x1d0199, "3|Setup has failed to open dependent INF file: dep.inf."},
      {"[Other_Inst]\r\n", 0x1d019a,
       "3|Setup has failed to find section 'Dep_Inst' in dependent file 'dep.inf'."},
      {"[Dep_Inst]\r\nNeeds = More_Inst\r\nInclude = dep.inf\r\n[More_Inst]\r\n", 0x1d019a,
       "3|Setup has found an invalid INF file: Either there is no 'Includes' or the file's format "
       "is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dep_inf != nullptr ? c.dep_inf : "no dep.inf");
    RunCommand("rm -rf " + Quote(dir_.File("fx")));
    ASSERT_TRUE(Make());
    EditInf("AddReg = FixScsi_AddReg",
            "Needs = Dep_Inst\r\nInclude = dep.inf\r\nAddReg = FixScsi_AddReg");
    if (c.dep_inf != nullptr) {
      run_test::WriteText(dir_.File("fx/volume/WINDOWS/inf/dep.inf"), c.dep_inf);
    }
    run_test::ClearTraces();
    const Common::Error result = Run(Device({"PCI\\VEN_1234&DEV_5678"}));
    if (c.failure == 0) {
      // Skipped silently: the install goes on with its AddReg.
      EXPECT_EQ(result.Code(), 0u);
      EXPECT_NE(HivexGet(System(), "\\ControlSet001\\Services\\fixscsi\\Parameters", "DriverPath"),
                "<missing>");
      continue;
    }
    EXPECT_EQ(result.Code(), 0x1d0192u);
    EXPECT_TRUE(run_test::TracedWithId("1|Try failed, select next suitable driver.", c.failure));
    EXPECT_TRUE(run_test::TracedStarting(c.traced));
  }
}

TEST_F(InstallSectionTest, MalformedNeedsFailsTheCandidate) {
  for (const char* needs : {"Needs = Dep_Inst", "Needs = Dep_Inst\r\nInclude = ..\\dep.inf"}) {
    SCOPED_TRACE(needs);
    RunCommand("rm -rf " + Quote(dir_.File("fx")));
    ASSERT_TRUE(Make());
    EditInf("AddReg = FixScsi_AddReg", std::string("AddReg = FixScsi_AddReg\r\n") + needs);
    run_test::ClearTraces();
    EXPECT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0x1d0192u);
    EXPECT_TRUE(run_test::TracedWithId("1|Try failed, select next suitable driver.", 0x1d019a));
  }
}

// The fixture's AddReg value made of [Strings] tokens. 20,000 strings named once each are found
// through the index of [Strings] and written whole; one 4,000-unit string named 100,000 times
// passes the expansion's limit, and a list of 100,000 fields naming it once each passes the
// budget of the INF's expansions: a content error of the INF, traced, and nothing is written.
TEST_F(InstallSectionTest, AddRegValuesOfManyTokens) {
  std::string strings;
  std::string value;
  std::string written;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    const char letter = static_cast<char>('a' + i % 26);
    strings += "S" + n + " = " + letter + "\r\n";
    value += "%s" + n + "%";
    written += letter;
  }
  std::string repeated;
  std::string fields;
  for (int i = 0; i < 100000; ++i) {
    repeated += "%Big%";
    fields += ",%Big%";
  }
  const std::string big = "Big = " + std::string(4000, 'b') + "\r\n";
  struct Case {
    const char* what;
    std::string strings;
    std::string data;            // the flags and data fields of the value
    const std::string* written;  // null: refused
    const char* traced;          // the start of the refusal's trace
  } cases[] = {
      {"20,000 strings", strings, "0,\"" + value + "\"", &written, nullptr},
      {"one string 100,000 times", big, "0,\"" + repeated + "\"", nullptr,
       "3|The expansion of the INF text '%Big%%Big%"},
      {"a list of 100,000 fields", big, "0x10000" + fields, nullptr,
       "3|The expansion of the INF text '%Big%' would bring the expansions of its INF past"},
  };
  const std::string parameters = "\\ControlSet001\\Services\\fixscsi\\Parameters";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunCommand("rm -rf " + Quote(dir_.File("fx")));
    ASSERT_TRUE(Make());
    EditInf("0x00000000,\"%12%\\fixscsi.sys\"", c.data);
    EditInf("[Strings]\r\n", "[Strings]\r\n" + c.strings);
    run_test::ClearTraces();
    Common::Error result;
    try {
      result = Run(Device({"PCI\\VEN_1234&DEV_5678"}));
    } catch (const Common::Error& thrown) {
      result = thrown;
    }
    if (c.written != nullptr) {
      EXPECT_EQ(result.Code(), 0u);
      const std::string stored = HivexGet(System(), parameters, "DriverPath");
      EXPECT_TRUE(stored == *c.written) << stored.size() << " units: " << stored.substr(0, 60);
      continue;
    }
    // The candidate fails with the content error: the call ends with it, or, once the next
    // candidate is tried, with none left.
    if (result.Code() != 0x1d019au) {
      EXPECT_EQ(result.Code(), 0x1d0192u);
      EXPECT_TRUE(run_test::TracedWithId("1|Try failed, select next suitable driver.", 0x1d019a));
    }
    EXPECT_TRUE(run_test::TracedStarting(c.traced));
    EXPECT_EQ(HivexGet(System(), parameters, "DriverPath"), "<missing>");
  }
}

// Lists that name two sections a thousand times each, ending with the fixture's own: each section
// is applied once, at its last mention, so the fixture's file and value win as in a full pass.
TEST_F(InstallSectionTest, ListsNamingASectionAgainApplyItOnce) {
  ASSERT_TRUE(Make());
  run_test::WriteText(dir_.File("fx/drivers/alt.sys"), "alternative driver bytes");
  std::string copy_files = "CopyFiles = ";
  std::string add_reg = "AddReg = ";
  for (int i = 0; i < 1000; ++i) {
    copy_files += "FixScsi_Files, Alt_Files, ";
    add_reg += "FixScsi_AddReg, Alt_AddReg, ";
  }
  EditInf("CopyFiles = FixScsi_Files\r\nAddReg = FixScsi_AddReg\r\n",
          copy_files + "FIXSCSI_FILES\r\nCopyFiles = alt_files, fixscsi_files\r\n" + add_reg +
              "fixscsi_addreg\r\n");
  EditInf("[FixScsi_AddReg]",
          "[Alt_Files]\r\nfixscsi.sys,alt.sys\r\n\r\n[Alt_AddReg]\r\n"
          "HKLM,\"System\\CurrentControlSet\\Services\\fixscsi\\Parameters\",\"DriverPath\",0,"
          "\"alt\"\r\n\r\n[FixScsi_AddReg]");
  run_test::ClearTraces();
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  int add_reg_calls = 0;
  int copy_skipped = 0;
  int add_reg_skipped = 0;
  for (const std::string& line : run_test::TraceLines()) {
    add_reg_calls += line.rfind("1|AddReg('", 0) == 0 ? 1 : 0;
    copy_skipped += line.rfind("3|Install: CopyFiles '", 0) == 0 ? 1 : 0;
    add_reg_skipped += line.rfind("3|Install: AddReg '", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(add_reg_calls, 2);
  EXPECT_EQ(copy_skipped, 2001);  // 2,003 mentions of two sections
  EXPECT_EQ(add_reg_skipped, 1999);
  EXPECT_EQ(run_test::ReadText(dir_.File("fx/volume/WINDOWS/system32/drivers/fixscsi.sys")),
            run_test::ReadText(dir_.File("fx/drivers/fixscsi.sys")));
  const std::string path =
      HivexGet(System(), "\\ControlSet001\\Services\\fixscsi\\Parameters", "DriverPath");
  EXPECT_NE(path.find("fixscsi.sys"), std::string::npos) << path;
}

TEST_F(InstallSectionTest, MajorVersionFourWritesNoDatabaseEntry) {
  ASSERT_TRUE(Make("", R"([R\Microsoft\Windows NT\CurrentVersion]
"CurrentVersion"="4.0"
)"));
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  EXPECT_EQ(HivexGet(System(), "\\ControlSet001\\Services\\fixscsi", "Start"), "0");
  EXPECT_FALSE(HivexHasKey(System(), kCddb + std::string("PCI#VEN_1234&DEV_5678")));
}

}  // namespace

namespace {

TEST_F(InstallSectionTest, BareSectionCopiesOnlyTheInfAndItsCatalog) {
  ASSERT_TRUE(Make());
  EditInf("CopyFiles = FixScsi_Files\r\nAddReg = FixScsi_AddReg\r\n", "");
  EditInf("[FixScsi_Inst.Services]", "[Unused.Services]");
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  EXPECT_TRUE(std::ifstream(dir_.File("fx/volume/WINDOWS/inf/fixscsi.inf")).good());
  EXPECT_TRUE(std::ifstream(dir_.File("fx/volume/WINDOWS/system32/CatRoot/"
                                      "{F750E6C3-38EE-11D1-85E5-00C04FC295EE}/fixscsi.cat"))
                  .good());
  EXPECT_FALSE(std::ifstream(dir_.File("fx/volume/WINDOWS/system32/drivers/fixscsi.sys")).good());
  EXPECT_FALSE(HivexHasKey(System(), kCddb + std::string("PCI#VEN_1234&DEV_5678")));
  EXPECT_TRUE(run_test::Traced("1|Install: Section FIXSCSI_INST.Services not found"));
}

TEST_F(InstallSectionTest, AddRegGoesOnAfterAnUnsupportedRootButNotAfterAMissingSection) {
  ASSERT_TRUE(Make());
  EditInf("AddReg = FixScsi_AddReg", "AddReg = User_AddReg, FixScsi_AddReg");
  EditInf("[FixScsi_AddReg]",
          "[User_AddReg]\r\nHKCU,\"Software\\x\",\"y\",0,\"z\"\r\n"
          "HKLM,\"Software\\After\",\"Skipped\",0,\"no\"\r\n\r\n[FixScsi_AddReg]");
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  const std::string software = dir_.File("fx/volume/WINDOWS/system32/config/software");
  EXPECT_FALSE(HivexHasKey(software, "\\After"));
  EXPECT_NE(HivexGet(System(), "\\ControlSet001\\Services\\fixscsi\\Parameters", "DriverPath"),
            "<missing>");

  RunCommand("rm -rf " + Quote(dir_.File("fx")));
  ASSERT_TRUE(Make());
  EditInf("AddReg = FixScsi_AddReg", "AddReg = No_Such_AddReg, FixScsi_AddReg");
  run_test::ClearTraces();
  EXPECT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0x1d0192u);
  EXPECT_TRUE(run_test::TracedWithId("1|Try failed, select next suitable driver.", 0x1d032c));
}

}  // namespace

namespace {

TEST_F(InstallSectionTest, CatalogThatCannotBeReadIsTracedAndTheInstallGoesOn) {
  reg_test::FillCatalogTexts({273});
  ASSERT_TRUE(Make());
  // A directory of the catalog's name: listed as there, but not readable as a file.
  RunCommand("rm " + Quote(dir_.File("fx/drivers/fixscsi.cat")) + " && mkdir " +
             Quote(dir_.File("fx/drivers/fixscsi.cat")));
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  EXPECT_TRUE(run_test::TracedStarting(
      "3|Failed to copy file 'fixscsi.cat'. Windows Vista/2008 or later can "
      "fail to start without the file."));
  EXPECT_EQ(HivexGet(System(), kCddb + std::string("PCI#VEN_1234&DEV_5678"), "Service"), "fixscsi");
}

TEST_F(InstallSectionTest, MissingCatalogFolderSkipsTheCatalog) {
  ASSERT_TRUE(Make());
  RunCommand("rm -rf " + Quote(dir_.File("fx/volume/WINDOWS/system32/CatRoot")));
  ASSERT_EQ(Run(Device({"PCI\\VEN_1234&DEV_5678"})).Code(), 0u);
  EXPECT_FALSE(std::ifstream(dir_.File("fx/volume/WINDOWS/system32/CatRoot")).good());
  EXPECT_TRUE(std::ifstream(dir_.File("fx/volume/WINDOWS/inf/fixscsi.inf")).good());
}

}  // namespace

namespace {

class Forcing : public Drovan::LocationInfo {
 public:
  bool IsForcing() const override { return true; }
  bool IsRecursive() const override { return false; }
};

TEST_F(InstallSectionTest, InfInTheWindowsInfDirectoryThroughAnotherObjectIsNotCopiedOntoItself) {
  ASSERT_TRUE(Make());
  const std::string inf_dir = dir_.File("fx/volume/WINDOWS/inf");
  RunCommand("cp " + Quote(dir_.File("fx/drivers")) + "/* " + Quote(inf_dir));
  const std::string before = run_test::ReadText(inf_dir + "/fixscsi.inf");
  ASSERT_FALSE(before.empty());

  std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
  std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(dir_.File("fx/volume"));
  const std::unique_ptr<rio_dir> location(root->OpenDir(u"windows\\INF"));
  ASSERT_NE(location, nullptr);
  const Forcing forcing;
  ASSERT_TRUE(engine->AddLocation(location.get(), &forcing));
  const Common::Error error = engine->InstallDrivers({Device({"PCI\\VEN_1234&DEV_5678"})},
                                                     root.get(), u"WINDOWS", false, nullptr);
  EXPECT_EQ(error.Code(), 0u) << engine_test::MessageOf(error);
  EXPECT_EQ(run_test::ReadText(inf_dir + "/fixscsi.inf"), before);
  EXPECT_TRUE(std::ifstream(dir_.File("fx/volume/WINDOWS/system32/drivers/fixscsi.sys")).good());
  EXPECT_EQ(HivexGet(System(), kCddb + std::string("PCI#VEN_1234&DEV_5678"), "Service"), "fixscsi");
}

}  // namespace
