#include "hwdetect/firmware_sources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "fileobj/dir.h"
#include "framework/endian.h"
#include "hwdetect/dmi_table.h"
#include "hwdetect/hardware_sources.h"

namespace {

// The entry points of /sys/firmware/dmi/tables/smbios_entry_point. "_SM_" (31 bytes) carries the
// "_DMI_" anchor at 0x10; "_SM3_" (24 bytes) carries its own length at 6, the table's maximum
// size (u32) at 0x0C and no structure count.
constexpr size_t kEntryPointBufferSize = 32;
constexpr size_t kSmbios2AnchorOffset = 0x10;
constexpr size_t kSmbios3Size = 24;
constexpr size_t kSmbios3LengthOffset = 6;
constexpr size_t kSmbios3TableSizeOffset = 0x0C;
// The most that a table of the current kernels' form is read to; the kernel's own file is smaller.
constexpr uint32_t kMaxSysfsTableLength = 1u << 20;
// The newer form counts no structures: the walk ends with the table.
constexpr uint32_t kUncountedStructures = UINT32_MAX;

int OpenHardwareFile(const char* relative) {
  return open(HardwarePath(relative).c_str(), O_RDONLY | O_CLOEXEC);
}

// The length and structure count of the table that the entry point in `entry` describes; false
// when it is of neither form.
bool ReadEntryPoint(const uint8_t* entry, size_t size, uint32_t& length, uint32_t& count) {
  DmiAnchor anchor;
  if (size >= kSmbios2AnchorOffset + kDmiAnchorSize && std::memcmp(entry, "_SM_", 4) == 0 &&
      ReadDmiAnchor(entry + kSmbios2AnchorOffset, anchor)) {
    length = anchor.length;
    count = anchor.count;
    return true;
  }
  if (size >= kSmbios3Size && std::memcmp(entry, "_SM3_", 5) == 0) {
    const uint8_t own_length = entry[kSmbios3LengthOffset];
    if (Checksum8(entry, own_length <= kSmbios3Size ? own_length : kSmbios3Size) != 0) {
      return false;
    }
    length = endian::Read32le(entry + kSmbios3TableSizeOffset);
    count = kUncountedStructures;
    return true;
  }
  return false;
}

}  // namespace

bool HasAcpiFolder() {
  if (OpenExistingHardwareDir("proc/acpi") != nullptr) return true;
  return OpenExistingHardwareDir("sys/firmware/acpi") != nullptr;
}

std::unique_ptr<i_file> OpenDsdtFile() {
  const std::unique_ptr<i_dir> acpi = OpenHardwareDir("proc/acpi");
  if (acpi != nullptr) {
    std::unique_ptr<i_file> file(acpi->OpenFile(u"dsdt", true));
    if (file != nullptr) return file;
    Common::DiscardError(TakeError(*acpi));  // absent: the table of current kernels follows
  }
  const std::unique_ptr<i_dir> tables = OpenHardwareDir("sys/firmware/acpi/tables");
  if (tables == nullptr) return nullptr;
  std::unique_ptr<i_file> file(tables->OpenFile(u"DSDT", true));
  if (file == nullptr) Common::DiscardError(TakeError(*tables));  // no table means no devices
  return file;
}

int OpenPhysicalMemory() { return OpenHardwareFile("dev/mem"); }

bool ReadSysfsDmiTable(DmiTable& table) {
  uint8_t entry[kEntryPointBufferSize] = {};
  size_t entry_size;
  {
    const ScopedFd fd(OpenHardwareFile("sys/firmware/dmi/tables/smbios_entry_point"));
    if (fd.get() < 0) return false;
    entry_size = ReadFully(fd.get(), entry, sizeof entry);
  }
  uint32_t length;
  uint32_t count;
  if (!ReadEntryPoint(entry, entry_size, length, count)) return false;
  const ScopedFd fd(OpenHardwareFile("sys/firmware/dmi/tables/DMI"));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return false;
  // The maximum size of the newer form may exceed what the kernel's file holds.
  if (count == kUncountedStructures && static_cast<uint64_t>(st.st_size) < length) {
    length = static_cast<uint32_t>(st.st_size);
  }
  if (length > kMaxSysfsTableLength) return false;
  return table.ReadTable(fd.get(), 0, length, count);
}
