// The clean-up of the offline SYSTEM hive, read back with hivex: class instances with their
// services, class filters and Enum keys, the device database's services, the IDE and SCSI
// instances below Enum\PCI, and the network settings.
#include "inf/cleanup.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "fileobj/host_volume_dir.h"
#include "inf/win_sources.h"
#include "registry/windows_registry.h"
#include "tests/inf/run_test_support.h"

namespace {

using run_test::HivexGet;
using run_test::HivexHasKey;
using run_test::ScratchDir;
using run_test::Traced;

// Value and HasKey put this in front of their key, so they only reach the first control set; a
// test whose hive uses another set has to pass the full path to HivexHasKey.
constexpr const char* kCs = "\\ControlSet001";

// Runs the clean-up once over the fixture volume, the hardware root and the library folder given.
class CleanupTest : public ::testing::Test {
 protected:
  // Tests compare trace lines as exact text and one counts them, so lines left by an earlier test
  // must not remain when a test starts.
  void SetUp() override {
    reg_test::FillCatalogTexts({208, 209, 210, 857});
    run_test::ClearTraces();
  }

  // Writes the registry text to a scratch file and has the offline volume built from it below fx.
  // Call it before writing INF files, which go into that volume, and assert the result, because
  // every later step reads the hive it makes.
  bool Make(const std::string& system_reg) {
    run_test::WriteText(dir_.File("system.reg"), system_reg);
    return run_test::MakeOfflineWindows(dir_.File("fx"),
                                        "--system-reg " + run_test::Quote(dir_.File("system.reg")));
  }

  std::string Inf(const std::string& name) const {
    return dir_.File("fx/volume/WINDOWS/inf/" + name);
  }
  // The hive is read back from the file on the host rather than through WindowsRegistry, so the
  // checks see what was really stored.
  std::string System() const { return dir_.File("fx/volume/WINDOWS/system32/config/system"); }

  // The objects depend on each other from top to bottom and are destroyed in reverse, so the
  // registry and the INF sources go before the directories they were created from. The tests read
  // the hive only after this method has returned.
  void Run() {
    // Both folders lie in the scratch directory, so neither the machine's own hardware nor an
    // installed hwdb.txt can influence a result. A test that needs content in them must create it
    // before calling Run.
    run_test::LocationsOverride locations(dir_.File("hw"), dir_.File("lib"));
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(dir_.File("fx/volume"));
    std::unique_ptr<rio_dir> windows(root->OpenDir(u"WINDOWS"));
    std::unique_ptr<WindowsRegistry> registry(CreateWindowsRegistry(windows.get()));
    std::unique_ptr<WinSources> sources(CreateWinSources(root.get(), u"WINDOWS"));
    // A false result is recorded without ending the test, so the hive checks still run and show
    // how far the clean-up came. An exception is not caught here and reaches the caller.
    EXPECT_TRUE(Cleanup(registry.get(), sources.get()));
  }

  // Takes a key relative to the control set: "Services\\agpsvc" is looked up as
  // \ControlSet001\Services\agpsvc. The result is text whatever the type: a DWORD 4 reads "4", a
  // string list is joined with line feeds, and an absent value reads "<missing>".
  std::string Value(const std::string& key, const std::string& value) const {
    return HivexGet(System(), kCs + std::string("\\") + key, value);
  }
  // The inner parentheses make a std::string first; without them two plain character pointers
  // would be added, which does not compile.
  bool HasKey(const std::string& key) const { return HivexHasKey(System(), kCs + ("\\" + key)); }

  ScratchDir dir_;
};

// Models is reached undecorated and Models2 only as [Models2.NTx86], so the tests can tell which
// of them is searched. The AGP line carries two hardware IDs to separate the first from the rest,
// and agp_inst has its services section under both a plain and a decorated name. No model line
// names cpu_inst; only an InfSection value leads there.
constexpr const char* kMachineInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
    "[Manufacturer]\r\n%M% = Models\r\n%N% = Models2, NTx86\r\n"
    "[Models]\r\n"
    "AGP = agp_inst, PCI\\VEN_8086&DEV_7190, PCI\\CC_0604\r\n"
    "Bridge = acpi_inst, ACPI\\PNP0A03\r\n"
    "Plain = pci_inst, PCI\\VEN_1111&DEV_2222\r\n"
    "[Models2.NTx86]\r\n"
    "Decorated = pci_inst, PCI\\VEN_3333&DEV_4444\r\n"
    "[agp_inst.Services]\r\nAddService = agpsvc, 2, svc\r\n"
    "[agp_inst.NTx86.Services]\r\nAddService = agpsvc, 2, svc\r\n"
    "[acpi_inst.Services]\r\nAddService = acpisvc, 2, svc\r\n"
    "[pci_inst.Services]\r\n"
    "AddService = PCI, 2, svc\r\nAddService = IsaPnp, 2, svc\r\n"
    "AddService = agpsvc, 2, svc\r\nAddService = plainsvc, 2, svc\r\n"
    "[cpu_inst.Services]\r\nAddService = intelppm, 2, svc\r\n"
    "[Strings]\r\nM = \"m\"\r\nN = \"n\"\r\n";

// InfPath appears as plain text, as REG_EXPAND_SZ (hex(2)) and as raw REG_SZ bytes (hex(1)), so
// reading must cope with each form. GUIDs are written in both upper and lower case, which makes a
// case-sensitive comparison fail. Below VEN_8086&DEV_2922 two removable instances come directly
// after each other, followed by one that must stay.
constexpr const char* kClassReg =
    R"([R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}]
"UpperFilters"=hex(7):61,00,67,00,70,00,73,00,76,00,63,00,00,00,00,00
"LowerFilters"=hex(7):78,00,00,00,41,00,47,00,50,00,53,00,56,00,43,00,00,00,79,00,00,00,00,00

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0000]
"MatchingDeviceId"="ACPI\\PNP0A03"
"InfPath"="machine.inf"
"InfSection"="acpi_inst"

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0001]
"MatchingDeviceId"="PCI\\VEN_8086&DEV_7190"
"InfPath"="machine.inf"
"InfSection"="agp_inst"

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0002]
"InfPath"=hex(2):6d,00,61,00,63,00,68,00,69,00,6e,00,65,00,2e,00,69,00,6e,00,66,00,00,00
"InfSection"="pci_inst"

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0003]
"InfPath"="oem3.inf"
"InfSection"="agp_inst"

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0004]
"InfPath"="..\\outside.inf"
"InfSection"="outside_inst"

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0005]
"InfPath"=hex(1):6d,00,61,00,63,00,68,00,69,00,6e,00,65,00,2e,00,69,00,6e,00,66,00
"InfSection"="cpu_inst"

[R\ControlSet001\Control\Class\{50127DC3-0F36-415E-A6CC-4CB3BE910B65}]

[R\ControlSet001\Control\Class\{50127DC3-0F36-415E-A6CC-4CB3BE910B65}\0000]
"InfPath"="machine.inf"
"InfSection"="cpu_inst"

[R\ControlSet001\Enum\PCI]

[R\ControlSet001\Enum\PCI\VEN_8086&DEV_7190]

[R\ControlSet001\Enum\PCI\VEN_8086&DEV_7190\3&1]
"ClassGUID"="{4d36e97d-e325-11ce-bfc1-08002be10318}"

[R\ControlSet001\Enum\PCI\CC_0604]

[R\ControlSet001\Enum\PCI\VEN_1111&DEV_2222]

[R\ControlSet001\Enum\PCI\VEN_3333&DEV_4444]

[R\ControlSet001\Enum\PCI\VEN_8086&DEV_2922]

[R\ControlSet001\Enum\PCI\VEN_8086&DEV_2922\0000]
"ClassGUID"="{4D36E96A-E325-11CE-BFC1-08002BE10318}"

[R\ControlSet001\Enum\PCI\VEN_8086&DEV_2922\0001]
"ClassGUID"="{4d36e96a-e325-11ce-bfc1-08002be10318}"

[R\ControlSet001\Enum\PCI\VEN_8086&DEV_2922\0002]
"ClassGUID"="{4D36E968-E325-11CE-BFC1-08002BE10318}"

[R\ControlSet001\Enum\PCI\VEN_1000&DEV_0030]

[R\ControlSet001\Enum\PCI\VEN_1000&DEV_0030\0000]
"ClassGUID"="{4D36E97B-E325-11CE-BFC1-08002BE10318}"

[R\ControlSet001\Enum\PCI\VEN_1000&DEV_0030\0001]
"ClassGUID"=dword:00000001

[R\ControlSet001\Enum\ACPI]

[R\ControlSet001\Enum\ACPI\PNP0A03]

[R\ControlSet001\Services\agpsvc]
"Start"=dword:00000000

[R\ControlSet001\Services\acpisvc]
"Start"=dword:00000000

[R\ControlSet001\Services\PCI]
"Start"=dword:00000000

[R\ControlSet001\Services\isapnp]
"Start"=dword:00000000

[R\ControlSet001\Services\plainsvc]
"Start"=dword:00000001

[R\ControlSet001\Services\intelppm]
"Start"=dword:00000001

[R\ControlSet001\Services\stopme]
"Start"=dword:00000000
)";

// No hwdb.txt is written here, so every service change comes from the class instances and their
// INF sections, not from a [stopsvc] list.
TEST_F(CleanupTest, ClassInstancesServicesFiltersAndEnumKeys) {
  ASSERT_TRUE(Make(kClassReg));
  run_test::WriteText(Inf("machine.inf"), kMachineInf);
  run_test::WriteText(dir_.File("outside.inf"), kMachineInf);
  Run();

  // The ACPI instance stays; the PCI one and the one without MatchingDeviceId are cleaned.
  EXPECT_EQ(Value("Services\\acpisvc", "Start"), "0");
  // Start 4 means disabled in Windows, while 0 is boot start, 1 system start and 3 start on
  // demand. The fixture begins with agpsvc at 0.
  EXPECT_EQ(Value("Services\\agpsvc", "Start"), "4");
  // plainsvc is the last AddService line of pci_inst, after the two bus drivers and the already
  // disabled agpsvc; its change from 1 to 4 shows that skipping those entries does not end the
  // section.
  EXPECT_EQ(Value("Services\\plainsvc", "Start"), "4");
  // The bus drivers are never disabled by the System class.
  EXPECT_EQ(Value("Services\\PCI", "Start"), "0");
  // The INF spells this service IsaPnp and the hive isapnp. Registry key names ignore case, so a
  // missed exemption would still find the key and show up here as 4.
  EXPECT_EQ(Value("Services\\isapnp", "Start"), "0");
  // The Processor class disables its section's service; the System instance 0005 names the same
  // section through an unterminated REG_SZ and is read up to its stored length.
  EXPECT_EQ(Value("Services\\intelppm", "Start"), "4");
  // The services section is found undecorated and decorated: agpsvc is collected twice by 0001,
  // and once disabled it is not taken up again by 0002.
  EXPECT_EQ(run_test::CountTraced("2|Disable service 'agpsvc'."), 2);
  // Only the first hardware ID of each model line of the section goes, decorated models sections
  // are not looked at, and the instance key itself stays.
  EXPECT_FALSE(HasKey("Enum\\PCI\\VEN_8086&DEV_7190"));
  EXPECT_TRUE(HasKey("Enum\\PCI\\CC_0604"));
  // Instance 0002 names pci_inst, and the Plain line of [Models] uses that section, so its ID is
  // removed although the instance has no MatchingDeviceId of its own.
  EXPECT_FALSE(HasKey("Enum\\PCI\\VEN_1111&DEV_2222"));
  // The Decorated line names pci_inst as well, but it stands in [Models2.NTx86].
  EXPECT_TRUE(HasKey("Enum\\PCI\\VEN_3333&DEV_4444"));
  EXPECT_TRUE(HasKey("Enum\\ACPI\\PNP0A03"));
  EXPECT_TRUE(HasKey("Control\\Class\\{4d36e97d-e325-11ce-bfc1-08002be10318}\\0001"));
  // Filters: a list holding only the service loses the value, another keeps the rest in order.
  const std::string klass = "Control\\Class\\{4d36e97d-e325-11ce-bfc1-08002be10318}";
  // An absent value reads differently from an empty one, which would give "", so this proves that
  // the value was deleted and not just emptied.
  EXPECT_EQ(Value(klass, "UpperFilters"), "<missing>");
  EXPECT_EQ(Value(klass, "LowerFilters"), "x\ny");
  EXPECT_TRUE(Traced("2|Remove filter driver 'agpsvc'."));
  // A missing INF, and an InfPath that leaves the INF directory, are not opened.
  EXPECT_TRUE(Traced("1|Cleanup: Unable to open 'oem3.inf'."));
  EXPECT_TRUE(Traced("1|Cleanup: Unable to open '..\\outside.inf'."));
}

// The value holds exactly the service's name, so a comparison of text alone would remove it; being
// REG_SZ and not a string list is what keeps it.
TEST_F(CleanupTest, FilterOfAnotherTypeIsLeftAlone) {
  ASSERT_TRUE(Make(R"([R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}]
"LowerFilters"="agpsvc"

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0000]
"InfPath"="machine.inf"
"InfSection"="agp_inst"

[R\ControlSet001\Services\agpsvc]
"Start"=dword:00000000
)"));
  run_test::WriteText(Inf("machine.inf"), kMachineInf);
  Run();
  // This proves that the instance was processed and agpsvc was disabled; without it the untouched
  // filter below could simply mean that nothing ran.
  EXPECT_EQ(Value("Services\\agpsvc", "Start"), "4");
  EXPECT_EQ(Value("Control\\Class\\{4d36e97d-e325-11ce-bfc1-08002be10318}", "LowerFilters"),
            "agpsvc");
}

// machine.inf is left out on purpose, so the class instances find no INF to work from and the
// service changes seen here come from the database.
TEST_F(CleanupTest, DatabaseServicesAndPciEnumeration) {
  ASSERT_TRUE(Make(kClassReg));
  run_test::RunCommand("mkdir -p " + run_test::Quote(dir_.File("lib")));
  // not_there has no key in the hive, which tests that disabling an unknown service does not
  // create one.
  run_test::WriteText(dir_.File("lib/hwdb.txt"), "[stopsvc]\r\nstopme\r\nnot_there\r\n");
  Run();
  EXPECT_EQ(Value("Services\\stopme", "Start"), "4");
  EXPECT_TRUE(Traced("1|DisableService: Successfully disable boot startup of 'stopme'."));
  EXPECT_FALSE(HasKey("Services\\not_there"));
  // IDE and SCSI instances go, also two in a row; others stay.
  EXPECT_FALSE(HasKey("Enum\\PCI\\VEN_8086&DEV_2922\\0000"));
  // Once 0000 is deleted, 0001 moves to its index, so a walk that simply counted on would step
  // over it. Its GUID is also in lower case, unlike that of 0000.
  EXPECT_FALSE(HasKey("Enum\\PCI\\VEN_8086&DEV_2922\\0001"));
  // This instance has the display class GUID and shares its parent with the two removed ones, so
  // the decision falls per instance and not per device.
  EXPECT_TRUE(HasKey("Enum\\PCI\\VEN_8086&DEV_2922\\0002"));
  EXPECT_FALSE(HasKey("Enum\\PCI\\VEN_1000&DEV_0030\\0000"));
  // ClassGUID is a DWORD here, so no class can be read from it; the instance is kept and the
  // mismatch is traced.
  EXPECT_TRUE(HasKey("Enum\\PCI\\VEN_1000&DEV_0030\\0001"));
  // Only instances are deleted; the device key above them remains.
  EXPECT_TRUE(HasKey("Enum\\PCI\\VEN_8086&DEV_2922"));
  EXPECT_TRUE(Traced("1|Cleanup: Class guid has incompatible type."));
}

TEST_F(CleanupTest, WithoutDatabaseThePciEnumerationStillRuns) {
  ASSERT_TRUE(Make(kClassReg));
  Run();
  // stopme is named by the database alone, so without hwdb.txt it keeps its boot start. The next
  // check shows that the PCI step does not depend on the database.
  EXPECT_EQ(Value("Services\\stopme", "Start"), "0");
  EXPECT_FALSE(HasKey("Enum\\PCI\\VEN_8086&DEV_2922\\0000"));
}

TEST_F(CleanupTest, WithoutServicesTheCustomCleanStops) {
  // The current control set becomes one without Services.
  ASSERT_TRUE(Make(R"([R\Select]
"Current"=dword:00000002

[R\ControlSet002]

[R\ControlSet002\Enum]

[R\ControlSet002\Enum\PCI]

[R\ControlSet002\Enum\PCI\VEN_8086&DEV_2922]

[R\ControlSet002\Enum\PCI\VEN_8086&DEV_2922\0000]
"ClassGUID"="{4D36E96A-E325-11CE-BFC1-08002BE10318}"
)"));
  Run();
  // The trace shows that the custom clean was entered. The IDE instance, which is deleted in the
  // tests above, survives because the missing Services key ends the work before the PCI step.
  EXPECT_TRUE(Traced("1|Perform custom clean."));
  EXPECT_TRUE(HivexHasKey(System(), "\\ControlSet002\\Enum\\PCI\\VEN_8086&DEV_2922\\0000"));
}

// Network settings: adapters on DHCP keep EnableDHCP, static ones are switched, in both places;
// an adapter without Interfaces key is left alone; the Net instance of a present controller stays.
constexpr const char* kNetworkReg = R"([R\ControlSet001\Services\Tcpip]

[R\ControlSet001\Services\Tcpip\Parameters]

[R\ControlSet001\Services\Tcpip\Parameters\Adapters]

[R\ControlSet001\Services\Tcpip\Parameters\Adapters\{A1}]

[R\ControlSet001\Services\Tcpip\Parameters\Adapters\{A2}]

[R\ControlSet001\Services\Tcpip\Parameters\Adapters\{A3}]

[R\ControlSet001\Services\Tcpip\Parameters\Interfaces]

[R\ControlSet001\Services\Tcpip\Parameters\Interfaces\{A1}]
"IPAddress"=hex(7):30,00,2e,00,30,00,2e,00,30,00,2e,00,30,00,00,00,00,00
"EnableDHCP"=dword:00000000
"NameServer"="10.0.0.1"
"DefaultGateway"=hex(7):31,00,00,00,00,00

[R\ControlSet001\Services\Tcpip\Parameters\Interfaces\{A2}]
"IPAddress"=hex(7):31,00,39,00,32,00,2e,00,31,00,36,00,38,00,2e,00,31,00,2e,00,31,00,30,00,00,00,00,00
"EnableDHCP"=dword:00000000
"NameServer"="10.0.0.1"
"DefaultGateway"=hex(7):31,00,00,00,00,00
"DefaultGatewayMetric"=hex(7):31,00,00,00,00,00

[R\ControlSet001\Services\{A2}]

[R\ControlSet001\Services\{A2}\Parameters]

[R\ControlSet001\Services\{A2}\Parameters\Tcpip]
"IPAddress"=hex(7):31,00,00,00,00,00
"EnableDHCP"=dword:00000000

[R\ControlSet001\Services\NetBT]

[R\ControlSet001\Services\NetBT\Parameters]

[R\ControlSet001\Services\NetBT\Parameters\Interfaces]

[R\ControlSet001\Services\NetBT\Parameters\Interfaces\Tcpip_{A2}]
"NameServerList"=hex(7):31,00,00,00,00,00

[R\ControlSet001\Services\NetBT\Parameters\Interfaces\Tcpip_{A3}]
"NameServerList"=hex(7):31,00,00,00,00,00

[R\ControlSet001\Control\Class\{4D36E972-E325-11CE-BFC1-08002bE10318}]

[R\ControlSet001\Control\Class\{4D36E972-E325-11CE-BFC1-08002bE10318}\0000]
"NetCfgInstanceId"="{a1}"
"MatchingDeviceId"="pci\\ven_10ec&dev_8139"
"InfPath"="net.inf"
"InfSection"="rtl_inst"

[R\ControlSet001\Control\Class\{4D36E972-E325-11CE-BFC1-08002bE10318}\0001]
"NetCfgInstanceId"="{A2}"
"MatchingDeviceId"="pci\\ven_8086&dev_100e"
"InfPath"="net.inf"
"InfSection"="e1000_inst"

[R\ControlSet001\Control\Class\{4D36E972-E325-11CE-BFC1-08002bE10318}\0002]
"NetCfgInstanceId"="{A3}"
"InfPath"="net.inf"
"InfSection"="other_inst"

[R\ControlSet001\Services\rtl8139]
"Start"=dword:00000003

[R\ControlSet001\Services\E1000]
"Start"=dword:00000003

[R\ControlSet001\Services\othersvc]
"Start"=dword:00000003
)";

// There is no [Models] section; the install sections are reached through the InfSection value of
// each Net instance. Each section adds one service of its own, so a service's Start value tells
// whether its instance was cleaned.
constexpr const char* kNetInf =
    "[Manufacturer]\r\nM = Models\r\n"
    "[rtl_inst.Services]\r\nAddService = rtl8139, 2, s\r\n"
    "[e1000_inst.Services]\r\nAddService = E1000, 2, s\r\n"
    "[other_inst.Services]\r\nAddService = othersvc, 2, s\r\n";

class NetworkCleanupTest : public CleanupTest {
 protected:
  // Vendor 10EC and device 8139 are the pair in the MatchingDeviceId of Net instance 0000, and
  // class 02 with subclass 00 is an Ethernet controller in PCI. Call this before Run, which reads
  // the hardware root.
  void AddLocalNetworkCard() {
    run_test::AddPciFunction(dir_.File("hw"), "00", "19.0", 0x10EC, 0x8139, 0x02, 0x00);
  }
};

TEST_F(NetworkCleanupTest, AdaptersGoToDhcpAndAbsentCardsAreCleaned) {
  ASSERT_TRUE(Make(kNetworkReg));
  run_test::WriteText(Inf("net.inf"), kNetInf);
  AddLocalNetworkCard();
  Run();
  const std::string a1 = "Services\\Tcpip\\Parameters\\Interfaces\\{A1}";
  const std::string a2 = "Services\\Tcpip\\Parameters\\Interfaces\\{A2}";
  // {A1} begins with EnableDHCP 0 and keeps it, so the switch is conditional; its name server and
  // gateway are emptied all the same.
  EXPECT_EQ(Value(a1, "EnableDHCP"), "0");
  EXPECT_EQ(Value(a1, "IPAddress"), "0.0.0.0");
  EXPECT_EQ(Value(a1, "NameServer"), "");
  EXPECT_EQ(Value(a1, "DefaultGateway"), "");
  // The hive holds neither NameServer nor the gateway values under the second key. Reading ""
  // instead of "<missing>" there shows that the clean-up writes them even where they did not
  // exist.
  for (const std::string& key : {a2, std::string("Services\\{A2}\\Parameters\\Tcpip")}) {
    EXPECT_EQ(Value(key, "EnableDHCP"), "1") << key;
    EXPECT_EQ(Value(key, "IPAddress"), "0.0.0.0") << key;
    EXPECT_EQ(Value(key, "NameServer"), "") << key;
    EXPECT_EQ(Value(key, "DefaultGateway"), "") << key;
    EXPECT_EQ(Value(key, "DefaultGatewayMetric"), "") << key;
  }
  EXPECT_EQ(Value("Services\\NetBT\\Parameters\\Interfaces\\Tcpip_{A2}", "NameServerList"), "");
  // {A3} is listed under Adapters but has no Interfaces key, so its NetBT name servers are not
  // emptied either.
  EXPECT_EQ(Value("Services\\NetBT\\Parameters\\Interfaces\\Tcpip_{A3}", "NameServerList"), "1");
  // The present card's instance stays, the absent card's is cleaned, {A3} is not looked at.
  EXPECT_EQ(Value("Services\\rtl8139", "Start"), "3");
  // Instance 0001 asks for 8086:100E, which is not below the hardware root, so its service goes
  // from 3 to 4.
  EXPECT_EQ(Value("Services\\E1000", "Start"), "4");
  EXPECT_EQ(Value("Services\\othersvc", "Start"), "3");
  EXPECT_TRUE(Traced("1|CleanupNetworkParameters."));
}

TEST_F(NetworkCleanupTest, WithoutTheLocalCardItsInstanceIsCleanedToo) {
  ASSERT_TRUE(Make(kNetworkReg));
  run_test::WriteText(Inf("net.inf"), kNetInf);
  // A storage controller keeps the PCI bus listable while leaving it without a network card. With
  // no bus at all the run would throw instead.
  run_test::AddPciFunction(dir_.File("hw"), "00", "1f.0", 0x8086, 0x2922, 0x01, 0x06);
  Run();
  EXPECT_EQ(Value("Services\\rtl8139", "Start"), "4");
}

TEST_F(NetworkCleanupTest, WithoutInterfacesNothingChanges) {
  std::string reg = kNetworkReg;
  // Drop every Interfaces key of Tcpip.
  std::string kept;
  bool skipping = false;
  std::istringstream lines(reg);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') {
      // Each header decides anew whether the lines up to the next one are dropped.
      // "NetBT\\Parameters\\Interfaces\\Tcpip_{A2}" does not contain the searched text, so the
      // NetBT keys stay for the last check.
      skipping = line.find("Tcpip\\Parameters\\Interfaces") != std::string::npos;
    }
    if (!skipping) kept += line + "\n";
  }
  ASSERT_TRUE(Make(kept));
  run_test::WriteText(Inf("net.inf"), kNetInf);
  AddLocalNetworkCard();
  Run();
  EXPECT_TRUE(Traced("1|Cleanup: No network parameters found."));
  // The card of {A2} is absent and its address is static, so a full run would change this key, the
  // E1000 service and the NetBT list; all three keep their old values because the network step
  // stops early.
  EXPECT_EQ(Value("Services\\{A2}\\Parameters\\Tcpip", "EnableDHCP"), "0");
  EXPECT_EQ(Value("Services\\E1000", "Start"), "3");
  EXPECT_EQ(Value("Services\\NetBT\\Parameters\\Interfaces\\Tcpip_{A2}", "NameServerList"), "1");
}

TEST_F(NetworkCleanupTest, UnlistablePciBusThrows) {
  ASSERT_TRUE(Make(kNetworkReg));
  // No /proc/bus/pci below the hardware root.
  try {
    Run();
    // Reached only if Run returns normally; without this line the test would pass when nothing is
    // thrown.
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x1d00c9u);
  }
}

}  // namespace
