/*
 * Compares and selects device records by their ID strings. Whole IDs are compared without regard
 * to case, while the class filter looks for an exact-case substring. Both predicates walk a
 * record's IDs in order and stop at the first hit, so a record without IDs is not selected.
 */
#include "hwdetect/hw_id_rank.h"

#include <cstring>

#include "framework/string_util.h"

namespace Drovan {
namespace {

bool SameId(const std::string& a, const std::string& b) {
  return string_casecmp(a.c_str(), b.c_str(), -1) == 0;
}

// One digit pair of a class filter; -1 (0xFF) bytes never reach here.
void AppendHexByte(std::string& text, unsigned char value) {
  char digits[8];
  ByteToHex(digits, value, kFormatTerminate);
  text += digits;
}

}  // namespace

HwIdRank::HwIdRank() = default;
HwIdRank::HwIdRank(unsigned int count, const std::string& id) : ids(count, id) {}
HwIdRank::HwIdRank(const HwIdRank& other) = default;
HwIdRank& HwIdRank::operator=(const HwIdRank& other) = default;
HwIdRank::~HwIdRank() = default;

bool operator==(const HwIdRank& a, const HwIdRank& b) {
  if (a.ids.size() != b.ids.size()) return false;
  for (size_t i = 0; i < a.ids.size(); ++i) {
    if (!SameId(a.ids[i], b.ids[i])) return false;
  }
  return true;
}

FindHwId::FindHwId(const char* wanted) : id(wanted) {}
FindHwId::FindHwId(const FindHwId& other) = default;
FindHwId::~FindHwId() = default;

bool FindHwId::operator()(const HwIdRank& record) const {
  for (const std::string& candidate : record.ids) {
    if (SameId(candidate, id)) return true;
  }
  return false;
}

PciDevClassFilter::PciDevClassFilter(unsigned char base_class, signed char subclass,
                                     signed char interface)
    : base(base_class), sub(subclass), progIf(interface) {}
PciDevClassFilter::PciDevClassFilter(const PciDevClassFilter& other) = default;
PciDevClassFilter::~PciDevClassFilter() = default;

bool PciDevClassFilter::operator()(const HwIdRank& record) const {
  // The pattern starts with "CC_", so empty can only mean not built yet; changing the bytes after
  // the first test has no effect. Base 0x0C with subclass 0x03 and no interface gives "CC_0C03",
  // which is found in "PCI\CC_0C03".
  if (pattern.empty()) {
    pattern = "CC_";
    AppendHexByte(pattern, base);
    if (sub != -1) {
      AppendHexByte(pattern, static_cast<unsigned char>(sub));
      // Nested because interface digits directly after the base class would be read as a subclass.
      if (progIf != -1) AppendHexByte(pattern, static_cast<unsigned char>(progIf));
    }
  }
  for (const std::string& id : record.ids) {
    if (std::strstr(id.c_str(), pattern.c_str()) != nullptr) return true;
  }
  return false;
}

}  // namespace Drovan
