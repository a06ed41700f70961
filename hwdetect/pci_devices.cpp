#include "hwdetect/pci_devices.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "framework/endian.h"
#include "framework/error.h"
#include "framework/message_catalog.h"
#include "hwdetect/hardware_sources.h"
#include "message_ids.h"

namespace {

constexpr uint64_t kTagPciEnumeration = 0x4f1c0d2a9b3e7650ULL;

// Linux hands out the whole standard configuration space only to privileged readers; the fields
// lie in its first 0x30 bytes, but anything shorter than the full header means the reader is not
// privileged and the enumeration fails as a whole.
constexpr uint32_t kConfigSpaceSize = 256;

// Offsets in the configuration header.
constexpr size_t kVendorOffset = 0x00;
constexpr size_t kDeviceOffset = 0x02;
constexpr size_t kRevisionOffset = 0x08;
constexpr size_t kClassOffset = 0x0A;
constexpr size_t kSubsystemOffset = 0x2C;

auto Key(const PciDevice& d) {
  return std::make_tuple(d.vendor, d.device, d.classCode, d.subsystem, d.revision);
}

// Bus folders are named by hexadecimal digits only; "devices" and domain-prefixed names such as
// "0000:00" are passed over.
bool IsBusFolderName(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  for (; *name != 0; ++name) {
    const char16_t c = *name;
    const bool hex =
        (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex) return false;
  }
  return true;
}

// `value` as `digits` upper-case hexadecimal digits.
std::string Hex(uint32_t value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

PciDevice DecodeConfigHeader(const uint8_t* header) {
  PciDevice device;
  device.vendor = endian::Read16le(header + kVendorOffset);
  device.device = endian::Read16le(header + kDeviceOffset);
  device.classCode = endian::Read16le(header + kClassOffset);
  device.subsystem = endian::Read32le(header + kSubsystemOffset);
  device.revision = header[kRevisionOffset];
  return device;
}

// Appends one record per device file of a bus folder; false when the folder cannot be listed or
// a file cannot be read in full.
bool ReadBusFolder(i_dir& bus, std::vector<PciDevice>& devices) {
  const std::unique_ptr<i_dir::iterator> entry(bus.Enumerate());
  if (entry == nullptr) return false;
  for (; entry->good(); entry->Next()) {
    const std::unique_ptr<ri_file> file(bus.OpenFile(entry.get(), false));
    if (file == nullptr) return false;
    uint8_t header[kConfigSpaceSize];
    ReadExact(*file, header, sizeof header);
    if (file->failed()) return false;
    devices.push_back(DecodeConfigHeader(header));
  }
  return AtEnd(*entry);
}

}  // namespace

bool operator<(const PciDevice& a, const PciDevice& b) { return Key(a) < Key(b); }
bool operator==(const PciDevice& a, const PciDevice& b) { return Key(a) == Key(b); }

bool EnumeratePciDevices(std::vector<PciDevice>& devices) {
  const std::unique_ptr<i_dir> pci = OpenHardwareDir("proc/bus/pci");
  if (pci == nullptr) return false;
  const std::unique_ptr<i_dir::iterator> entry(pci->Enumerate());
  if (entry == nullptr) return false;
  for (; entry->good(); entry->Next()) {
    if (entry->GetType() != EntryTypeDirectory || !IsBusFolderName(entry->GetName())) continue;
    const std::unique_ptr<i_dir> bus(pci->OpenDir(entry.get()));
    if (bus == nullptr || !ReadBusFolder(*bus, devices)) return false;
  }
  if (!AtEnd(*entry)) return false;
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  return !devices.empty();
}

void GetPciHardwareIds(std::list<Drovan::HwIdRank>& devices) {
  devices.clear();
  std::vector<PciDevice> functions;
  if (!EnumeratePciDevices(functions)) {
    throw Common::Error(kTagPciEnumeration, ErrorPciEnumeration,
                        CatalogText(MessageId::kPciEnumerationFailed));
  }
  for (const PciDevice& f : functions) {
    Drovan::HwIdRank record;
    BuildPciHardwareIds(record.ids, f.vendor, f.device, f.classCode, f.subsystem, f.revision);
    devices.push_back(record);
  }
}

void BuildPciHardwareIds(std::vector<std::string>& ids, uint16_t vendor, uint16_t device,
                         uint16_t classCode, uint32_t subsystem, uint8_t revision) {
  // Each ID extends a more general one.
  const std::string vendor_id = "PCI\\VEN_" + Hex(vendor, 4);
  const std::string device_id = vendor_id + "&DEV_" + Hex(device, 4);
  const std::string rev = "&REV_" + Hex(revision, 2);
  const std::string class_code = "&CC_" + Hex(classCode, 4);
  ids.resize(8);
  ids[1] = device_id + "&SUBSYS_" + Hex(subsystem, 8);
  ids[0] = ids[1] + rev;
  ids[2] = device_id + rev;
  ids[3] = device_id;
  ids[4] = device_id + class_code;
  ids[5] = vendor_id + class_code;
  ids[6] = vendor_id;
  ids[7] = "PCI\\CC_" + Hex(classCode, 4);
}

namespace {

// The devices of `devices` that `filter` selects, in list order.
std::list<Drovan::HwIdRank> CopyMatching(const std::list<Drovan::HwIdRank>& devices,
                                         const Drovan::PciDevClassFilter& filter) {
  std::list<Drovan::HwIdRank> matching;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(matching), filter);
  return matching;
}

// Leaves the intelligent I/O controllers, then the mass-storage and Fibre Channel controllers.
void KeepStorageControllers(std::list<Drovan::HwIdRank>& devices) {
  std::list<Drovan::HwIdRank> mass_storage = CopyMatching(devices, {0x01, -1, -1});
  std::list<Drovan::HwIdRank> fibre_channel = CopyMatching(devices, {0x0C, 0x04, -1});
  const Drovan::PciDevClassFilter intelligent_io(0x0E, -1, -1);
  devices.remove_if([&](const Drovan::HwIdRank& d) { return !intelligent_io(d); });
  devices.splice(devices.end(), mass_storage);
  devices.splice(devices.end(), fibre_channel);
}

}  // namespace

void KeepBootDevices(std::list<Drovan::HwIdRank>& devices) {
  std::list<Drovan::HwIdRank> isa_bridges = CopyMatching(devices, {0x06, 0x01, -1});
  std::list<Drovan::HwIdRank> usb = CopyMatching(devices, {0x0C, 0x03, -1});
  KeepStorageControllers(devices);
  devices.splice(devices.end(), isa_bridges);
  devices.splice(devices.end(), usb);
}
