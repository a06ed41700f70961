#pragma once
// The PCI functions of the local machine, read from the configuration-space files under
// /proc/bus/pci (below the hardware root), their eight hardware IDs, and the selection of the
// boot-critical devices of a device list.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "error_codes.h"
#include "hwdetect/hw_id_rank.h"

// One PCI function as its configuration header gives it. Ordered field by field in declaration
// order, each as an unsigned number.
struct PciDevice {
  uint16_t vendor = 0;     // 0x00
  uint16_t device = 0;     // 0x02
  uint16_t classCode = 0;  // 0x0A: base class << 8 | subclass
  uint32_t subsystem = 0;  // 0x2C: subsystem ID << 16 | subsystem vendor ID
  uint8_t revision = 0;    // 0x08
};

bool operator<(const PciDevice& a, const PciDevice& b);
bool operator==(const PciDevice& a, const PciDevice& b);

// Fills `devices` with the machine's PCI functions, sorted and without duplicates. False when
// /proc/bus/pci, a bus folder or a device file cannot be opened or listed, when a device file
// gives fewer than 256 bytes (an unprivileged reader gets 64), or when no function was found;
// `devices` then keeps what was appended so far.
bool EnumeratePciDevices(std::vector<PciDevice>& devices);

// Empties `devices` and appends one record of eight hardware IDs per PCI function, in the order
// of EnumeratePciDevices. Throws Common::Error 0x1d00c9 (catalog message 857) when enumeration
// fails; traces nothing.
void GetPciHardwareIds(std::list<Drovan::HwIdRank>& devices);

// Sets `ids` to the eight hardware IDs of one function, most specific first
// (PCI\VEN_v&DEV_d&SUBSYS_s&REV_r down to PCI\CC_c).
void BuildPciHardwareIds(std::vector<std::string>& ids, uint16_t vendor, uint16_t device,
                         uint16_t classCode, uint32_t subsystem, uint8_t revision);

// Reorders the list in place to the boot-critical devices only: intelligent I/O controllers,
// mass-storage controllers, Fibre Channel controllers, ISA bridges, USB controllers, each group in
// its old order. A device of several groups is listed once in each.
void KeepBootDevices(std::list<Drovan::HwIdRank>& devices);
