#pragma once
// The firmware's facts and tables as Linux offers them, below the hardware root: each is taken
// from the source that older kernels offer and, only where that source is absent, from the
// equivalent that current kernels offer in its place. Private to hardware detection.
#include <memory>

#include "fileobj/file.h"

class DmiTable;

// Whether the kernel offers ACPI: /proc/acpi, or where it is absent /sys/firmware/acpi; either
// counts when it opens and its own entry can be read.
bool HasAcpiFolder();

// The DSDT of this machine: /proc/acpi/dsdt, or where it does not open
// /sys/firmware/acpi/tables/DSDT, opened shared; empty when neither opens.
std::unique_ptr<i_file> OpenDsdtFile();

// The physical memory that the DMI anchor is searched in: /dev/mem, opened read-only; -1 when it
// does not open.
int OpenPhysicalMemory();

// Where /dev/mem yields no DMI table: the table in /sys/firmware/dmi/tables/DMI, as the entry
// point beside it (smbios_entry_point, of the "_SM_" or "_SM3_" form) describes it, read into
// `table` through DmiTable::ReadTable. False when either file is missing, the entry point is of
// neither form or its checksum fails, or the table cannot be read.
bool ReadSysfsDmiTable(DmiTable& table);
