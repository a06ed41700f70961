#pragma once
// The device records that detection, the device database, the device list assembly, the host and
// the INF engine exchange, and the two predicates that select records from a device list.
//
// These types cross the library's boundary: the host builds std::list<Drovan::HwIdRank> for the
// exports and receives single records in callbacks, so their layouts are part of the interface.
// Each record type holds exactly the members listed here, in this order, and has no virtual
// operations.
#include <string>
#include <vector>

#include "framework/export.h"

namespace Drovan {

// One device: its IDs, most specific first. Position 0 is the best match; there is no marker
// between hardware IDs and compatible IDs, the order alone carries that meaning. IDs are 8-bit
// text as INF files write them ("PCI\VEN_10EC&DEV_8139", "*PNP0C08", "ACPIAPIC_MP").
struct HALVANE_EXPORT HwIdRank {
  HwIdRank();
  // `count` copies of `id`. Callers make a record of the right length and overwrite entries.
  HwIdRank(unsigned int count, const std::string& id);
  HwIdRank(const HwIdRank& other);
  HwIdRank& operator=(const HwIdRank& other);
  ~HwIdRank();

  std::vector<std::string> ids;
};

// True when both records hold the same number of IDs and the IDs at each position are equal
// ignoring case. Two empty records are equal; the same IDs in another order are not.
HALVANE_EXPORT bool operator==(const HwIdRank& a, const HwIdRank& b);

// Does a record carry `id` (whole string, ignoring case)? False for an empty record.
struct HALVANE_EXPORT FindHwId {
  // Declared for the standard negator (std::not1).
  typedef HwIdRank argument_type;
  typedef bool result_type;

  explicit FindHwId(const char* id);
  FindHwId(const FindHwId& other);
  ~FindHwId();

  bool operator()(const HwIdRank& record) const;

  std::string id;
};

// Does a record carry a PCI class code? The pattern is "CC_" and the base class as two upper-case
// hexadecimal digits, then the subclass when `sub` is not -1, then the programming interface when
// `progIf` is not -1 as well. A record matches when any of its IDs contains the pattern (exact,
// case-sensitive). Since PCI hardware IDs carry four class digits, a base-class filter selects
// every subclass of it.
struct HALVANE_EXPORT PciDevClassFilter {
  typedef HwIdRank argument_type;
  typedef bool result_type;

  // -1 (the byte 0xFF) for `sub` or `progIf` means any; `progIf` counts only with a subclass.
  PciDevClassFilter(unsigned char base, signed char sub, signed char progIf);
  // Copies the three bytes and the pattern built so far.
  PciDevClassFilter(const PciDevClassFilter& other);
  ~PciDevClassFilter();

  // Builds the pattern on the first test (each copy builds its own).
  bool operator()(const HwIdRank& record) const;

  unsigned char base;
  signed char sub;
  signed char progIf;
  // A cache built by the first test; never set from outside.
  mutable std::string pattern;
};

// A PCI base-class code (0x01 mass storage, 0x02 network, 0x06 bridge, 0x0C serial bus, 0x0E
// intelligent I/O, ...); only its low 8 bits are used. The library names no values of its own.
// The fixed underlying type makes every class code a valid value.
enum PciDeviceClass : int {};

#if defined(__i386__)
static_assert(sizeof(HwIdRank) == 12, "one standard vector");
static_assert(sizeof(FindHwId) == 24, "one standard string");
static_assert(sizeof(PciDevClassFilter) == 28, "three bytes, then the pattern at offset 4");
static_assert(sizeof(PciDeviceClass) == 4, "passed by value as a 32-bit word");
#endif

}  // namespace Drovan
