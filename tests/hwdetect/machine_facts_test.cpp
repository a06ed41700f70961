/*
 * Checks what the detection concludes about a machine: processor count, APIC, ACPI, the HAL kind
 * with the DSDT's devices, and the processor's own IDs. Most tests build a fixture folder with
 * Machine, point the hardware root at it through ScopedHardwareRoot, and then call the detection
 * functions, which take no path. Where the processor matters, a fake CPUID provider answers from a
 * table that the test fills first. The last two tests set no root and compare the results with the
 * real machine, skipping where it offers nothing to compare.
 */
#include "hwdetect/machine_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "hwdetect/dsdt_parser.h"
#include "hwdetect/firmware_sources.h"
#include "tests/hwdetect/hw_test_support.h"

namespace {

using halvane_test::ScopedHardwareRoot;
using halvane_test::ScratchDir;
using Records = std::vector<std::vector<std::string>>;

// Builds one block per processor, each closed by a blank line. `flags` is the complete line, name
// and colon included. With zero processors the result is an empty text, so the flags are lost as
// well.
std::string Cpuinfo(int processors, const std::string& flags) {
  std::string text;
  for (int i = 0; i < processors; ++i) {
    text += "processor\t: " + std::to_string(i) + "\nvendor_id\t: GenuineIntel\n";
    if (!flags.empty()) text += flags + "\n";
    text += "\n";
  }
  return text;
}

// A fixture machine: a folder that stands in for /, with the parts each test adds.
class Machine {
 public:
  // Returns the machine so that calls can be chained. A second call replaces the text of the
  // first, which the HAL kind table uses.
  Machine& Cpuinfo(const std::string& text) {
    halvane_test::WriteText(scratch_ / "proc/cpuinfo", text);
    return *this;
  }
  Machine& Dir(const std::string& path) {
    halvane_test::MakeDirs(scratch_ / path);
    return *this;
  }
  Machine& File(const std::string& path, const std::vector<uint8_t>& bytes) {
    halvane_test::WriteBytes(scratch_ / path, bytes);
    return *this;
  }
  const ScratchDir& scratch() const { return scratch_; }
  const std::string& root() const { return scratch_.path(); }

 private:
  ScratchDir scratch_;
};

// The hardware root is redirected only while this function runs. The list starts with an "old"
// record that no expected result contains, so each comparison also proves that GetPlatformIds
// drops earlier content.
Records PlatformIds(const Machine& machine) {
  ScopedHardwareRoot root(machine.root());
  std::list<Drovan::HwIdRank> devices = {Drovan::HwIdRank(1, "old")};
  GetPlatformIds(devices);
  Records records;
  for (const Drovan::HwIdRank& d : devices) records.push_back(d.ids);
  return records;
}

TEST(MachineFactsTest, CpuinfoTables) {
  const std::string apic_flags = "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep";
  struct Case {
    const char* what;
    std::string cpuinfo;
    int32_t processors;
    bool apic;
  } cases[] = {
      {"four processors, tabs before the colon", Cpuinfo(4, apic_flags), 4, true},
      {"no processor lines", "vendor_id\t: GenuineIntel\n" + apic_flags + "\n", -1, true},
      {"flagsx is another line", "processor\t: 0\nflagsx: apic\n", 1, false},
      {"the later flags line wins", "flags : apic\nflags : fpu\n", -1, false},
      {"the later flags line wins, the other way", "flags : fpu\nflags : apic\n", -1, true},
      {"x2apic counts", "Processor : 0\nPROCESSOR : 1\nflags\t: fpu x2apic\n", 2, true},
      {"flags without a separator", "processor: 0\nflags\n", 1, false},
      {"empty", "", -1, false},
  };
  for (const Case& c : cases) {
    Machine machine;
    machine.Cpuinfo(c.cpuinfo);
    // Declared after the machine, so it is destroyed first and the saved locations are back before
    // the fixture goes away.
    ScopedHardwareRoot root(machine.root());
    EXPECT_EQ(CountProcessors(), c.processors) << c.what;
    EXPECT_EQ(HasApic(), c.apic) << c.what;
  }
}

TEST(MachineFactsTest, ProcessorCountSources) {
  struct Case {
    const char* what;
    std::vector<std::string> dirs;
    bool cpuinfo;
    int32_t expected;
  } cases[] = {
      {"two ACPI processor folders, cpuinfo not read",
       {"proc/acpi/processor/CPU0", "proc/acpi/processor/CPU1"},
       true,
       2},
      {"one ACPI processor folder", {"proc/acpi/processor/CPU0"}, true, 1},
      {"empty ACPI processor folder: cpuinfo", {"proc/acpi/processor"}, true, 3},
      {"no cpuinfo", {"proc"}, false, -1},
      {"no /proc", {}, false, 0},
  };
  for (const Case& c : cases) {
    Machine machine;
    for (const std::string& dir : c.dirs) machine.Dir(dir);
    // The file describes three processors, a number that no case has as folders. A result of 3
    // therefore comes from cpuinfo, while 2 or 1 comes from counting the folders.
    if (c.cpuinfo) machine.Cpuinfo(Cpuinfo(3, ""));
    ScopedHardwareRoot root(machine.root());
    EXPECT_EQ(CountProcessors(), c.expected) << c.what;
  }
}

// Builds a 1 MiB memory image with a DMI table at 0x1000 and the anchor that points to it at
// 0xF0000. Bit 0 of `extension1` is the ACPI flag: 0x01 sets it, while 0x06 sets only other bits.
std::vector<uint8_t> DmiImage(uint8_t extension1) {
  // A BIOS Information structure with formatted length 0x13, then the end-of-table structure.
  std::vector<uint8_t> table(0x13, 0);
  // Byte 0, the structure type, stays 0 for BIOS Information. Byte 1 is the formatted length,
  // which makes offset 0x12 the last formatted byte.
  table[1] = 0x13;
  table[0x12] = extension1;
  // The first two zeros close the empty string area of the BIOS structure. Then come type 127,
  // length 4 and handle 0xFFFF, and two more zeros. The table is 27 bytes long.
  table.insert(table.end(), {0, 0, 127, 4, 0xFF, 0xFF, 0, 0});
  std::vector<uint8_t> mem(0x100000, 0);
  std::copy(table.begin(), table.end(), mem.begin() + 0x1000);
  // After the checksum byte at offset 5 come the table length, the table address 0x00001000 in
  // little-endian order, the structure count 2 and the revision byte.
  std::vector<uint8_t> anchor = {'_', 'D',  'M',  'I', '_', 0, static_cast<uint8_t>(table.size()),
                                 0,   0x00, 0x10, 0,   0,   2, 0,
                                 0x21};
  // All 15 anchor bytes must add up to 0 modulo 256. They are summed while the checksum byte is
  // still 0, which gives 0xE6, so the checksum becomes 0x1A.
  uint8_t sum = 0;
  for (uint8_t b : anchor) sum = static_cast<uint8_t>(sum + b);
  anchor[5] = static_cast<uint8_t>(0x100 - sum);
  std::copy(anchor.begin(), anchor.end(), mem.begin() + 0xF0000);
  return mem;
}

TEST(MachineFactsTest, AcpiSources) {
  struct Case {
    const char* what;
    std::vector<std::string> dirs;
    int dmi;  // -1: none, else extension byte 1
    bool expected;
  } cases[] = {
      {"/proc/acpi", {"proc/acpi"}, -1, true},
      {"current kernel: /sys/firmware/acpi", {"proc", "sys/firmware/acpi"}, -1, true},
      {"DMI says ACPI", {"proc"}, 0x01, true},
      {"DMI says no ACPI", {"proc"}, 0x06, false},
      {"nothing", {"proc"}, -1, false},
      {"no /proc: no further source", {"sys/firmware/acpi"}, 0x01, false},
  };
  for (const Case& c : cases) {
    Machine machine;
    for (const std::string& dir : c.dirs) machine.Dir(dir);
    if (c.dmi >= 0) machine.File("dev/mem", DmiImage(static_cast<uint8_t>(c.dmi)));
    ScopedHardwareRoot root(machine.root());
    // Text printed during the call is captured and dropped, so only the returned value is judged.
    testing::internal::CaptureStdout();
    EXPECT_EQ(HasAcpi(), c.expected) << c.what;
    testing::internal::GetCapturedStdout();
  }
}

TEST(MachineFactsTest, HalKindTable) {
  struct Case {
    bool acpi, apic;
    int processors;
    Records expected;
  } cases[] = {
      {true, true, 2, {{"ACPIAPIC_MP", "ACPIAPIC"}, {"*PNP0C08"}}},
      {true, true, 1, {{"ACPIAPIC_UP", "ACPIAPIC"}, {"*PNP0C08"}}},
      {true, false, 4, {{"ACPIPIC_UP", "ACPIPIC"}, {"*PNP0C08"}}},
      {false, true, 3, {{"MPS_MP"}}},
      {false, true, 0, {{"MPS_UP"}}},  // no processor lines: -1 counts as fewer than two
      {false, false, 2, {{"E_ISA_UP"}}},
  };
  for (const Case& c : cases) {
    Machine machine;
    machine.Cpuinfo(Cpuinfo(c.processors, c.apic ? "flags\t: fpu apic" : "flags\t: fpu"));
    // Cpuinfo(0, ...) is empty and would lose the flag, so the file is written again with a flags
    // line but no processor line. That keeps an APIC present while the count is unknown.
    if (c.processors == 0) machine.Cpuinfo(c.apic ? "flags\t: apic\n" : "");
    if (c.acpi) machine.Dir("proc/acpi");
    EXPECT_EQ(PlatformIds(machine), c.expected) << c.acpi << c.apic << c.processors;
  }
}

// Compiles one small DSDT for the tests that need a real table. A skip or a failed assertion in
// SetUp keeps the test body from running, so the bodies can rely on `dsdt_` being filled.
class PlatformIdsWithDsdtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!halvane_test::HaveTool("iasl")) GTEST_SKIP() << "iasl (acpica-tools) is not installed";
    // RTC sits two levels below PCI0 to show that nested devices are found. LPC has no _HID, and
    // PCI1 repeats the ID of PCI0.
    dsdt_ = halvane_test::CompileAsl(aml_, "dsdt", R"(
      DefinitionBlock ("", "DSDT", 2, "TEST", "FIXTURE", 1) {
        Scope (\_SB) {
          Device (PCI0) {
            Name (_HID, EisaId ("PNP0A08"))
            Device (LPC) { Device (RTC) { Name (_HID, EisaId ("PNP0B00")) } }
          }
          Device (PWRB) { Name (_HID, EisaId ("PNP0C0C")) }
          Device (PCI1) { Name (_HID, EisaId ("PNP0A08")) }
        }
      })");
    ASSERT_FALSE(dsdt_.empty());
  }
  ScratchDir aml_;
  std::vector<uint8_t> dsdt_;
};

TEST_F(PlatformIdsWithDsdtTest, AcpiApicFourProcessors) {
  Machine machine;
  machine.Cpuinfo(Cpuinfo(4, "flags\t: apic")).File("proc/acpi/dsdt", dsdt_);
  // PCI0 gives a record with a second, more general ID, and RTC and PWRB follow in table order.
  // PCI1 adds nothing because its record is already there, and LPC adds nothing because it has no
  // ID. The HAL kind stays first and *PNP0C08 last.
  EXPECT_EQ(PlatformIds(machine), (Records{{"ACPIAPIC_MP", "ACPIAPIC"},
                                           {"*PNP0A08", "*PNP0A03"},
                                           {"*PNP0B00"},
                                           {"*PNP0C0C"},
                                           {"*PNP0C08"}}));
}

// A current kernel: neither /proc/acpi nor /dev/mem, but /sys/firmware/acpi with the table.
TEST_F(PlatformIdsWithDsdtTest, CurrentKernelWithoutProcAcpi) {
  Machine machine;
  machine.Cpuinfo(Cpuinfo(1, "flags\t: apic")).File("sys/firmware/acpi/tables/DSDT", dsdt_);
  EXPECT_EQ(PlatformIds(machine), (Records{{"ACPIAPIC_UP", "ACPIAPIC"},
                                           {"*PNP0A08", "*PNP0A03"},
                                           {"*PNP0B00"},
                                           {"*PNP0C0C"},
                                           {"*PNP0C08"}}));
}

TEST(MachineFactsTest, NoAcpiNoDmiOneApicProcessor) {
  Machine machine;
  machine.Cpuinfo(Cpuinfo(1, "flags\t: apic"));
  EXPECT_EQ(PlatformIds(machine), (Records{{"MPS_UP"}}));
}

TEST(MachineFactsTest, ProcessorIdsThroughTheCpuidProvider) {
  // Family and model are single hex digits of the signature: 0x000306F2 gives family 6 (bits 8 to
  // 11) and model 15 (bits 4 to 7). The Intel cases with model 15 and model 13 get an extra
  // model_13 entry, which for model 13 itself repeats the first ID. Model 12 and the AMD case get
  // none.
  struct Case {
    const char* vendor;
    uint32_t signature;
    std::vector<std::string> ids;
  } cases[] = {
      // The extended model bits (0x30000) are not used.
      {"GenuineIntel",
       0x000306F2,
       {"ACPI\\GenuineIntel_-_x86_family_6_model_15", "ACPI\\GenuineIntel_-_x86_family_6_model_13",
        "ACPI\\GenuineIntel_-_x86_family_6", "ACPI\\GenuineIntel_-_x86", "ACPI\\Processor"}},
      {"AuthenticAMD",
       0x00A00F41,
       {"ACPI\\AuthenticAMD_-_x86_family_15_model_4", "ACPI\\AuthenticAMD_-_x86_family_15",
        "ACPI\\AuthenticAMD_-_x86", "ACPI\\Processor"}},
      {"GenuineIntel",
       0x000006D8,
       {"ACPI\\GenuineIntel_-_x86_family_6_model_13", "ACPI\\GenuineIntel_-_x86_family_6_model_13",
        "ACPI\\GenuineIntel_-_x86_family_6", "ACPI\\GenuineIntel_-_x86", "ACPI\\Processor"}},
      {"GenuineIntel",
       0x000006C0,
       {"ACPI\\GenuineIntel_-_x86_family_6_model_12", "ACPI\\GenuineIntel_-_x86_family_6",
        "ACPI\\GenuineIntel_-_x86", "ACPI\\Processor"}},
  };
  Machine acpi;
  acpi.Dir("proc/acpi");
  ScopedHardwareRoot root(acpi.root(), true);
  for (const Case& c : cases) {
    halvane_test::SetFakeProcessor(c.vendor, c.signature, false);
    // The existing record must survive in front: unlike GetPlatformIds, this function appends.
    std::list<Drovan::HwIdRank> devices = {Drovan::HwIdRank(1, "kept")};
    GetAcpiProcessorIds(devices);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.front().ids, std::vector<std::string>{"kept"});
    EXPECT_EQ(devices.back().ids, c.ids) << c.vendor << " " << std::hex << c.signature;
  }
  // The fake processor of the last case is still set. Two calls leave two equal records, so the
  // function does not look for duplicates.
  std::list<Drovan::HwIdRank> twice;
  GetAcpiProcessorIds(twice);
  GetAcpiProcessorIds(twice);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_TRUE(twice.front() == twice.back());
}

TEST(MachineFactsTest, ProcessorIdsOnlyOnAcpiMachines) {
  Machine machine;
  machine.Dir("proc");
  ScopedHardwareRoot root(machine.root(), true);
  // The processor is fully described, so the missing ACPI folder is the only reason for the list
  // to stay as it was.
  halvane_test::SetFakeProcessor("GenuineIntel", 0x6F0, true);
  std::list<Drovan::HwIdRank> devices = {Drovan::HwIdRank(1, "kept")};
  GetAcpiProcessorIds(devices);
  EXPECT_EQ(devices.size(), 1u);
}

TEST(MachineFactsTest, CpuInfoAndLongMode) {
  Machine machine;
  ScopedHardwareRoot root(machine.root(), true);
  // In 0x00A20F10 the base family digit is F and the model digit is 1. The extended fields above
  // them are not added, hence 15 and 1 below.
  halvane_test::SetFakeProcessor("AuthenticAMD", 0x00A20F10, true);
  std::string vendor;
  uint32_t family = 0, model = 0;
  bool long_mode = false;
  GetCpuInfo(vendor, family, model, long_mode);
  EXPECT_EQ(vendor, "AuthenticAMD");
  EXPECT_EQ(family, 15u);
  EXPECT_EQ(model, 1u);
  EXPECT_TRUE(long_mode);
  EXPECT_TRUE(IsCpu64Bit());
  halvane_test::SetFakeProcessor("GenuineIntel", 0x6F0, false);
  EXPECT_FALSE(IsCpu64Bit());
  // Without the extended leaves the long-mode flag is not asked for.
  halvane_test::SetFakeProcessor("GenuineIntel", 0x6F0, true);
  // Register EAX of this leaf names the highest extended leaf. Lowering it hides leaf 0x80000001,
  // although the table still holds that leaf with the long-mode bit set.
  halvane_test::FakeCpuidLeaves()[0x80000000] = {0x80000000, 0, 0, 0};
  EXPECT_FALSE(IsCpu64Bit());
}

// This machine as it is: the processor's own CPUID agrees with /proc/cpuinfo.
TEST(MachineFactsThisMachineTest, CpuidAgreesWithCpuinfo) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  if (!cpuinfo) GTEST_SKIP() << "/proc/cpuinfo is not readable here";
  std::string line, vendor_line, flags_line;
  while (std::getline(cpuinfo, line)) {
    if (vendor_line.empty() && line.rfind("vendor_id", 0) == 0) vendor_line = line;
    // The added blank lets the search for " lm " also find the flag at the end of the line. The
    // blanks on both sides keep it from matching inside a longer flag name.
    if (flags_line.empty() && line.rfind("flags", 0) == 0) flags_line = line + " ";
  }
  if (vendor_line.empty() || flags_line.empty()) GTEST_SKIP() << "cpuinfo names no x86 vendor";
  std::string vendor;
  uint32_t family, model;
  bool long_mode;
  // No hardware root or fake provider is active here, so the answer comes from the real processor.
  GetCpuInfo(vendor, family, model, long_mode);
  EXPECT_EQ(vendor, vendor_line.substr(vendor_line.find(": ") + 2));
  EXPECT_EQ(long_mode, flags_line.find(" lm ") != std::string::npos);
  // The family is the plain four-bit field without the extended part, so it cannot exceed 15.
  EXPECT_LE(family, 15u);
}

// This machine as it is: where the kernel offers ACPI (under /proc or, on current kernels, only
// under /sys), the HAL kind is an ACPI kind and the DSDT's devices follow it.
TEST(MachineFactsThisMachineTest, AcpiMachineListsItsDsdtDevices) {
  struct stat st;
  if (stat("/proc/acpi", &st) != 0 && stat("/sys/firmware/acpi", &st) != 0) {
    GTEST_SKIP() << "this machine shows no ACPI under /proc or /sys";
  }
  std::list<Drovan::HwIdRank> devices;
  GetPlatformIds(devices);
  // An ACPI machine yields at least the HAL kind in front and *PNP0C08 at the end, even when its
  // DSDT cannot be read.
  ASSERT_GE(devices.size(), 2u);
  EXPECT_EQ(devices.front().ids.size(), 2u);
  EXPECT_EQ(devices.front().ids[0].rfind("ACPI", 0), 0u) << devices.front().ids[0];
  EXPECT_EQ(devices.back().ids, std::vector<std::string>{"*PNP0C08"});
  // Runs the DSDT scan a second time by hand to get the expected number of devices. The detector
  // fills this list, so the list must outlive it, and it must be subscribed before Load for the
  // parser's events to reach it.
  std::list<Drovan::HwIdRank> dsdt_devices;
  Drovan::DSDTParser parser;
  const std::unique_ptr<i_file> file = OpenDsdtFile();
  const std::unique_ptr<Drovan::DSDTParserEvents> detector = CreateAcpiHWDetector(dsdt_devices);
  parser.Subscribe(detector.get());
  static_cast<void>(parser.Load(file.get()));
  // The two extra records are the HAL kind and *PNP0C08, which do not come from the scan.
  EXPECT_EQ(devices.size(), dsdt_devices.size() + 2);
  // Without read access to the table there is no file, and an empty device list is then accepted.
  if (file != nullptr) {
    EXPECT_FALSE(dsdt_devices.empty());
  }
}

}  // namespace
