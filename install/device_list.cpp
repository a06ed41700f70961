/*
 * Three functions edit one caller-owned device list in place. Detection fills it, the device
 * database then derives further devices and a replacement HAL from the IDs already there, and the
 * explicit drivers add IDs read from their txtsetup.oem. The database step sees only what the list
 * holds when it starts, so it belongs after detection.
 */
#include "install/device_list.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "framework/message_format.h"
#include "framework/variant.h"
#include "hwdetect/machine_facts.h"
#include "hwdetect/pci_devices.h"
#include "inf/device_database.h"
#include "inf/syntax/inf.h"
#include "install/driver.h"

namespace {

using Drovan::HwIdRank;

constexpr const char16_t* kTxtsetupName = u"txtsetup.oem";

// The HAL kind IDs that a replacement HAL displaces, in this order.
constexpr const char* kHalKindIds[] = {HalEIsaUp, HalAcpiPicUp, HalAcpiApicUp, HalAcpiApicMp,
                                       HalMpsUp,  HalMpsMp,     HalAcpiPic,    HalAcpiApic};

void Append(std::list<HwIdRank>& devices, const std::list<HwIdRank>& more) {
  devices.insert(devices.end(), more.begin(), more.end());
}

// The low byte of each unit.
std::string Narrow(const char16_t* text) {
  // A unit above 0xFF loses its high byte, so 0x0141 becomes 0x41, 'A'; ASCII IDs come through
  // unchanged.
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text & 0xFF));
  return out;
}

bool StartsWithPciBus(const char16_t* id) {
  const icu::UnicodeString text(id);
  return text.length() >= 4 &&
         text.tempSubString(0, 4).caseCompare(u"PCI\\", U_FOLD_CASE_DEFAULT) == 0;
}

// The parsed txtsetup.oem of the driver's first folder, or null.
std::unique_ptr<Inf> ParseTxtsetup(ri_dir* folder) {
  std::unique_ptr<i_dir::iterator> entry(folder->Stat(kTxtsetupName));
  if (entry == nullptr) return nullptr;
  std::unique_ptr<ri_file> file(folder->OpenFile(entry.get(), false));
  if (file == nullptr) return nullptr;
  return std::unique_ptr<Inf>(ParseInf(file.get(), nullptr, nullptr, InfParseHashComments));
}

// A section of IDs named by several [scsi] lines of the model adds its devices once: repeated lines
// would otherwise make the list grow with the product of two parts of the file.
void AddModelDevices(std::list<HwIdRank>& devices, const Inf& txtsetup,
                     const Processor::String& model) {
  const Section* const scsi = txtsetup.FindSection(u"scsi");
  if (scsi == nullptr) return;
  std::set<const Section*> added;
  for (int32_t e = 0; e < scsi->GetEntryCount(); ++e) {
    const SectionEntry* const entry = scsi->GetEntry(e);
    if (model.caseCompare(Processor::String(entry->GetField(0)), U_FOLD_CASE_DEFAULT) != 0) {
      continue;
    }
    // The key of the matching line names the ID section: key "abc" leads to
    // [HardwareIds.scsi.abc].
    Processor::String name =
        Processor::FormatMessage1(u"HardwareIds.scsi.{0}", Processor::Variant(entry->GetKey()));
    const Section* const ids = txtsetup.FindSection(name.c_str());
    // The set holds section pointers for this call only, so two drivers of the same model each
    // append their IDs.
    if (ids == nullptr || !added.insert(ids).second) continue;
    for (int32_t i = 0; i < ids->GetEntryCount(); ++i) {
      const char16_t* const id = ids->GetEntry(i)->GetField(0);
      if (StartsWithPciBus(id)) continue;
      devices.push_back(HwIdRank(1, Narrow(id)));
    }
  }
}

}  // namespace

void DetectDevices(std::list<HwIdRank>& devices) {
  GetPciHardwareIds(devices);
  // Filters while the list holds just the PCI result; the platform and processor IDs appended
  // below never pass through this filter.
  KeepBootDevices(devices);
  std::list<HwIdRank> more;
  GetPlatformIds(more);
  Append(devices, more);
  more.clear();
  GetAcpiProcessorIds(more);
  Append(devices, more);
}

void AddPseudoDevices(std::list<HwIdRank>& devices) {
  // Added before the database is opened, so the channels are listed even without a database and
  // take part in its mapping.
  devices.push_back(HwIdRank(1, "primary_ide_channel"));
  devices.push_back(HwIdRank(1, "secondary_ide_channel"));
  std::unique_ptr<Drovan::DeviceDatabase> database = Drovan::OpenDeviceDatabase();
  if (database == nullptr) return;
  // The additions collect in a list of their own, so `devices` does not change while it is being
  // mapped.
  std::list<HwIdRank> added;
  database->MapHardwareIds(devices, added);
  database->AddDevices(added);
  Append(devices, added);
  std::list<HwIdRank> hal;
  database->ReplaceHal(hal);
  // Without a replacement the detected HAL devices must stay, so nothing is erased.
  if (hal.empty()) return;
  for (const char* id : kHalKindIds) {
    // Each kind ID removes at most one device, the first that carries it, whether detected or
    // added by the database above.
    const auto carrier = std::find_if(devices.begin(), devices.end(), Drovan::FindHwId(id));
    if (carrier != devices.end()) devices.erase(carrier);
  }
  devices.push_back(hal.front());
}

void AddTxtsetupScsiDevices(std::list<HwIdRank>& devices, DriverList* drivers) {
  if (drivers == nullptr) return;
  const uint32_t count = drivers->GetCount();
  for (uint32_t index = 0; index < count; ++index) {
    const Processor::AutoRef<Drovan::Driver> driver = drivers->GetDriver(index);
    const Processor::AutoRef<Drovan::Sources> sources = driver->GetSources(nullptr);
    if (sources == nullptr) continue;
    // The folder belongs to `sources`, which must therefore stay referenced until the parse is
    // done. Only folder 0 is searched for txtsetup.oem.
    ri_dir* const folder = sources->GetDirectory(0);
    if (folder == nullptr) continue;
    const std::unique_ptr<Inf> txtsetup = ParseTxtsetup(folder);
    if (txtsetup == nullptr) continue;
    AddModelDevices(devices, *txtsetup, driver->GetModel());
  }
}
