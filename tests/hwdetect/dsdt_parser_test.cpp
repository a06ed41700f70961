/*
 * Tests for the DSDT scanner and the ACPI device detector fed by its events. Table bytes come from
 * ASL compiled with iasl, from hand-written bodies or from the running machine; they reach the
 * parser through an in-memory stream or the opened DSDT file. The parser reports hardware IDs and
 * processors to its subscribers, where one listener keeps the raw events and the detector turns
 * them into device records. Expectations cover both levels, along with the traces left by a scan
 * that stops early. Tests that need iasl skip themselves when it is not installed.
 */
#include "hwdetect/dsdt_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "framework/system_locations.h"
#include "hwdetect/firmware_sources.h"
#include "tests/hwdetect/hw_test_support.h"

namespace {

using halvane_test::ScratchDir;
using halvane_test::TraceRecorder;
using Records = std::vector<std::vector<std::string>>;

// Records what the scanner reports.
class Events : public Drovan::DSDTParserEvents {
 public:
  void OnProcessor(const std::string& name, uint32_t id) override {
    processors.push_back(name + ":" + std::to_string(id));
  }
  void OnHardwareId(const std::string& device, const std::string& id) override {
    ids.push_back(device + "=" + id);
  }
  std::vector<std::string> processors, ids;
};

// A readable stream over bytes that cannot tell its size, as the files of /proc cannot; it can
// fail the read that would cross `fail_at`.
class MemoryFile : public i_file {
 public:
  // The default limit of SIZE_MAX means that no read fails.
  explicit MemoryFile(std::vector<uint8_t> bytes, size_t fail_at = SIZE_MAX)
      : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  // Reading past the end is a short read with a smaller count, not an error. The position never
  // passes the end of the bytes, so the subtraction below cannot wrap.
  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    count = 0;
    // The requested size is tested, not the bytes available, and a failed read consumes nothing.
    // With a limit of 40, the 36 header bytes can be read, but a 10-byte body read at offset 36
    // would reach 46 and fails.
    if (at_ + size > fail_at_) {
      SetError(Common::Error(0x51, 0x4000d));
      return;
    }
    count = static_cast<uint32_t>(std::min<size_t>(size, bytes_.size() - at_));
    if (count != 0) std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  size_t fail_at_;
};

// A table of `body` under a DSDT header whose length field is `length` (the true one by default).
std::vector<uint8_t> Table(const std::vector<uint8_t>& body, uint32_t length = 0) {
  std::vector<uint8_t> table = {'D', 'S', 'D', 'T'};
  // Zero stands for the true length, so a header that really says 0 cannot be made here. A 10-byte
  // body gives 46.
  if (length == 0) length = static_cast<uint32_t>(36 + body.size());
  // The length is stored little-endian, so 46 becomes 2E 00 00 00.
  for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>(length >> (8 * i)));
  // The other 28 header bytes, the checksum among them, are plain filler. Cases that expect a
  // successful load therefore depend on the parser accepting a checksum that does not add up.
  table.resize(36, 0x20);
  table.insert(table.end(), body.begin(), body.end());
  return table;
}

// A parser with a detector and a recording listener subscribed.
struct Scan {
  Scan() : detector(CreateAcpiHWDetector(devices)) {
    EXPECT_TRUE(parser.Subscribe(detector.get()));
    // Subscribing the same listener twice must be refused, or each event would reach it twice.
    EXPECT_FALSE(parser.Subscribe(detector.get()));
    parser.Subscribe(&events);
  }
  Records records() const {
    Records records;
    for (const Drovan::HwIdRank& d : devices) records.push_back(d.ids);
    return records;
  }
  // Must stay declared before the detector: members are built in declaration order and destroyed
  // in reverse, and the detector fills this list.
  std::list<Drovan::HwIdRank> devices;
  Drovan::DSDTParser parser;
  std::unique_ptr<Drovan::DSDTParserEvents> detector;
  Events events;
};

// The records a detector makes of a table.
Records Detect(const std::vector<uint8_t>& table, bool* loaded = nullptr) {
  // Records are returned even when the load fails, so callers can check what was found before the
  // scan stopped.
  Scan scan;
  MemoryFile file(table);
  const bool result = scan.parser.Load(&file);
  if (loaded != nullptr) *loaded = result;
  return scan.records();
}

class DsdtFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so tests of this fixture may call
    // Compile without checking for the tool.
    if (!halvane_test::HaveTool("iasl")) GTEST_SKIP() << "iasl (acpica-tools) is not installed";
    halvane_test::InstallCatalogEntries({1170, 1171, 1172});
  }
  std::vector<uint8_t> Compile(const std::string& body) {
    // Each call takes a new name (t1, t2 and so on), which keeps several compilations in one
    // scratch directory apart.
    return halvane_test::CompileAsl(
        scratch_, "t" + std::to_string(++count_),
        "DefinitionBlock (\"\", \"DSDT\", 2, \"TEST\", \"FIXTURE\", 1)\n{\n" + body + "\n}\n");
  }
  ScratchDir scratch_;
  int count_ = 0;
};

TEST_F(DsdtFixtureTest, DevicesOfNestedScopesInOrderOfFirstAppearance) {
  // The body mixes devices with objects the scanner must step over by their exact size. A wrong
  // size for a field, buffer, package or alias would put the scan out of step and lose the devices
  // behind it.
  std::vector<uint8_t> table = Compile(R"(
    Scope (\_SB) {
      Device (PCI1) { Name (_HID, EisaId ("PNP0A08")) Name (_CID, EisaId ("PNP0A03")) }
      Device (PCI0) {
        Name (_HID, EisaId ("PNP0A03"))
        Name (_UID, Zero)
        Name (_CRS, ResourceTemplate () { IO (Decode16, 0x0CF8, 0x0CF8, 1, 8) })
        Name (_PRT, Package () { Package () { 0xFFFF, 0, Zero, 16 } })
        OperationRegion (PCIC, PCI_Config, 0x40, 0x10)
        Field (PCIC, AnyAcc, NoLock, Preserve) { PAM0, 8 }
        Method (_STA) { Return (0x0F) }
        Device (ISA) {
          Name (_HID, EisaId ("PNP0A05"))
          Device (RTC) { Name (_HID, EisaId ("PNP0B00")) }
        }
        Mutex (MTX0, 0)
        Alias (_UID, UID2)
      }
      Device (AC) { Name (_HID, "ACPI0003") }
      Device (DUP) { Name (_HID, EisaId ("PNP0A03")) }
      Device (OTHR) { Name (_HID, EisaId ("ABC0001")) }
      Name (BUF0, Buffer (4) { 1, 2, 3, 4 })
      CreateDWordField (BUF0, 0, DW0)
      CreateWordField (BUF0, 0, W0)
      CreateByteField (BUF0, 1, B0)
      CreateBitField (BUF0, 3, BIT0)
      Name (BIG, 0x123456789A)
      Name (ONE1, One)
      Name (ALL1, Ones)
      Name (STR0, "text")
      Method (MTH) { Device (MD) { Name (_HID, "MTHD0001") } }
      PowerResource (PWR, 0, 0) { Device (PWD) { Name (_HID, "PWRD0001") } }
      ThermalZone (TZ0) { Device (TZD) { Name (_HID, "TZDV0001") } }
      Processor (CPU0, 3, 0x810, 6) {}
      Device (ZR0) { Name (_HID, Zero) }
    }
    Name (_HID, "TOPL0001")
  )");
  ASSERT_FALSE(table.empty());
  // The recorder has to exist before the load whose traces it collects.
  TraceRecorder trace;
  Scan scan;
  MemoryFile file(table);
  EXPECT_TRUE(scan.parser.Load(&file));

  // Events are raw: DUP is reported although PCI0 had the same ID, a zero _HID gives an empty ID,
  // and the top-level _HID has an empty device name. OTHR is not reported, nor are the devices
  // inside the method, the power resource and the thermal zone.
  EXPECT_EQ(scan.events.ids,
            (std::vector<std::string>{"PCI1=PNP0A08", "PCI0=PNP0A03", "ISA=PNP0A05", "RTC=PNP0B00",
                                      "AC=ACPI0003", "DUP=PNP0A03", "ZR0=", "=TOPL0001"}));
  EXPECT_EQ(scan.events.processors, std::vector<std::string>{"CPU0:3"});
  // DUP adds no record because PCI0 already reported PNP0A03. PCI0 itself still gets one, although
  // *PNP0A03 already stands as the second ID in the record of PCI1.
  EXPECT_EQ(scan.records(), (Records{{"*PNP0A08", "*PNP0A03"},
                                     {"*PNP0A03"},
                                     {"*PNP0A05"},
                                     {"*PNP0B00"},
                                     {"*ACPI0003"},
                                     {"*"},
                                     {"*TOPL0001"}}));
  std::vector<std::string> lines;
  for (const auto& line : trace.lines) {
    EXPECT_EQ(line.level, Common::EventLevelDebug) << line.text;
    lines.push_back(line.text);
  }
  // There is one line for each of the seven records plus one for the processor, in table order.
  // DUP leaves no line, just as it leaves no record.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Detect ACPI device PCI1:PNP0A08", "Detect ACPI device PCI0:PNP0A03",
                       "Detect ACPI device ISA:PNP0A05", "Detect ACPI device RTC:PNP0B00",
                       "Detect ACPI device AC:ACPI0003", "Detect device CPU0.",
                       "Detect ACPI device ZR0:", "Detect ACPI device :TOPL0001"}));
  EXPECT_TRUE(trace.errors.empty());
}

TEST_F(DsdtFixtureTest, LowerCasePciExpressBridgeGetsUpperCaseIds) {
  std::vector<uint8_t> table = Compile(R"(
    Device (PCI0) { Name (_HID, "PNP0A08") }
    Device (PCI1) { Name (_HID, "PNP0A08") }
  )");
  ASSERT_FALSE(table.empty());
  // iasl refuses lower-case IDs, so the second string is lowered in the compiled table.
  const std::string upper = "PNP0A08";
  auto second = std::search(table.begin(), table.end(), upper.begin(), upper.end());
  // Starting one past the first match finds the string of PCI1, not that of PCI0 again.
  second = std::search(second + 1, table.end(), upper.begin(), upper.end());
  ASSERT_NE(second, table.end());
  // The replacement has the same seven characters, so the lengths stored in the table stay right.
  std::copy_n("pnp0a08", 7, second);
  // The two records come out equal, yet both are kept, unlike the repeated ID of DUP in the test
  // above. Neither device has a _CID, so the detector itself adds *PNP0A03 to a PNP0A08 bridge.
  EXPECT_EQ(Detect(table), (Records{{"*PNP0A08", "*PNP0A03"}, {"*PNP0A08", "*PNP0A03"}}));
}

TEST_F(DsdtFixtureTest, UnknownConstructsStopTheScanWithTheirTraces) {
  struct Case {
    const char* what;
    std::vector<uint8_t> table;
    int level;
    std::string text;
  };
  // Device A comes before the unknown construct and must be kept; device B comes after it and must
  // not appear.
  const std::string before = "Device (A) { Name (_HID, \"AAAA0001\") }\n";
  const std::string after = "\nDevice (B) { Name (_HID, \"BBBB0001\") }";
  std::vector<Case> cases = {
      {"If", Compile(before + "If (One) { }" + after), Common::EventLevelDebug,
       "Unknown operation code '160'\n"},
      {"Event", Compile(before + "Event (EVT0)" + after), Common::EventLevelWarning,
       "DSDT table parsing was stopped because an unknown extended operation '0x2' was found."},
  };
  // An External opcode as such (iasl wraps a top-level External in an If).
  std::vector<uint8_t> external = Compile(before);
  // The first byte, 0x15, is the 21 in the expected trace, as 0xA0 is the 160 of the If case.
  const std::vector<uint8_t> external_op = {0x15, '_', 'S', 'B', '_', 0x06, 0x00};
  external.insert(external.end(), external_op.begin(), external_op.end());
  // The length must take in the seven appended bytes, or the table would end before the opcode
  // under test. Only the low byte is rewritten, which is enough while the addition does not carry
  // into the next one.
  external[4] = static_cast<uint8_t>(external.size());
  cases.push_back({"External", external, Common::EventLevelDebug, "Unknown operation code '21'\n"});

  for (const Case& c : cases) {
    ASSERT_FALSE(c.table.empty()) << c.what;
    TraceRecorder trace;
    // Starts as true so that the check below passes only if Detect stored a failure.
    bool loaded = true;
    EXPECT_EQ(Detect(c.table, &loaded), (Records{{"*AAAA0001"}})) << c.what;
    EXPECT_FALSE(loaded) << c.what;
    ASSERT_FALSE(trace.lines.empty()) << c.what;
    // Only the last line matters, since finding device A leaves a trace of its own first.
    EXPECT_EQ(trace.lines.back().level, c.level) << c.what;
    EXPECT_EQ(trace.lines.back().text, c.text) << c.what;
  }
}

// Hand-made bodies for what the compiler would not write.
TEST(DsdtScanTest, HandMadeBodies) {
  // Name, _HID, then a dword holding a compressed EISA ID. The bytes 41 D0 are the bits 0 10000
  // 01110 10000, that is letters 16, 14 and 16 (PNP), and 0A 03 are the digits, giving PNP0A03.
  const std::vector<uint8_t> hid = {0x08, '_', 'H', 'I', 'D', 0x0C, 0x41, 0xD0, 0x0A, 0x03};
  auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A method whose package length is the two bytes 4A 01 (0x1A bytes): the _HID after it is read
  // only when the length is decoded right, and the filler is opcodes that would stop the scan.
  std::vector<uint8_t> method = {0x14, 0x4A, 0x01, 'M', 'T', 'H', '0', 0x00};
  // The package length counts its own bytes but not the opcode, hence the extra 1. The top bits of
  // 4A announce one more byte; its low digit A plus 01 shifted left by four gives 0x1A.
  method.resize(1 + 0x1A, 0xA0);
  // A multi-segment name of fifteen segments fits the 63-character bound; sixteen do not.
  auto scope_named = [](uint8_t segments) {
    std::vector<uint8_t> body = {0x10, 0x00, 0x2F, segments};
    for (int i = 0; i < segments; ++i) body.insert(body.end(), {'S', 'E', 'G', '_'});
    body[1] = static_cast<uint8_t>(body.size() - 1);
    return body;
  };
  // Scopes nested deeper than any firmware writes them.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x10, 0x40, 0x00, 'S', 'C', 'P', '_'});
  // Each scope is seven bytes and encloses all the later ones, so its length runs to the end of
  // the vector less its own opcode. For the first, 1400 - 1 = 1399 = 0x577 is written as 47 57;
  // for the last, 6 is written as 46 00.
  for (size_t i = 0; i < 200; ++i) {
    const size_t length = deep.size() - i * 7 - 1;
    deep[i * 7 + 1] = static_cast<uint8_t>(0x40 | (length & 0x0F));
    deep[i * 7 + 2] = static_cast<uint8_t>(length >> 4);
  }
  // A buffer whose size is a buffer whose size is a buffer..., far deeper than the stack allows.
  std::vector<uint8_t> buffers = {0x08, '_', 'H', 'I', 'D'};
  for (int i = 0; i < (1 << 20); ++i) buffers.insert(buffers.end(), {0x11, 0x00});
  // Malformed bodies must fail the load and leave no record. The package case claims 0x3F = 63
  // bytes where five follow the opcode. An empty string as _HID is refused, although the integer
  // zero is accepted as an empty ID in the compiled table above.
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool loaded;
    Records records;
  } cases[] = {
      {"empty body of a 36-byte table", {}, true, {}},
      {"package length 4A 01", with(method, hid), true, {{"*PNP0A03"}}},
      {"fifteen segments", with(scope_named(15), hid), true, {{"*PNP0A03"}}},
      {"sixteen segments", with(scope_named(16), hid), false, {}},
      {"nesting", with(deep, hid), false, {}},
      {"buffer sizes nested", with(buffers, {0x0A, 0x01}), false, {}},
      {"name cut by the end", {0x08, '_', 'H', 'I'}, false, {}},
      {"package past the end", {0x14, 0x3F, 'M', 'T', 'H', '0'}, false, {}},
      {"empty string object", {0x08, '_', 'H', 'I', 'D', 0x0D, 0x00}, false, {}},
      {"unterminated string", {0x08, '_', 'H', 'I', 'D', 0x0D, 'A', 'B'}, false, {}},
      {"dword cut by the end", {0x08, '_', 'H', 'I', 'D', 0x0C, 0x41, 0xD0}, false, {}},
      {"four underscores", {0x08, '_', '_', '_', '_', 0x01}, false, {}},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected result, so a value that Detect never wrote would be
    // noticed.
    bool loaded = !c.loaded;
    EXPECT_EQ(Detect(Table(c.body), &loaded), c.records) << c.what;
    EXPECT_EQ(loaded, c.loaded) << c.what;
  }
}

TEST(DsdtLoadTest, HeaderAndBodyFailuresAreTracedNeverThrown) {
  halvane_test::InstallCatalogEntries({1170, 1171});
  const std::vector<uint8_t> body = {0x08, '_', 'H', 'I', 'D', 0x0C, 0x41, 0xD0, 0x0A, 0x03};
  std::vector<uint8_t> other_signature = Table(body);
  std::memcpy(other_signature.data(), "SSDT", 4);
  const std::vector<uint8_t> whole = Table(body);
  const std::vector<uint8_t> short_header(whole.begin(), whole.begin() + 20);
  // The cause tells a failed read from bad data: it is 0x4000d when MemoryFile refused the read
  // and 0 when the bytes were merely too few or wrong. In the short body case the header promises
  // 100 - 36 = 64 body bytes and only 10 exist.
  struct Case {
    const char* what;
    MemoryFile file;
    const char16_t* message;
    uint32_t cause;
  } cases[] = {
      {"short header", MemoryFile(short_header), u"Unknown format of DSDT table.", 0},
      {"other signature", MemoryFile(other_signature), u"Unknown format of DSDT table.", 0},
      {"length below the header", MemoryFile(Table(body, 35)), u"Unknown format of DSDT table.", 0},
      // A length that the source cannot hold is refused before any buffer is made.
      {"length of 4 GiB", MemoryFile(Table(body, 0xFFFFFFFF)), u"Unknown format of DSDT table.", 0},
      {"header read fails", MemoryFile(Table(body), 10), u"Unknown format of DSDT table.", 0x4000d},
      {"short body", MemoryFile(Table(body, 100)), u"Cannot read DSDT table contents from file.",
       0},
      {"body read fails", MemoryFile(Table(body), 40),
       u"Cannot read DSDT table contents from file.", 0x4000d},
  };
  // Not const, because loading advances the read position of the file held in the case.
  for (Case& c : cases) {
    TraceRecorder trace;
    Drovan::DSDTParser parser;
    Events events;
    parser.Subscribe(&events);
    EXPECT_FALSE(parser.Load(&c.file)) << c.what;
    EXPECT_TRUE(events.ids.empty()) << c.what;
    // Stops the test here if nothing was traced, since the lines below index the first error.
    ASSERT_EQ(trace.errors.size(), 1u) << c.what;
    EXPECT_EQ(trace.errors[0].level, Common::EventLevelWarning);
    EXPECT_EQ(trace.errors[0].code, 0x1d00cau);
    EXPECT_EQ(trace.errors[0].message, halvane_test::Utf8(c.message)) << c.what;
    EXPECT_EQ(trace.errors[0].cause_code, c.cause) << c.what;
  }
  TraceRecorder trace;
  Drovan::DSDTParser parser;
  // A null file is the one failure that leaves no trace at all.
  EXPECT_FALSE(parser.Load(nullptr));
  EXPECT_TRUE(trace.errors.empty());
  EXPECT_TRUE(trace.lines.empty());
}

class DsdtSourceTest : public ::testing::Test {
 protected:
  std::string Open() {
    // The root applies only until this function returns, so each call looks up the files afresh
    // under the scratch directory.
    halvane_test::ScopedHardwareRoot root(scratch_.path());
    std::unique_ptr<i_file> file = OpenDsdtFile();
    if (file == nullptr) return "(none)";
    // Zero-filled, and read one byte short of its size, so the text is terminated however little
    // the file holds.
    char text[16] = {};
    uint32_t count = 0;
    file->Read(text, sizeof text - 1, count);
    return text;
  }
  ScratchDir scratch_;
};

TEST_F(DsdtSourceTest, ProcTableFirstThenTheCurrentKernelsOne) {
  EXPECT_EQ(Open(), "(none)");
  halvane_test::WriteText(scratch_ / "sys/firmware/acpi/tables/DSDT", "sys");
  EXPECT_EQ(Open(), "sys");
  // The sys file stays in place, so the next check proves precedence and not mere presence.
  halvane_test::WriteText(scratch_ / "proc/acpi/dsdt", "proc");
  EXPECT_EQ(Open(), "proc");
}

TEST_F(DsdtSourceTest, LengthPastTheFileIsAFormatError) {
  halvane_test::InstallCatalogEntries({1171});
  // The header claims almost 2 GiB while the file holds 36 + 8 = 44 bytes. The load must end in
  // the format error, not in the one for an unreadable body.
  const std::vector<uint8_t> table = Table({0x08, '_', 'H', 'I', 'D', 0x0D, 'A', 0x00}, 0x7FFFFFF0);
  halvane_test::WriteBytes(scratch_ / "sys/firmware/acpi/tables/DSDT", table);
  halvane_test::ScopedHardwareRoot root(scratch_.path());
  std::unique_ptr<i_file> file = OpenDsdtFile();
  ASSERT_NE(file, nullptr);
  TraceRecorder trace;
  Drovan::DSDTParser parser;
  EXPECT_FALSE(parser.Load(file.get()));
  ASSERT_EQ(trace.errors.size(), 1u);
  EXPECT_EQ(trace.errors[0].message, "Unknown format of DSDT table.");
}

// The _HIDs that iasl's disassembly shows outside methods, power resources and thermal zones, in
// order of first appearance.
std::vector<std::string> DisassembledHardwareIds(const std::string& dsl) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  std::vector<bool> hidden_blocks;  // per open brace: inside a skipped construct
  bool pending_hidden = false;
  std::istringstream in(dsl);
  std::string line;
  // Matches both EisaId ("PNP0A03") and a plain "ACPI0003", capturing the quoted text. The re
  // delimiter is needed because the pattern itself contains a parenthesis followed by a quote.
  const std::regex hid_re(R"re(Name \(_HID, (?:EisaId \()?"([^"]*)")re");
  const std::regex skipped_re(R"(^\s*(Method|PowerResource|ThermalZone) \()");
  while (std::getline(in, line)) {
    // One hidden block anywhere around the line is enough, so a device nested deep inside a method
    // is left out as well.
    const bool hidden =
        std::find(hidden_blocks.begin(), hidden_blocks.end(), true) != hidden_blocks.end();
    std::smatch m;
    // The order of the conditions matters: an ID seen only in a hidden block is not put in the
    // set, so a later visible one is still listed.
    if (!hidden && std::regex_search(line, m, hid_re) && seen.insert(m[1]).second)
      ids.push_back(m[1]);
    // The flag waits for the next opening brace, which may be on a later line. After a Method
    // header that brace pushes true, and the matching closing brace pops it.
    if (std::regex_search(line, skipped_re)) pending_hidden = true;
    for (char c : line) {
      if (c == '{') {
        hidden_blocks.push_back(pending_hidden);
        pending_hidden = false;
      } else if (c == '}' && !hidden_blocks.empty()) {
        hidden_blocks.pop_back();
      }
    }
  }
  return ids;
}

// This machine as it is: the scanner finds the devices that iasl shows.
TEST(DsdtThisMachineTest, DevicesAgreeWithTheDisassembly) {
  if (!halvane_test::HaveTool("iasl")) GTEST_SKIP() << "iasl (acpica-tools) is not installed";
  std::unique_ptr<i_file> file = OpenDsdtFile();
  if (file == nullptr) GTEST_SKIP() << "this machine offers no readable DSDT";
  std::string path;
  // Same order as the lookup of OpenDsdtFile, so that iasl and the scanner work on the same table.
  for (const char* candidate : {"/proc/acpi/dsdt", "/sys/firmware/acpi/tables/DSDT"}) {
    if (access(candidate, R_OK) == 0) {
      path = candidate;
      break;
    }
  }
  ASSERT_FALSE(path.empty());
  ScratchDir scratch;
  const std::vector<uint8_t> table = halvane_test::ReadBytes(path);
  halvane_test::WriteBytes(scratch / "dsdt.dat", table);
  // Running inside the scratch directory makes iasl write dsdt.dsl there.
  halvane_test::CommandOutput("cd " + halvane_test::Quoted(scratch.path()) +
                              " && iasl -d dsdt.dat 2>&1");
  const std::string dsl = halvane_test::ReadWholeFile(scratch / "dsdt.dsl");
  ASSERT_NE(dsl, "(missing)") << "iasl could not disassemble the table";
  const std::vector<std::string> expected = DisassembledHardwareIds(dsl);

  Scan scan;
  const bool loaded = scan.parser.Load(file.get());
  std::vector<std::string> found;
  std::set<std::string> seen;
  // Events repeat an ID for each device that has it, while the expected list names it once, so
  // only first appearances are kept. "PCI0=PNP0A03" is cut after the equals sign to PNP0A03.
  for (const std::string& event : scan.events.ids) {
    const std::string id = event.substr(event.find('=') + 1);
    if (seen.insert(id).second) found.push_back(id);
  }
  // The scan stops at the first construct it does not know; what it found before agrees.
  if (loaded) {
    EXPECT_EQ(found, expected);
  } else {
    // Must hold before the next line, which takes that many elements from the start of the
    // expected list.
    ASSERT_LE(found.size(), expected.size());
    EXPECT_EQ(found, std::vector<std::string>(expected.begin(), expected.begin() + found.size()));
    std::cout << "the scan stopped after " << found.size() << " of " << expected.size()
              << " hardware IDs\n";
  }
  // The detector makes one record for each distinct ID, whether or not the scan reached the end.
  EXPECT_EQ(scan.devices.size(), found.size());
}

}  // namespace
