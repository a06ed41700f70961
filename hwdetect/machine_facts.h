#pragma once
// The facts of the running machine that decide the HAL kind and the processor driver: the
// processor from CPUID (through the provider of framework/system_locations.h), the processor
// count, the local APIC and ACPI from /proc (below the hardware root), the DMI table as the ACPI
// fallback, and the ACPI devices of the DSDT. Nothing here throws or traces on a missing source:
// an absent or unreadable source counts as the fact being absent. Nothing is cached.
#include <cstdint>
#include <list>
#include <string>

#include "hwdetect/hw_id_rank.h"

// The HAL-kind IDs, shared with the device list assembly.
inline constexpr char HalAcpiApicMp[] = "ACPIAPIC_MP";  // ACPI, APIC, two or more processors
inline constexpr char HalAcpiApicUp[] = "ACPIAPIC_UP";  // ACPI, APIC, one processor
inline constexpr char HalAcpiApic[] = "ACPIAPIC";       // generic ID after either of the two above
inline constexpr char HalAcpiPicUp[] = "ACPIPIC_UP";    // ACPI without APIC
inline constexpr char HalAcpiPic[] = "ACPIPIC";         // generic ID after ACPIPIC_UP
inline constexpr char HalMpsMp[] = "MPS_MP";            // no ACPI, APIC, two or more processors
inline constexpr char HalMpsUp[] = "MPS_UP";            // no ACPI, APIC, one processor
inline constexpr char HalEIsaUp[] = "E_ISA_UP";         // neither ACPI nor APIC
inline constexpr char AcpiSystemId[] = "*PNP0C08";      // the ACPI system device

// The processor's vendor (12 characters, "GenuineIntel"), family and model (bits 8-11 and 4-7 of
// the leaf-1 signature, so 0-15) and long-mode flag. Without CPUID: "", 0, 0, false.
void GetCpuInfo(std::string& vendor, uint32_t& family, uint32_t& model, bool& longMode);

// The long-mode flag of GetCpuInfo.
bool IsCpu64Bit();

// The number of processors: the folders of /proc/acpi/processor, else the "processor" lines of
// /proc/cpuinfo; -1 when none could be counted, 0 when /proc cannot be reached.
int32_t CountProcessors();

// Whether the last flags line of /proc/cpuinfo lists apic.
bool HasApic();

// Whether the firmware offers ACPI: /proc/acpi (or, on current kernels, /sys/firmware/acpi)
// exists, else the ACPI flag of the BIOS in the DMI table.
bool HasAcpi();

// Empties `devices` and fills it with the HAL-kind record, followed on ACPI machines by the
// records of the DSDT's hardware IDs and the AcpiSystemId record.
void GetPlatformIds(std::list<Drovan::HwIdRank>& devices);

// On ACPI machines appends one record with the processor IDs (ACPI\vendor_-_x86_family_f_model_m
// down to ACPI\Processor); the list is not emptied first, and elsewhere it is left unchanged.
void GetAcpiProcessorIds(std::list<Drovan::HwIdRank>& devices);
