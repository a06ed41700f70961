/*
 * Exercises the hardware ID record and the two predicates that search it. Records are compared as
 * ordered lists of strings, ignoring case. FindHwId and PciDevClassFilter are both called on a
 * whole record, so they can go straight into standard algorithms over a device list. The class
 * filter turns its three numbers into a text pattern that is looked for in the IDs, and the table
 * lists which number combinations count.
 */
#include "hwdetect/hw_id_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

using Drovan::FindHwId;
using Drovan::HwIdRank;
using Drovan::PciDevClassFilter;

HwIdRank Record(std::vector<std::string> ids) {
  HwIdRank record;
  record.ids = std::move(ids);
  return record;
}

TEST(HwIdRankTest, CountConstructorAndEquality) {
  HwIdRank two(2, "");
  ASSERT_EQ(two.ids.size(), 2u);
  EXPECT_TRUE(two.ids[0].empty() && two.ids[1].empty());
  EXPECT_TRUE(HwIdRank() == HwIdRank());

  HwIdRank a = Record({"PCI\\VEN_10EC&DEV_8139", "PCI\\VEN_10EC"});
  EXPECT_TRUE(a == Record({"pci\\ven_10ec&dev_8139", "PCI\\VEN_10ec"}));
  EXPECT_FALSE(a == Record({"PCI\\VEN_10EC", "PCI\\VEN_10EC&DEV_8139"}));  // order counts
  EXPECT_FALSE(a == Record({"PCI\\VEN_10EC&DEV_8139"}));
  EXPECT_FALSE(a == Record({"PCI\\VEN_10EC&DEV_8139", "PCI\\VEN_10E"}));  // whole strings
}

TEST(HwIdRankTest, FindHwIdIgnoresCaseAndWorksWithTheNegator) {
  std::list<HwIdRank> devices = {Record({"*PNP0A08", "*PNP0A03"}), Record({"ACPIAPIC_MP"}),
                                 HwIdRank()};
  EXPECT_TRUE(FindHwId("*pnp0a03")(devices.front()));
  EXPECT_FALSE(FindHwId("*PNP0A0")(devices.front()));
  // The last record holds no IDs, so even an empty search text finds nothing in it.
  EXPECT_FALSE(FindHwId("")(devices.back()));
  auto found = std::find_if(devices.begin(), devices.end(), FindHwId("acpiapic_mp"));
  EXPECT_EQ(std::distance(devices.begin(), found), 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Only the first record holds the ID. The other two are counted, and one of them has no IDs at
  // all.
  EXPECT_EQ(std::count_if(devices.begin(), devices.end(), std::not1(FindHwId("*PNP0A03"))), 2);
#pragma GCC diagnostic pop
}

TEST(HwIdRankTest, ClassFilterPatterns) {
  struct Case {
    int base, sub, prog_if;
    std::vector<std::string> ids;
    bool expected;
  } cases[] = {
      {0x01, -1, -1, {"PCI\\VEN_8086&DEV_2922&CC_0106"}, true},
      {0x01, -1, -1, {"PCI\\CC_0180"}, true},
      {0x01, -1, -1, {"PCI\\VEN_8086&CC_0C01", "PCI\\CC_0C01"}, false},
      {0x01, -1, -1, {"pci\\cc_0106"}, false},           // lower-case digits never match
      {0x0C, 0x04, -1, {"PCI\\CC_0C04"}, true},
      {0x0C, 0x04, -1, {"PCI\\CC_0C03"}, false},
      {0x01, -1, 0x01, {"PCI\\CC_0106"}, true},          // progIf ignored without a subclass
      {0x01, 0x01, 0x8A, {"PCI\\CC_0101"}, false},       // six digits: never a PCI ID
      {0x01, 0x01, 0x8A, {"PCI\\CC_01018A"}, true},
      {0x0E, -1, -1, {}, false},
  };
  for (const Case& c : cases) {
    PciDevClassFilter filter(c.base, c.sub, c.prog_if);
    EXPECT_EQ(filter(Record(c.ids)), c.expected) << c.base << " " << c.sub << " " << c.prog_if;
  }
  // The filter is called once before its pattern is read, and an empty record is enough for that.
  const PciDevClassFilter two_digits(0x01, -1, 0x01);
  (void)two_digits(HwIdRank());
  EXPECT_EQ(two_digits.pattern, "CC_01");
  const PciDevClassFilter six(0x01, 0x01, 0x8A);
  (void)six(HwIdRank());
  EXPECT_EQ(six.pattern, "CC_01018A");
  // The copy is never called itself, so the finished pattern must travel with it.
  PciDevClassFilter copy(six);
  EXPECT_EQ(copy.pattern, "CC_01018A");
}

TEST(HwIdRankTest, PciDeviceClassCarriesAnyBaseClass) {
  Drovan::PciDeviceClass network = static_cast<Drovan::PciDeviceClass>(0x02);
  EXPECT_EQ(static_cast<int>(network), 2);
  static_assert(sizeof(Drovan::PciDeviceClass) == 4, "passed by value as a 32-bit word");
}

}  // namespace
