// The device database read from hwdb.txt in the library folder: its four rule sections.
#include "inf/device_database.h"

#include <gtest/gtest.h>

#include "tests/inf/run_test_support.h"

namespace {

using Drovan::HwIdRank;
using run_test::Device;
using run_test::ScratchDir;

// Reduces each device to its ID list, so the comparisons cover the IDs and the order of the
// devices but no other field.
std::vector<std::vector<std::string>> Ids(const std::list<HwIdRank>& devices) {
  std::vector<std::vector<std::string>> out;
  for (const HwIdRank& device : devices) out.push_back(device.ids);
  return out;
}

class DeviceDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts({1177});
    run_test::ClearTraces();
  }

  // Replaces hwdb.txt in the scratch folder, which locations_ makes the library folder, and opens
  // it through the normal entry point. Repeated calls overwrite the file, and the result can be
  // null, so callers assert it first.
  std::unique_ptr<Drovan::DeviceDatabase> Open(const std::string& text) {
    run_test::WriteText(dir_.File("hwdb.txt"), text);
    return Drovan::OpenDeviceDatabase();
  }

  // Must stay declared before locations_, whose initializer uses its path. Members are destroyed
  // in reverse order, so the override ends before the directory object does.
  ScratchDir dir_;
  run_test::LocationsOverride locations_{"/", dir_.path()};
};

TEST_F(DeviceDatabaseTest, FourSectionsGiveTheirRules) {
  auto database = Open(
      "; device database\r\n"
      "[HwMap]\r\n"
      "PCI\\VEN_1&DEV_1 = EXTRA\\ONE, ignored\r\n"
      "pci\\ven_1&dev_1 = EXTRA\\SECOND\r\n"
      "PCI\\VEN_2 = extra\\one\r\n"
      "PCI\\VEN_2&DEV_3 = EXTRA\\TWO\r\n"
      "[hw]\r\n"
      "dev = ROOT\\A, ignored\r\n"
      "ROOT\\B\r\n"
      "other = root\\a\r\n"
      "[HAL]\r\n"
      "ACPIAPIC_MP, ACPIAPIC\r\n"
      "MPS_UP\r\n"
      "[stopsvc]\r\n"
      "svc1\r\n"
      "key = svc2, ignored\r\n"
      "[unrelated]\r\n"
      "x = y\r\n");
  ASSERT_NE(database, nullptr);

  // The first two devices differ only in case and both map to EXTRA\ONE; the second rule for that
  // ID, EXTRA\SECOND, has no effect. The third device's first ID gives extra\one, which is already
  // there apart from case, and its second gives EXTRA\TWO. The last matches no rule.
  const std::list<HwIdRank> devices = {Device({"PCI\\VEN_1&DEV_1"}), Device({"pci\\VEN_1&DEV_1"}),
                                       Device({"PCI\\VEN_2", "PCI\\VEN_2&DEV_3"}),
                                       Device({"PCI\\VEN_9"})};
  // An entry already in the list shows that results are appended and nothing is overwritten, which
  // is also why the list is cleared between the calls below.
  std::list<HwIdRank> added = {Device({"KEPT"})};
  database->MapHardwareIds(devices, added);
  EXPECT_EQ(Ids(added),
            (std::vector<std::vector<std::string>>{{"KEPT"}, {"EXTRA\\ONE"}, {"EXTRA\\TWO"}}));
  EXPECT_TRUE(run_test::Traced("1|Database entry found PCI\\VEN_1&DEV_1 -> EXTRA\\ONE"));

  added.clear();
  database->AddDevices(added);
  // A line with a key contributes the first field after the equals sign, a line without one its
  // own text. root\a repeats ROOT\A in another case and is dropped.
  EXPECT_EQ(Ids(added), (std::vector<std::vector<std::string>>{{"ROOT\\A"}, {"ROOT\\B"}}));
  EXPECT_TRUE(run_test::Traced("1|Add device 'ROOT\\A.'"));

  added.clear();
  database->ReplaceHal(added);
  // Only the first line of [HAL] counts, and all its fields become the IDs of a single device;
  // MPS_UP adds nothing.
  EXPECT_EQ(Ids(added), (std::vector<std::vector<std::string>>{{"ACPIAPIC_MP", "ACPIAPIC"}}));
  EXPECT_TRUE(run_test::Traced("1|Replace hal with 'ACPIAPIC_MP.'"));

  std::list<std::u16string> services = {u"kept"};
  database->GetStopServices(services);
  EXPECT_EQ(services, (std::list<std::u16string>{u"kept", u"svc1", u"svc2"}));
}

TEST_F(DeviceDatabaseTest, HardwareIdsKeepTheLowByteOfEachUnit) {
  // UTF-16 file: U+0141 becomes the byte 0x41.
  std::string text("\xFF\xFE", 2);
  for (char16_t unit : std::u16string(u"[hw]\r\nA\u0141\r\n")) {
    // The low byte goes first, matching the little-endian byte order mark at the start of the
    // text.
    text.push_back(static_cast<char>(unit & 0xFF));
    text.push_back(static_cast<char>(unit >> 8));
  }
  auto database = Open(text);
  ASSERT_NE(database, nullptr);
  std::list<HwIdRank> added;
  database->AddDevices(added);
  // The letter A is 0x41 itself, so both units end up as the same byte.
  EXPECT_EQ(Ids(added), (std::vector<std::vector<std::string>>{{"AA"}}));
}

TEST_F(DeviceDatabaseTest, DatabaseWithoutRulesAddsNothing) {
  // Even an empty file and an unclosed section header give a database object, not null; its four
  // queries then leave their lists empty.
  for (const char* text : {"", "; nothing but a comment\r\n", "[abc\r\n", "[hal]\r\n"}) {
    auto database = Open(text);
    ASSERT_NE(database, nullptr) << text;
    std::list<HwIdRank> added;
    database->MapHardwareIds({Device({"PCI\\VEN_1"})}, added);
    database->AddDevices(added);
    database->ReplaceHal(added);
    std::list<std::u16string> services;
    database->GetStopServices(services);
    EXPECT_TRUE(added.empty()) << text;
    EXPECT_TRUE(services.empty()) << text;
  }
  EXPECT_TRUE(
      run_test::Traced("4|Invalid format of hardware database (the correct format: INF files)."));
}

TEST_F(DeviceDatabaseTest, NoFileNoDatabase) {
  // Here the library folder exists but Open was never called, so it has no hwdb.txt; the second
  // case points to a folder that does not exist.
  EXPECT_EQ(Drovan::OpenDeviceDatabase(), nullptr);
  run_test::LocationsOverride missing{"/", dir_.File("no-such-folder")};
  EXPECT_EQ(Drovan::OpenDeviceDatabase(), nullptr);
}

}  // namespace
