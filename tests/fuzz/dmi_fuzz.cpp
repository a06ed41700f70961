// Fuzz target of the DMI structure walk: whatever table it is given, finding a structure and
// reading a flag must stay inside the table.
//
// Input: the structure count (u16 little-endian), then the table. The table is read from a memory
// file, as the reader reads it from the device.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "framework/system_locations.h"
#include "hwdetect/dmi_table.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The scan of the machine's own sources finds nothing under this root.
bool NoHardware() {
  SystemLocations locations = GetSystemLocations();
  locations.hardware_root = "/nonexistent-hardware-root";
  SetSystemLocationsForTesting(locations);
  return true;
}

const bool kNoHardware = NoHardware();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static_cast<void>(kNoHardware);
  if (size < 2) return 0;
  const uint32_t count = data[0] | data[1] << 8;
  const int fd = memfd_create("dmi", MFD_CLOEXEC);
  Check(fd >= 0);
  const size_t length = size - 2;
  Check(write(fd, data + 2, length) == static_cast<ssize_t>(length));
  DmiTable table;
  table.Load();
  if (table.ReadTable(fd, 0, static_cast<uint32_t>(length), count)) {
    for (unsigned type = 0; type < 256; ++type) {
      const uint8_t* structure = table.FindStructure(static_cast<uint8_t>(type));
      if (structure != nullptr) Check(structure[0] == type);
    }
    for (const DmiField* field = DmiFlagFields; field->name != nullptr; ++field) {
      bool value = false;
      static_cast<void>(table.GetFlag(field->name, value));
    }
  }
  close(fd);
  return 0;
}
