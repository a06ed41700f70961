#include "hwdetect/dmi_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/endian.h"
#include "hwdetect/hardware_sources.h"

namespace {

constexpr uint8_t kBiosInformation = 0;
constexpr uint32_t kFieldSize = sizeof(DmiField);

// The BIOS area that the anchor is searched in: every address from kScanStart to kScanLast.
constexpr uint32_t kScanStart = 0xF0000;
constexpr uint32_t kScanLast = 0xFFFFE;

// The 15-byte "_DMI_" anchor: table length (u16) at 6, table address (u32) at 8, number of
// structures (u16) at 12.
constexpr size_t kAnchorSize = 15;
constexpr size_t kAnchorLengthOffset = 6;
constexpr size_t kAnchorAddressOffset = 8;
constexpr size_t kAnchorCountOffset = 12;

// The entry points of /sys/firmware/dmi/tables/smbios_entry_point. "_SM_" (31 bytes) carries the
// "_DMI_" anchor at 0x10; "_SM3_" (24 bytes) carries the table's maximum size (u32) at 0x0C and
// no structure count.
constexpr size_t kSmbios2AnchorOffset = 0x10;
constexpr size_t kSmbios3Size = 24;
constexpr size_t kSmbios3LengthOffset = 0x0C;
// The most that a table of the current kernels' form is read to; the kernel's own file is smaller.
constexpr uint32_t kMaxSysfsTableLength = 1u << 20;

// An fd that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes at the current position, repeating short reads; the count read.
size_t ReadFully(int fd, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool IsAnchor(const uint8_t* bytes) {
  return std::memcmp(bytes, "_DMI_", 5) == 0 && Checksum8(bytes, kAnchorSize) == 0;
}

}  // namespace

#define DMI_FLAG(name, offset, bit) {name, kBiosInformation, offset, kFieldSize, bit}
const DmiField DmiFlagFields[] = {
    DMI_FLAG("isa", 10, 4),       DMI_FLAG("mca", 10, 5),    DMI_FLAG("eisa", 10, 6),
    DMI_FLAG("pci", 10, 7),       DMI_FLAG("pcmcia", 11, 0), DMI_FLAG("pnp", 11, 1),
    DMI_FLAG("apm", 11, 2),       DMI_FLAG("flash", 11, 3),  DMI_FLAG("vesa", 11, 5),
    DMI_FLAG("bootcd", 11, 7),    DMI_FLAG("acpi", 18, 0),   DMI_FLAG("usblegacy", 18, 1),
    DMI_FLAG("agp", 18, 2),       {nullptr, 0, 0, kFieldSize, 0},
};
#undef DMI_FLAG

const DmiField* FindField(const DmiField* table, const char* name) {
  const DmiField* field = table;
  while (field->name != nullptr) {
    if (std::strcmp(field->name, name) == 0) return field;
    if (field->recordSize == 0) return nullptr;
    field = reinterpret_cast<const DmiField*>(reinterpret_cast<const char*>(field) +
                                              field->recordSize);
  }
  return nullptr;
}

uint8_t Checksum8(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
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
  {
    const Fd mem(open(HardwarePath("dev/mem").c_str(), O_RDONLY | O_CLOEXEC));
    if (mem.get() >= 0 && lseek(mem.get(), kScanStart, SEEK_SET) == kScanStart) {
      // The whole range is read at once and searched in memory: a byte-by-byte scan that stops
      // where the device ends finds the same anchors in the same order.
      std::vector<uint8_t> area(kScanLast - kScanStart + kAnchorSize);
      area.resize(ReadFully(mem.get(), area.data(), area.size()));
      for (size_t at = 0; at + kAnchorSize <= area.size(); ++at) {
        const uint8_t* anchor = area.data() + at;
        if (!IsAnchor(anchor)) continue;
        const uint16_t table_length = endian::Read16le(anchor + kAnchorLengthOffset);
        const uint32_t address = endian::Read32le(anchor + kAnchorAddressOffset);
        const uint16_t structures = endian::Read16le(anchor + kAnchorCountOffset);
        std::printf("dmi signature found: num=%i, len=%i, base=0x%08x\n", structures,
                    table_length, address);
        std::fflush(stdout);
        if (ReadTable(mem.get(), address, table_length, structures)) return;
      }
    }
  }
  LoadFromSysfs();
}

bool DmiTable::ReadTable(int fd, uint32_t address, uint32_t size, uint32_t structures) {
  delete[] data;
  data = nullptr;
  length = 0;
  count = 0;
  if (lseek(fd, static_cast<off_t>(address), SEEK_SET) != static_cast<off_t>(address)) {
    return false;
  }
  uint8_t* table = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
  if (table == nullptr) return false;
  const ssize_t n = read(fd, table, size);
  if (n < 0 || static_cast<uint32_t>(n) != size) {
    delete[] table;
    return false;
  }
  data = table;
  length = size;
  count = structures;
  return true;
}

bool DmiTable::LoadFromSysfs() {
  uint8_t entry[32] = {};
  size_t entry_size;
  {
    const Fd fd(open(HardwarePath("sys/firmware/dmi/tables/smbios_entry_point").c_str(),
                     O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    entry_size = ReadFully(fd.get(), entry, sizeof entry);
  }
  uint32_t table_length;
  uint32_t structures;
  if (entry_size >= kSmbios2AnchorOffset + kAnchorSize && std::memcmp(entry, "_SM_", 4) == 0 &&
      IsAnchor(entry + kSmbios2AnchorOffset)) {
    table_length = endian::Read16le(entry + kSmbios2AnchorOffset + kAnchorLengthOffset);
    structures = endian::Read16le(entry + kSmbios2AnchorOffset + kAnchorCountOffset);
  } else if (entry_size >= kSmbios3Size && std::memcmp(entry, "_SM3_", 5) == 0 &&
             Checksum8(entry, entry[6] <= kSmbios3Size ? entry[6] : kSmbios3Size) == 0) {
    table_length = endian::Read32le(entry + kSmbios3LengthOffset);
    structures = UINT32_MAX;  // this form counts no structures: the walk ends with the table
  } else {
    return false;
  }
  const Fd table(open(HardwarePath("sys/firmware/dmi/tables/DMI").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (table.get() < 0 || fstat(table.get(), &st) != 0) return false;
  // The maximum size of the newer form may exceed what the kernel's file holds.
  if (structures == UINT32_MAX && static_cast<uint64_t>(st.st_size) < table_length) {
    table_length = static_cast<uint32_t>(st.st_size);
  }
  if (table_length > kMaxSysfsTableLength) return false;
  return ReadTable(table.get(), 0, table_length, structures);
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
