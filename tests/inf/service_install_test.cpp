// Service installation against a small offline Windows: the service keys and values read back with
// hivexget and python3-hivex, the kept values, the associated-service choice, the event-log sources
// and Needs lines into INF files of the offline INF directory.
#include "inf/service_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_codes.h"
#include "inf/add_reg.h"
#include "tests/inf/install_fixture.h"

namespace {

using engine_test::TraceCapture;
using install_test::OfflineWindows;
using install_test::ParseInfText;

constexpr const char* kVersion = "[Version]\nSignature=\"$Windows NT$\"\n\n";
constexpr const char* kServices = "ControlSet001\\Services\\";

class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { windows_.Build(); }

  // Parses `body` and installs its services section `name`; `associated` receives the choice.
  bool Install(const std::string& body, const char16_t* name = u"drv.Services") {
    inf_ = ParseInfText(windows_.ScratchPath("drv.inf"), std::string(kVersion) + body);
    EXPECT_NE(inf_, nullptr) << body;
    if (inf_ == nullptr) return false;
    associated_ = u"stale";
    return InstallServices(*inf_, name, windows_.registry(), windows_.sources(), &associated_);
  }

  // A value of a service key as hivexget prints it (strings as text, numbers in decimal).
  std::string Get(const std::string& key, const std::string& value) {
    windows_.Close();
    std::string out = hive_test::RunCommand("hivexget " + hive_test::Quote(windows_.SystemHive()) +
                                            " " + hive_test::Quote(kServices + key) + " " +
                                            hive_test::Quote(value) + " 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::vector<std::string> Values(const std::vector<std::pair<std::string, std::string>>& asks) {
    std::vector<std::pair<std::string, std::string>> full;
    for (const auto& [key, value] : asks) full.emplace_back(kServices + key, value);
    return windows_.Values(windows_.SystemHive(), full);
  }

  OfflineWindows windows_;
  std::unique_ptr<Inf> inf_;
  std::u16string associated_;
};

TEST_F(ServiceInstallTest, WritesTheServiceKey) {
  TraceCapture trace;
  ASSERT_TRUE(
      Install("[drv.Services]\n"
              "AddService=svc,0x2,svc_Inst\n"
              "DelService=old\n"
              "[svc_Inst]\n"
              "DisplayName=%Name%\n"
              "Description=\"A test service\"\n"
              "ServiceType=1\n"
              "StartType=0\n"
              "ErrorControl=0x1\n"
              "ServiceBinary=%12%\\svc.sys\n"
              "LoadOrderGroup=%Group%\n"
              "Dependencies=a,,%Dep%\n"
              "AddReg=svc_AddReg,svc_AddReg2\n"
              "[svc_AddReg]\n"
              "HKR,Parameters,P,0x10001,5\n"
              "[svc_AddReg2]\n"
              "HKR,,Extra,,%11%\\x\n"
              "[Strings]\nName=\"Test Service\"\nGroup=\"SCSI miniport\"\nDep=b\n"));
  EXPECT_EQ(install_test::Narrow(associated_.c_str()), "svc");
  EXPECT_TRUE(
      install_test::Traced(Common::EventLevelDebug, "InstallServices: Section drv.Services"));
  EXPECT_TRUE(install_test::Traced(Common::EventLevelDebug, "AddService(svc)"));
  EXPECT_TRUE(install_test::Traced(Common::EventLevelDebug, "AddReg('svc_AddReg')"));

  EXPECT_EQ(Get("svc", "ImagePath"), "System32\\drivers\\svc.sys");
  EXPECT_EQ(Get("svc", "DisplayName"), "Test Service");
  EXPECT_EQ(Get("svc", "Description"), "A test service");
  EXPECT_EQ(Get("svc", "Group"), "%Group%");  // as written
  EXPECT_EQ(Get("svc", "Start"), "0");
  EXPECT_EQ(Get("svc", "Type"), "1");
  EXPECT_EQ(Get("svc", "ErrorControl"), "1");
  EXPECT_EQ(Get("svc\\Parameters", "P"), "5");
  EXPECT_EQ(Get("svc", "Extra"), "D:\\WINDOWS\\system32\\x");
  // Types and the list, as raw data.
  const std::vector<std::string> raw = Values({{"svc", "ImagePath"}, {"svc", "DependOnService"}});
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].substr(0, 2), "2 ");                          // REG_EXPAND_SZ
  EXPECT_EQ(raw[1], "7 " + install_test::MultiHex({"a", "b"}));  // the empty field dropped
}

// A service's AddReg list that names its sections again and again applies each once, at its last
// mention, and writes what a pass over every mention writes.
TEST_F(ServiceInstallTest, AnAddRegListAppliesEachSectionOnce) {
  TraceCapture trace;
  std::string list = "AddReg=";
  for (int i = 0; i < 500; ++i) list += "svc_A,svc_B,";
  list += "svc_A,svc_C\n";
  ASSERT_TRUE(
      Install("[drv.Services]\nAddService=svc,0x2,svc_Inst\n"
              "[svc_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\n"
              "ServiceBinary=%12%\\svc.sys\n" +
              list +
              "[svc_A]\nHKR,,V,,a\nHKR,,W,,a\n"
              "[svc_B]\nHKR,,V,,b\n"
              "[svc_C]\nHKR,,W,,c\n"));
  int applied = 0;
  int skipped = 0;
  for (const engine_test::TraceLine& line : TraceCapture::Lines()) {
    if (line.text.rfind("AddReg('svc_", 0) == 0) ++applied;
    if (line.text.find("is named again later") != std::string::npos) ++skipped;
  }
  EXPECT_EQ(applied, 3);
  EXPECT_EQ(skipped, 999);  // 1,002 mentions, three sections
  // B's last mention comes before A's last one, and C's after it: as in a pass over every mention.
  EXPECT_EQ(Get("svc", "V"), "a");
  EXPECT_EQ(Get("svc", "W"), "c");
}

TEST_F(ServiceInstallTest, KeepsExistingValuesOnlyWhenFlagged) {
  // Each service is first written by pre_Inst (Start 4, DisplayName Old, no Group), then again by
  // s_Inst with the flags of its line.
  const std::string sections =
      "[s_Inst]\nDisplayName=New\nServiceType=1\nStartType=3\nErrorControl=1\n"
      "ServiceBinary=%12%\\s.sys\nLoadOrderGroup=%G%\n"
      "[pre_AddReg]\nHKR,,DisplayName,,Old\n"
      "[pre_Inst]\nServiceType=1\nStartType=4\nErrorControl=1\nServiceBinary=x\n"
      "AddReg=pre_AddReg\n"
      "[Strings]\nG=Base\n";
  ASSERT_TRUE(
      Install("[drv.Services]\n"
              "AddService=keep,0,pre_Inst\nAddService=keep,0x18,s_Inst\n"
              "AddService=plain,0,pre_Inst\nAddService=plain,0,s_Inst\n"
              "AddService=group,0,pre_Inst\nAddService=group,0x40,s_Inst\n" +
              sections));
  using install_test::Utf16Hex;
  EXPECT_EQ(Values({{"keep", "Start"},
                    {"keep", "DisplayName"},
                    {"plain", "Start"},
                    {"plain", "DisplayName"},
                    {"plain", "Group"},
                    {"group", "Group"}}),
            (std::vector<std::string>{"4 04000000", "1 " + Utf16Hex("Old"), "4 03000000",
                                      "1 " + Utf16Hex("New"), "1 " + Utf16Hex("%G%"),
                                      "1 " + Utf16Hex("Base")}));
}

TEST_F(ServiceInstallTest, FailuresOfTheSection) {
  const struct {
    const char* body;
    const char* written;  // a value that must be there afterwards, or null
  } cases[] = {
      {"[other]\n", nullptr},  // no services section
      {"[drv.Services]\nAddService=s,zz,s_Inst\n[s_Inst]\nServiceType=1\n", nullptr},
      {"[drv.Services]\nAddService=s,0,\n", nullptr},
      {"[drv.Services]\nAddService=s,0,missing_Inst\n", nullptr},
      {"[drv.Services]\nAddService=s,0,s_Inst\n[s_Inst]\nDisplayName=D\nDescription=E\n"
       "ServiceType=1\nErrorControl=1\nServiceBinary=x.sys\n",
       "Type"},
      {"[drv.Services]\nAddService=s,0,s_Inst\n[s_Inst]\nServiceType=1\nStartType=x\n"
       "ErrorControl=1\nServiceBinary=x.sys\n",
       "Type"},
      {"[drv.Services]\nAddService=s,0,s_Inst\n[s_Inst]\nServiceType=1\nStartType=1\n"
       "ErrorControl=1\n",
       "ErrorControl"},
      {"[drv.Services]\nAddService=s,0,s_Inst\n[s_Inst]\nServiceType=1\nStartType=1\n"
       "ErrorControl=1\nServiceBinary=x.sys\nAddReg=bad\n[bad]\nHKCU,X,V,,x\n",
       "ImagePath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TraceCapture trace;
    EXPECT_FALSE(Install(c.body));
    if (c.written != nullptr) {
      EXPECT_NE(Values({{"s", c.written}})[0], "novalue");
      windows_.Open();
    }
    // An AddReg failure is traced as an error.
    if (std::string(c.body).find("HKCU") != std::string::npos) {
      ASSERT_EQ(trace.Errors().size(), 1u);
      EXPECT_EQ(trace.Errors()[0].code, ErrAddRegUnsupportedRoot);
    }
  }
  TraceCapture trace;
  EXPECT_FALSE(Install("[x]\n", u"none.Services"));
  EXPECT_TRUE(install_test::Traced(Common::EventLevelDebug,
                                   "InstallServices: No service section 'none.Services' found"));
}

TEST_F(ServiceInstallTest, ChoosesTheAssociatedServiceByLoadOrder) {
  auto service = [](const char* name, const char* group) {
    std::string text = std::string("[") + name + "_Inst]\nServiceType=1\nStartType=0\n" +
                       "ErrorControl=1\nServiceBinary=%12%\\" + name + ".sys\n";
    if (group != nullptr) text += std::string("LoadOrderGroup=\"") + group + "\"\n";
    return text;
  };
  const struct {
    std::vector<std::pair<const char*, const char*>> services;  // flagged candidates in order
    const char* expected;
  } cases[] = {
      {{{"first", "Video"}, {"second", "SCSI miniport"}, {"third", "Port"}}, "second"},
      {{{"first", nullptr}, {"second", "Port"}, {"third", "SCSI miniport"}}, "third"},
      {{{"first", "Base"}, {"second", "Boot Bus Extender"}}, "first"},
      {{{"first", "Base"}, {"second", nullptr}}, "first"},
  };
  for (const auto& c : cases) {
    std::string body = "[drv.Services]\nAddService=plain,0,plain_Inst\n";
    std::string sections = service("plain", "System Reserved");
    for (const auto& [name, group] : c.services) {
      body += std::string("AddService=") + name + ",0x2," + name + "_Inst\n";
      sections += service(name, group);
    }
    TraceCapture trace;
    ASSERT_TRUE(Install(body + sections));
    EXPECT_EQ(install_test::Narrow(associated_.c_str()), c.expected);
    if (std::string(c.services.back().first) == "second" && c.services.back().second != nullptr) {
      EXPECT_TRUE(
          install_test::Traced(Common::EventLevelWarning,
                               "InstallServices(drv.Services): Omit associated service 'second'."));
    }
  }
  EXPECT_EQ(LoadOrderGroupIndex(u"system reserved"), 0u);
  EXPECT_EQ(LoadOrderGroupIndex(u"PCI Configuration"), 60u);
  EXPECT_EQ(LoadOrderGroupIndex(u"Boot Bus Extender"), kLoadOrderGroupCount);
  // Without a candidate the caller's text is cleared.
  ASSERT_TRUE(Install("[drv.Services]\nAddService=p,0,p_Inst\n" + service("p", nullptr)));
  EXPECT_TRUE(associated_.empty());
}

TEST_F(ServiceInstallTest, EventLogSources) {
  ASSERT_TRUE(
      Install("[drv.Services]\n"
              "AddService=a,0,s_Inst,ev,Security\n"
              "AddService=b,0,s_Inst,ev,Application,bsource\n"
              "AddService=c,0,s_Inst,ev,Other\n"
              "AddService=d,0,s_Inst\n"
              "AddService=e,0,s_Inst,missing_ev\n"
              "[s_Inst]\nServiceType=1\nStartType=0\nErrorControl=1\nServiceBinary=x.sys\n"
              "[ev]\nAddReg=ev_AddReg\nDelReg=ignored\n"
              "[ev_AddReg]\nHKR,,TypesSupported,0x10001,7\n"));
  EXPECT_EQ(Values({{"Eventlog\\Security\\a", "TypesSupported"},
                    {"Eventlog\\Application\\bsource", "TypesSupported"},
                    {"Eventlog\\System\\c", "TypesSupported"},
                    {"Eventlog\\System\\d", "*"},
                    {"Eventlog\\System\\e", "*"},
                    {"e", "Type"}}),
            (std::vector<std::string>{"4 07000000", "4 07000000", "4 07000000", "nokey", "nokey",
                                      "4 01000000"}));
}

TEST_F(ServiceInstallTest, NeedsInstallsASectionOfAnotherInf) {
  const std::string other_inf = windows_.WindowsPath("inf/other.inf");
  install_test::WriteText(other_inf,
                          std::string(kVersion) +
                              "[other.Services]\nAddService=o,0x2,o_Inst\n"
                              "[o_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\n"
                              "ServiceBinary=o.sys\nLoadOrderGroup=Base\n"
                              "[loop.Services]\nInclude=other.inf\nNeeds=loop.Services\n");
  const std::string main =
      "[drv.Services]\nInclude=OTHER.INF\nNeeds=%s\n"
      "AddService=m,0x2,m_Inst\n"
      "[m_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\n"
      "ServiceBinary=m.sys\nLoadOrderGroup=Video\n";
  auto with = [&](const std::string& needed) {
    std::string text = main;
    text.replace(text.find("%s"), 2, needed);
    return text;
  };
  ASSERT_TRUE(Install(with("other.Services")));
  // The needed section came first and chose "o"; this section's own comparison starts afresh, so
  // its listed group replaces it.
  EXPECT_EQ(install_test::Narrow(associated_.c_str()), "m");
  EXPECT_EQ(Values({{"o", "Start"}, {"m", "Start"}}),
            (std::vector<std::string>{"4 03000000", "4 03000000"}));
  windows_.Open();

  // A needed section that the other INF lacks fails; one that needs itself ends as a failure
  // instead of recursing.
  EXPECT_FALSE(Install(with("absent.Services")));
  TraceCapture trace;
  EXPECT_FALSE(Install(with("loop.Services")));
  bool refused = false;
  for (const auto& line : trace.Lines()) refused |= line.id == ErrInfContent;
  EXPECT_TRUE(refused);

  // A missing include file is passed over; a name that leaves the INF directory is refused.
  std::filesystem::remove(other_inf);
  EXPECT_TRUE(Install(with("other.Services")));
  install_test::WriteText(windows_.WindowsPath("x.inf"), std::string(kVersion) +
                                                             "[other.Services]\nAddService=bad,0,"
                                                             "o_Inst\n");
  std::string climbing = with("other.Services");
  climbing.replace(climbing.find("OTHER.INF"), 9, "..\\x.inf");
  EXPECT_FALSE(Install(climbing));
  EXPECT_EQ(Values({{"bad", "*"}})[0], "nokey");
}

// A services section that needs, through its own file, a chain of twelve sections each naming the
// next `times` times, down to a thirteenth; each section adds one service.
std::string FanOutInf(int times) {
  std::string text = std::string(kVersion) +
                     "[drv.Services]\nInclude=fan.inf\nNeeds=c01\nAddService=s00,0,s_Inst\n";
  for (int k = 1; k <= 13; ++k) {
    const std::string own = (k < 10 ? "0" : "") + std::to_string(k);
    const std::string next = (k + 1 < 10 ? "0" : "") + std::to_string(k + 1);
    text += "[c" + own + "]\nInclude=fan.inf\n";
    for (int i = 0; k < 13 && i < times; ++i) text += "Needs=c" + next + "\n";
    text += "AddService=s" + own + ",0,s_Inst\n";
  }
  return text + "[s_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=%12%\\s.sys\n";
}

// The services subtree of a SYSTEM hive as hivexregedit exports it.
std::string ExportServices(OfflineWindows& windows) {
  windows.Close();
  return hive_test::RunCommand("hivexregedit --export " + hive_test::Quote(windows.SystemHive()) +
                               " 'ControlSet001\\Services' 2>&1");
}

TEST(ServiceInstallFanOut, EachNeededSectionIsInstalledOnce) {
  std::string exports[2];
  int fan_out = 4;
  for (std::string& exported : exports) {
    OfflineWindows windows;
    windows.Build();
    const std::string text = FanOutInf(fan_out);
    ASSERT_LT(text.size(), 3000u);
    install_test::WriteText(windows.WindowsPath("inf/fan.inf"), text);
    const std::unique_ptr<Inf> inf = ParseInfText(windows.ScratchPath("fan.inf"), text);
    ASSERT_NE(inf, nullptr);
    TraceCapture trace;
    std::u16string associated;
    ASSERT_TRUE(
        InstallServices(*inf, u"drv.Services", windows.registry(), windows.sources(), &associated));
    int nested = -1;  // the top section is no nested install
    int skipped = 0;
    for (const auto& line : trace.Lines()) {
      nested += line.text.rfind("InstallServices: Section", 0) == 0;
      skipped += line.level == Common::EventLevelWarning &&
                 line.text.find("is already installed") != std::string::npos;
    }
    // Each section of the chain once (not 4^12 times for the last); the other three Needs lines
    // of each of the twelve naming sections are passed over.
    EXPECT_EQ(nested, 13);
    EXPECT_EQ(skipped, (fan_out - 1) * 12);
    exported = ExportServices(windows);
    fan_out = 1;
  }
  EXPECT_NE(exports[0].find("\\s13]"), std::string::npos) << exports[0];
  EXPECT_EQ(exports[0], exports[1]);
}

}  // namespace
