#pragma once
// The BIOS's own statement of what it supports: the DMI (SMBIOS) structure table, found through
// its legacy "_DMI_" anchor in the BIOS area of physical memory (/dev/mem below the hardware
// root), or, where that device yields no table, through the entry point that current kernels
// offer under /sys/firmware/dmi/tables. Read with plain POSIX calls; reading physical memory needs
// administrator rights, and without them the reader simply finds nothing. Nothing is traced or
// thrown.
#include <cstddef>
#include <cstdint>

// One flag of a structure: bit `bit` of the byte at `offset` of the first structure of type
// `structureType`. `recordSize` is the size of the record, by which a lookup steps to the next.
struct DmiField {
  const char* name;  // null ends a table
  uint8_t structureType;
  uint16_t offset;
  uint32_t recordSize;
  uint8_t bit;
};

#if defined(__i386__)
static_assert(sizeof(DmiField) == 16, "the field record as the library has always laid it out");
#endif

// The BIOS Characteristics flags of the BIOS Information structure (type 0): isa, mca, eisa, pci,
// pcmcia, pnp, apm, flash, vesa, bootcd, acpi, usblegacy, agp; ended by a record with a null name.
extern const DmiField DmiFlagFields[];

// The record named exactly `name` (case-sensitive), or null.
const DmiField* FindField(const DmiField* table, const char* name);

// The sum of the bytes modulo 256.
uint8_t Checksum8(const uint8_t* bytes, size_t count);

// The 15-byte "_DMI_" anchor: table length (u16) at 6, table address (u32) at 8, number of
// structures (u16) at 12, all little-endian.
constexpr size_t kDmiAnchorSize = 15;
struct DmiAnchor {
  uint16_t length;
  uint32_t address;
  uint16_t count;
};

// True with the anchor's fields in `anchor` when the kDmiAnchorSize bytes at `bytes` begin with
// "_DMI_" and their checksum is 0; false, with `anchor` untouched, otherwise.
bool ReadDmiAnchor(const uint8_t* bytes, DmiAnchor& anchor);

class DmiTable {
 public:
  DmiTable();
  ~DmiTable();
  DmiTable(const DmiTable&) = delete;
  DmiTable& operator=(const DmiTable&) = delete;

  // Scans for the table on the first call (once per object, whatever it finds). True with the
  // flag's bit in `value` when the field, its structure and its byte are there; false with
  // `value` untouched otherwise.
  bool GetFlag(const char* name, bool& value);

  // The scan: the first "_DMI_" anchor from 0xF0000 up to 0xFFFFE whose checksum holds and whose
  // table can be read; prints "dmi signature found: num=N, len=L, base=0xA" on standard output
  // for each anchor found. Where /dev/mem yields no table, the table that current kernels offer
  // in its place is read. A no-op once made.
  void Load();

  // Reads `length` bytes at `address` of the open device or file `fd` (in as many reads as it
  // takes) as the table of `count` structures. On failure the object keeps no table.
  bool ReadTable(int fd, uint32_t address, uint32_t length, uint32_t count);

  // The first structure of `type`, or null. The walk ends at the end of the table, after `count`
  // structures, and at a structure whose formatted part or strings run past the end.
  const uint8_t* FindStructure(uint8_t type) const;

 private:
  // The anchor search in /dev/mem; true when it gave a table.
  bool ScanPhysicalMemory();

  uint8_t* data;
  uint32_t length;
  uint32_t count;
  bool loaded;
};
