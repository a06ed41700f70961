#include "hwdetect/dmi_table.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "framework/endian.h"
#include "hwdetect/firmware_sources.h"
#include "hwdetect/hardware_sources.h"

namespace {

constexpr uint8_t kBiosInformation = 0;
constexpr uint32_t kFieldSize = sizeof(DmiField);

// The BIOS area that the anchor is searched in: every address from kScanStart to kScanLast, whose
// 15 bytes reach up to 13 bytes past kAreaEnd (1 MiB).
constexpr uint32_t kScanStart = 0xF0000;
constexpr uint32_t kScanLast = 0xFFFFE;
constexpr uint32_t kAreaEnd = 0x100000;

constexpr size_t kAnchorLengthOffset = 6;
constexpr size_t kAnchorAddressOffset = 8;
constexpr size_t kAnchorCountOffset = 12;

// Reads `size` bytes at `address` of `fd`; false unless the seek lands there and all of them come.
bool ReadAt(int fd, uint32_t address, uint8_t* buffer, size_t size) {
  if (lseek(fd, static_cast<off_t>(address), SEEK_SET) != static_cast<off_t>(address)) {
    return false;
  }
  return ReadFully(fd, buffer, size) == size;
}

// The BIOS area from kScanStart up to kAreaEnd as one block: as many of its bytes as `fd` gives
// from the start, none when the seek fails.
std::vector<uint8_t> ReadBiosArea(int fd) {
  std::vector<uint8_t> area(kAreaEnd - kScanStart);
  if (lseek(fd, kScanStart, SEEK_SET) != kScanStart) return {};
  area.resize(ReadFully(fd, area.data(), area.size()));
  return area;
}

}  // namespace

#define DMI_FLAG(name, offset, bit) \
  { name, kBiosInformation, offset, kFieldSize, bit }
const DmiField DmiFlagFields[] = {
    DMI_FLAG("isa", 10, 4),    DMI_FLAG("mca", 10, 5),         DMI_FLAG("eisa", 10, 6),
    DMI_FLAG("pci", 10, 7),    DMI_FLAG("pcmcia", 11, 0),      DMI_FLAG("pnp", 11, 1),
    DMI_FLAG("apm", 11, 2),    DMI_FLAG("flash", 11, 3),       DMI_FLAG("vesa", 11, 5),
    DMI_FLAG("bootcd", 11, 7), DMI_FLAG("acpi", 18, 0),        DMI_FLAG("usblegacy", 18, 1),
    DMI_FLAG("agp", 18, 2),    {nullptr, 0, 0, kFieldSize, 0},
};
#undef DMI_FLAG

const DmiField* FindField(const DmiField* table, const char* name) {
  const DmiField* field = table;
  while (field->name != nullptr) {
    if (std::strcmp(field->name, name) == 0) return field;
    if (field->recordSize == 0) return nullptr;
    field =
        reinterpret_cast<const DmiField*>(reinterpret_cast<const char*>(field) + field->recordSize);
  }
  return nullptr;
}

uint8_t Checksum8(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

bool ReadDmiAnchor(const uint8_t* bytes, DmiAnchor& anchor) {
  if (std::memcmp(bytes, "_DMI_", 5) != 0 || Checksum8(bytes, kDmiAnchorSize) != 0) return false;
  anchor.length = endian::Read16le(bytes + kAnchorLengthOffset);
  anchor.address = endian::Read32le(bytes + kAnchorAddressOffset);
  anchor.count = endian::Read16le(bytes + kAnchorCountOffset);
  return true;
}

DmiTable::DmiTable() : data(nullptr), length(0), count(0), loaded(false) {}

DmiTable::~DmiTable() { delete[] data; }

bool DmiTable::GetFlag(const char* name, bool& value) {
  if (!loaded) Load();
  const DmiField* field = FindField(DmiFlagFields, name);
  if (field == nullptr) return false;
  const uint8_t* structure = FindStructure(field->structureType);
  if (structure == nullptr) return false;
  const size_t at = static_cast<size_t>(structure - data) + field->offset;
  if (field->offset >= structure[1] || at >= length) return false;
  value = ((data[at] >> field->bit) & 1) != 0;
  return true;
}

void DmiTable::Load() {
  if (loaded) return;
  loaded = true;
  if (ScanPhysicalMemory()) return;
  ReadSysfsDmiTable(*this);  // without a table there every flag is absent
}

bool DmiTable::ScanPhysicalMemory() {
  const ScopedFd mem(OpenPhysicalMemory());
  if (mem.get() < 0) return false;
  // The area below 1 MiB is read as one block and searched in memory. Each address whose 15
  // bytes reach past what that block holds (the last 13 addresses, which reach past 1 MiB, or
  // every address past a block that came short) is read on its own, and the first such read that
  // fails ends the scan, as a scan address by address would end there. A kernel that refuses the
  // page at 1 MiB (CONFIG_STRICT_DEVMEM) fails a read that reaches into it as a whole, so that
  // page costs only the addresses whose bytes lie in it. The anchors found and their order are
  // those of a scan address by address.
  const std::vector<uint8_t> area = ReadBiosArea(mem.get());
  uint8_t own_read[kDmiAnchorSize];
  for (uint32_t address = kScanStart; address <= kScanLast; ++address) {
    const size_t at = address - kScanStart;
    const uint8_t* bytes = own_read;
    if (at + kDmiAnchorSize <= area.size()) {
      bytes = area.data() + at;
    } else if (!ReadAt(mem.get(), address, own_read, sizeof own_read)) {
      return false;
    }
    DmiAnchor anchor;
    if (!ReadDmiAnchor(bytes, anchor)) continue;
    std::printf("dmi signature found: num=%i, len=%i, base=0x%08x\n", anchor.count, anchor.length,
                anchor.address);
    std::fflush(stdout);
    if (ReadTable(mem.get(), anchor.address, anchor.length, anchor.count)) return true;
  }
  return false;
}

bool DmiTable::ReadTable(int fd, uint32_t address, uint32_t size, uint32_t structures) {
  delete[] data;
  data = nullptr;
  length = 0;
  count = 0;
  uint8_t* table = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
  if (table == nullptr) return false;
  // Kernel files such as /sys/firmware/dmi/tables/DMI give at most a page per read.
  if (!ReadAt(fd, address, table, size)) {
    delete[] table;
    return false;
  }
  data = table;
  length = size;
  count = structures;
  return true;
}

const uint8_t* DmiTable::FindStructure(uint8_t type) const {
  if (data == nullptr) return nullptr;
  size_t at = 0;
  for (uint32_t passed = 0; at < length && passed < count; ++passed) {
    // A structure's formatted part, and its strings up to the two NULs that end them, must lie
    // inside the table; a structure that runs past the end ends the walk.
    if (length - at < 2) return nullptr;
    const uint8_t formatted = data[at + 1];
    if (formatted > length - at) return nullptr;
    if (data[at] == type) return data + at;
    size_t strings = at + formatted;
    while (strings + 1 < length && !(data[strings] == 0 && data[strings + 1] == 0)) ++strings;
    if (strings + 1 >= length) return nullptr;
    at = strings + 2;
  }
  return nullptr;
}
