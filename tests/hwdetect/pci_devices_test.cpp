/*
 * Checks the path from PCI configuration files to hardware ID records: enumerating the functions,
 * building eight IDs for each, and keeping the classes needed for booting. PciTree writes
 * configuration headers below a fixture's proc/bus/pci, and ScopedHardwareRoot makes the
 * enumeration read them. Results are compared with fixed texts and with lspci, which decodes the
 * same bytes independently. Failure cases check that one bad part of the tree gives an error and
 * an empty list instead of a partial one. The last test compares the real machine with lspci.
 */
#include "hwdetect/pci_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "framework/error.h"
#include "tests/hwdetect/hw_test_support.h"

namespace {

using halvane_test::ScopedHardwareRoot;
using halvane_test::ScratchDir;

// Describes one PCI function. `bus` and `slot` form the path of its file, and the other members go
// into its configuration header.
struct Function {
  std::string bus, slot;  // "00", "1f.2"
  uint16_t vendor, device;
  uint8_t revision, prog_if, sub_class, base_class;
  uint16_t subsystem_vendor, subsystem_id;
};

// A type-0 configuration header with the function's fields; the rest is a plausible filler so
// that the offsets of the fields are tested against neighbours that differ from them.
std::vector<uint8_t> ConfigSpace(const Function& f, size_t size = 256) {
  std::vector<uint8_t> bytes(size);
  // Each byte depends on its offset, so reading a field one byte off gives a different value.
  // Offset 0x08 would hold 0xA8 if it were not overwritten below.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  // Configuration space is little-endian: 0x10EC is stored as EC 10.
  auto put16 = [&](size_t at, uint16_t v) {
    bytes[at] = v & 0xFF;
    bytes[at + 1] = v >> 8;
  };
  put16(0x00, f.vendor);
  put16(0x02, f.device);
  bytes[0x08] = f.revision;
  bytes[0x09] = f.prog_if;
  bytes[0x0A] = f.sub_class;
  bytes[0x0B] = f.base_class;
  // The filler would leave 0xAE here. Only a type 0 header has the subsystem fields at 0x2C and
  // 0x2E, so the type must be set.
  bytes[0x0E] = 0x00;  // header type 0
  put16(0x2C, f.subsystem_vendor);
  put16(0x2E, f.subsystem_id);
  return bytes;
}

class PciTree {
 public:
  void Add(const Function& f, size_t size = 256) {
    halvane_test::WriteBytes(scratch_ / ("proc/bus/pci/" + f.bus + "/" + f.slot), ConfigSpace(f, size));
  }
  std::string path(const std::string& relative) const { return scratch_ / relative; }
  const std::string& root() const { return scratch_.path(); }

 private:
  ScratchDir scratch_;
};

const Function kRealtek = {"00", "03.0", 0x10EC, 0x8139, 0x10, 0x00, 0x00, 0x02, 0x1043, 0x8109};
const Function kSata = {"00", "1f.2", 0x8086, 0x2922, 0x02, 0x01, 0x06, 0x01, 0x1458, 0xB005};
const Function kUsb = {"00", "1d.0", 0x8086, 0x2934, 0x02, 0x00, 0x03, 0x0C, 0x1458, 0x5004};
const Function kBridge = {"01", "00.0", 0x1106, 0x3038, 0x61, 0x00, 0x01, 0x06, 0, 0};

TEST(PciHardwareIdsTest, EightIdsOfOneFunction) {
  // The stale entry must be gone afterwards, because the function replaces the content of the
  // vector.
  std::vector<std::string> ids = {"stale"};
  // The fourth number holds the subsystem ID in its upper half and the subsystem vendor in its
  // lower half.
  BuildPciHardwareIds(ids, 0x10EC, 0x8139, 0x0200, 0x81091043, 0x10);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "PCI\\VEN_10EC&DEV_8139&SUBSYS_81091043&REV_10",
                     "PCI\\VEN_10EC&DEV_8139&SUBSYS_81091043", "PCI\\VEN_10EC&DEV_8139&REV_10",
                     "PCI\\VEN_10EC&DEV_8139", "PCI\\VEN_10EC&DEV_8139&CC_0200",
                     "PCI\\VEN_10EC&CC_0200", "PCI\\VEN_10EC", "PCI\\CC_0200"}));
  // Checks upper-case digits and padding with zeros: 0x00ef must become 00EF, and 0x0b must become
  // 0B.
  BuildPciHardwareIds(ids, 0xabcd, 0x00ef, 0x0c03, 0x0000000a, 0x0b);
  EXPECT_EQ(ids[0], "PCI\\VEN_ABCD&DEV_00EF&SUBSYS_0000000A&REV_0B");
  EXPECT_EQ(ids[7], "PCI\\CC_0C03");
}

// The fields read from the fixture files, as lspci decodes the same bytes.
std::map<std::string, std::string> LspciFields(const std::string& dump) {
  std::map<std::string, std::string> fields;
  std::istringstream out(halvane_test::CommandOutput("lspci -F " + halvane_test::Quoted(dump) +
                                                     " -vmmn 2>&1"));
  std::string line;
  while (std::getline(out, line)) {
    // Name and value are separated by a colon and a tab. Searching for both keeps a colon inside a
    // value from being taken as the separator.
    const size_t colon = line.find(":\t");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

// Writes the bytes as the hex dump that lspci reads: a slot line, rows of 16 bytes with their
// offset, and a blank line at the end. The size must be a multiple of 16, because the inner loop
// reads a full row each time, and at most 256, because the row label has two digits.
std::string LspciDump(const std::string& slot, const std::vector<uint8_t>& bytes) {
  std::string dump = slot + " Fixture\n";
  char text[8];
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::snprintf(text, sizeof text, "%02x:", static_cast<unsigned>(row & 0xF0));
    dump += text;
    for (size_t i = row; i < row + 16; ++i) {
      std::snprintf(text, sizeof text, " %02x", bytes[i]);
      dump += text;
    }
    dump += "\n";
  }
  return dump + "\n";
}

TEST(PciEnumerationTest, FixtureTreeAgreesWithLspci) {
  if (!halvane_test::HaveTool("lspci")) GTEST_SKIP() << "lspci (pciutils) is not installed";
  PciTree tree;
  for (const Function& f : {kRealtek, kSata, kUsb, kBridge}) tree.Add(f);
  ScopedHardwareRoot root(tree.root());
  std::vector<PciDevice> devices;
  ASSERT_TRUE(EnumeratePciDevices(devices));
  ASSERT_EQ(devices.size(), 4u);

  for (const Function& f : {kRealtek, kSata, kUsb, kBridge}) {
    // The slot alone is enough for a unique name, since the four functions have different slots.
    const std::string dump = tree.path("dump-" + f.slot);
    halvane_test::WriteText(dump, LspciDump(f.bus + ":" + f.slot, ConfigSpace(f)));
    std::map<std::string, std::string> lspci = LspciFields(dump);
    ASSERT_FALSE(lspci["Vendor"].empty()) << "lspci did not decode the dump";
    // Vendor and device together identify each of the four functions, so the search cannot pick
    // the wrong one.
    const auto match = std::find_if(devices.begin(), devices.end(), [&](const PciDevice& d) {
      return d.vendor == std::stoul(lspci["Vendor"], nullptr, 16) &&
             d.device == std::stoul(lspci["Device"], nullptr, 16);
    });
    ASSERT_NE(match, devices.end()) << lspci["Vendor"] << ":" << lspci["Device"];
    EXPECT_EQ(match->classCode, std::stoul(lspci["Class"], nullptr, 16));
    // A field that lspci does not print counts as 0. Asking with count() avoids adding an empty
    // entry, which stoul could not convert.
    const unsigned long svendor = lspci.count("SVendor") ? std::stoul(lspci["SVendor"], nullptr, 16) : 0;
    const unsigned long sdevice = lspci.count("SDevice") ? std::stoul(lspci["SDevice"], nullptr, 16) : 0;
    // For kRealtek this is 0x8109 shifted up and joined with 0x1043, which gives 0x81091043.
    EXPECT_EQ(match->subsystem, (sdevice << 16) | svendor);
    EXPECT_EQ(match->revision, lspci.count("Rev") ? std::stoul(lspci["Rev"], nullptr, 16) : 0);
  }
}

TEST(PciEnumerationTest, SortedWithoutDuplicatesAndOnlyPlainBusFolders) {
  PciTree tree;
  tree.Add(kSata);
  // Differs from kSata only in bus and slot. Neither is part of the IDs, so both functions give
  // the same record and only one is kept.
  tree.Add({"02", "00.0", 0x8086, 0x2922, 0x02, 0x01, 0x06, 0x01, 0x1458, 0xB005});  // same card
  tree.Add({"0a", "00.0", 0x1002, 0x0001, 0x00, 0x00, 0x00, 0x03, 0, 0});
  tree.Add(kRealtek);
  // Passed over: the domain-prefixed name and the devices file.
  tree.Add({"0000:00", "05.0", 0x0001, 0x0001, 0x00, 0x00, 0x00, 0x01, 0, 0});
  halvane_test::WriteText(tree.path("proc/bus/pci/devices"), "0018\t80862922\n");
  ScopedHardwareRoot root(tree.root());

  // The old record has a single ID, so the size check in the loop would fail if it survived.
  std::list<Drovan::HwIdRank> list = {Drovan::HwIdRank(1, "old")};
  GetPciHardwareIds(list);
  std::vector<std::string> first_ids;
  for (const Drovan::HwIdRank& d : list) {
    ASSERT_EQ(d.ids.size(), 8u);
    // Entry 3 is the plain vendor and device form. The expected order is that of the ID texts, not
    // the order of adding or of the bus numbers.
    first_ids.push_back(d.ids[3]);
  }
  EXPECT_EQ(first_ids, (std::vector<std::string>{"PCI\\VEN_1002&DEV_0001", "PCI\\VEN_10EC&DEV_8139",
                                                 "PCI\\VEN_8086&DEV_2922"}));
}

// Each tree makes the whole enumeration fail; GetPciHardwareIds then throws with the list empty.
TEST(PciEnumerationTest, FailuresOfTheWholeEnumeration) {
  // The error text is looked up in the message catalog, so the entry must be filled before the
  // message is compared below.
  halvane_test::InstallCatalogEntries({857});
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*make)(PciTree&);
  } cases[] = {
      {"a 64-byte file of an unprivileged reader",
       [](PciTree& t) {
         t.Add(kRealtek);
         t.Add(kSata, 64);
       }},
      {"no /proc/bus/pci", [](PciTree& t) { halvane_test::MakeDirs(t.path("proc")); }},
      {"only domain-prefixed folders",
       [](PciTree& t) { t.Add({"0000:00", "00.0", 1, 1, 0, 0, 0, 1, 0, 0}); }},
      {"a bus folder without functions",
       [](PciTree& t) { halvane_test::MakeDirs(t.path("proc/bus/pci/00")); }},
      {"an unreadable device file",
       [](PciTree& t) {
         t.Add(kRealtek);
         t.Add(kSata);
         unlink(t.path("proc/bus/pci/00/1f.2").c_str());
         // A link without a target is still listed in the folder but cannot be opened by any user.
         // Removing read permission would not stop a test that runs as root.
         symlink("missing", t.path("proc/bus/pci/00/1f.2").c_str());
       }},
  };
  for (const Case& c : cases) {
    PciTree tree;
    c.make(tree);
    ScopedHardwareRoot root(tree.root());
    std::vector<PciDevice> devices;
    EXPECT_FALSE(EnumeratePciDevices(devices)) << c.what;
    std::list<Drovan::HwIdRank> list = {Drovan::HwIdRank(1, "old")};
    try {
      GetPciHardwareIds(list);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x1d00c9u) << c.what;
      std::u16string message;
      error.GetMessage(message);
      EXPECT_EQ(message, u"Failed to enumerate devices on PCI bus.");
      // Code 0 means that the error carries no underlying cause.
      EXPECT_EQ(error.GetCause().Code(), 0u);
    }
    // The list held an old record before the call, so it has to be emptied even though nothing new
    // was found.
    EXPECT_TRUE(list.empty()) << c.what;
  }
}

// Makes a record with the eight regular IDs and the test's name as a ninth. The name contains no
// class pattern, so it does not affect the selection, and Names reads it back from the end.
Drovan::HwIdRank Device(const std::string& name, uint16_t class_code) {
  Drovan::HwIdRank record;
  BuildPciHardwareIds(record.ids, 0x8086, 0x1000, class_code, 0, 0);
  record.ids.push_back(name);  // names the device for the test
  return record;
}

std::vector<std::string> Names(const std::list<Drovan::HwIdRank>& list) {
  std::vector<std::string> names;
  for (const Drovan::HwIdRank& d : list) names.push_back(d.ids.back());
  return names;
}

TEST(KeepBootDevicesTest, GroupsInBootOrder) {
  std::list<Drovan::HwIdRank> list = {Device("usb", 0x0C03), Device("sata1", 0x0106),
                                      Device("isa", 0x0601), Device("net", 0x0200),
                                      Device("sata2", 0x0106)};
  KeepBootDevices(list);
  // Storage comes first, then the bridge, then USB. The two storage devices keep their order from
  // the input, and the network card is dropped because its class belongs to no group.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"sata1", "sata2", "isa", "usb"}));

  list = {Device("fc", 0x0C04), Device("ide", 0x0101), Device("i2o", 0x0E00),
          Device("display", 0x0300)};
  KeepBootDevices(list);
  // The I2O device goes ahead of the IDE controller although it came later in the input. Fibre
  // Channel follows as a serial bus device, and the display is dropped.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"i2o", "ide", "fc"}));

  // A device of two groups is listed in each.
  Drovan::HwIdRank both = Device("both", 0x0106);
  // The record now carries both CC_0C03 and CC_0106, so it matches the serial bus group as well as
  // the storage group.
  both.ids.insert(both.ids.begin(), "PCI\\CC_0C03");
  list = {both};
  KeepBootDevices(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"both", "both"}));

  list.clear();
  KeepBootDevices(list);
  EXPECT_TRUE(list.empty());
}

// This machine as it is: every function's IDs carry what lspci reports for it.
TEST(PciThisMachineTest, IdsAgreeWithLspci) {
  if (access("/proc/bus/pci", R_OK) != 0) GTEST_SKIP() << "/proc/bus/pci is not readable here";
  if (!halvane_test::HaveTool("lspci")) GTEST_SKIP() << "lspci (pciutils) is not installed";
  std::list<Drovan::HwIdRank> list;
  try {
    GetPciHardwareIds(list);
  } catch (const Common::Error& error) {
    // The enumeration fails as a whole when one file is too short, as it is for a user who may
    // read only the first 64 bytes. That says nothing about the IDs, so the test is skipped.
    GTEST_SKIP() << "the PCI configuration files cannot be read in full here (error "
                 << std::hex << error.Code() << ")";
  }
  std::istringstream out(halvane_test::CommandOutput("lspci -n -mm -v 2>&1"));
  std::string line;
  std::map<std::string, std::string> fields;
  size_t checked = 0;
  // Compares one block of lspci output with the records and then clears the fields for the next
  // block.
  auto check = [&] {
    // Blank lines in a row, or one at the very end, leave no fields. They must not count as a
    // checked function.
    if (fields.empty()) return;
    // lspci prints the programming interface separately; the IDs carry base class and subclass.
    std::string expected = "PCI\\VEN_" + fields["Vendor"] + "&DEV_" + fields["Device"] + "&SUBSYS_" +
                           (fields.count("SDevice") ? fields["SDevice"] : "0000") +
                           (fields.count("SVendor") ? fields["SVendor"] : "0000") + "&REV_" +
                           (fields.count("Rev") ? fields["Rev"] : "00");
    std::string class_id = "PCI\\VEN_" + fields["Vendor"] + "&DEV_" + fields["Device"] + "&CC_" +
                           fields["Class"];
    // lspci prints lower-case hex digits while the IDs use upper case. The fixed parts of the
    // texts are upper case already and do not change.
    for (std::string* text : {&expected, &class_id}) {
      for (char& c : *text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    // Both texts must be found in the same record: entry 0 is the most specific ID, and entry 4
    // adds the class to vendor and device.
    const bool found = std::any_of(list.begin(), list.end(), [&](const Drovan::HwIdRank& d) {
      return d.ids[0] == expected && d.ids[4] == class_id;
    });
    EXPECT_TRUE(found) << expected << " / " << class_id << " (slot " << fields["Slot"] << ")";
    ++checked;
    fields.clear();
  };
  while (std::getline(out, line)) {
    if (line.empty()) {
      check();
      continue;
    }
    const size_t colon = line.find(":\t");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  // The output may end without a blank line, and the last function would then go unchecked.
  check();
  // Fails when the lspci output held no function at all, since the loop would then have compared
  // nothing.
  EXPECT_GT(checked, 0u);
  // Equal functions collapse into one record, so there are at most as many records as functions.
  EXPECT_LE(list.size(), checked);
}

}  // namespace
