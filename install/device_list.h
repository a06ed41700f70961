#pragma once
// The list of devices that an InstallDrivers call serves: the boot-relevant devices detected on
// this machine, the two IDE channel pseudo-devices, the device database's additions and
// replacement HAL, and the devices that the host's explicit drivers name in their txtsetup.oem.
#include <list>

#include "hwdetect/hw_id_rank.h"

class DriverList;

// Replaces `devices` with the detected ones: the boot-relevant PCI devices, then the HAL kind and
// the ACPI devices, then the ACPI processor IDs. Throws 0x1d00c9 when the PCI bus cannot be
// enumerated.
void DetectDevices(std::list<Drovan::HwIdRank>& devices);

// Appends the two IDE channels, then what the device database adds for the list's IDs, its extra
// devices and its replacement HAL (which first displaces the devices that carry a HAL kind ID).
void AddPseudoDevices(std::list<Drovan::HwIdRank>& devices);

// Appends, for each driver of the list, the non-PCI IDs that its txtsetup.oem lists for its model.
// A null list does nothing; a missing or unreadable txtsetup.oem is skipped. An empty driver in
// the list throws the null-reference error.
void AddTxtsetupScsiDevices(std::list<Drovan::HwIdRank>& devices, DriverList* drivers);
