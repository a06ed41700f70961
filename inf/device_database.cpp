/*
 * Reads an optional INF-syntax rule file and turns its sections into extra device records and
 * service names. Opening finds the folder, opens the file and parses it once in the constructor;
 * the operations then only query the parsed result, in whatever order the caller likes. They keep
 * no state between calls, and an absent section simply adds nothing.
 */
#include "inf/device_database.h"

#include <set>

#include "fileobj/current_dir.h"
#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/module_path.h"
#include "fileobj/name_conversion.h"
#include "framework/message_catalog.h"
#include "framework/string_util.h"
#include "framework/system_locations.h"
#include "framework/trace.h"
#include "inf/syntax/inf.h"
#include "message_ids.h"

namespace Drovan {

DeviceDatabase::~DeviceDatabase() = default;

namespace {

constexpr const char16_t* kDatabaseName = u"hwdb.txt";

// Orders IDs so that spellings differing only in case are equivalent; a set using it refuses pci\a
// once it holds PCI\A.
struct CaseInsensitiveLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return string_casecmp<char16_t>(a.c_str(), b.c_str(), -1) < 0;
  }
};
using IdSet = std::set<std::u16string, CaseInsensitiveLess>;

// A record whose IDs are the given UTF-16 texts, each unit kept as its low byte.
HwIdRank MakeDevice(const std::vector<const char16_t*>& ids) {
  // The count must give the record that many ID slots, because the loop assigns by index instead
  // of appending.
  HwIdRank device(static_cast<uint32_t>(ids.size()), std::string());
  for (size_t i = 0; i < ids.size(); ++i) {
    device.ids[i] = Processor::WideToNarrow(ids[i]).get();
  }
  return device;
}

class DeviceDatabaseImpl : public DeviceDatabase {
 public:
  // A failed parse leaves inf_ null and the object usable: Find then returns null for every
  // section, so each operation returns without output.
  explicit DeviceDatabaseImpl(ri_file* file) : inf_(ParseInf(file, nullptr, nullptr, 0)) {
    if (inf_ == nullptr) {
      LogMessage0(Common::EventLevelError, kTraceModule, 0, 0,
                  CatalogText(MessageId::kInvalidHardwareDatabase));
    }
  }

  void MapHardwareIds(const std::list<HwIdRank>& devices, std::list<HwIdRank>& added) override {
    const Section* map = Find(u"hwmap");
    if (map == nullptr) return;
    IdSet seen;
    for (const HwIdRank& device : devices) {
      for (const std::string& id : device.ids) {
        const Processor::NarrowToWide wide(id.c_str());
        const SectionEntry* line = map->FindEntry(wide.get());
        // The order of the tests matters: a target enters the set only when a line was found. If
        // devices A and B both map to X, A adds X, while B's insert fails and the search goes on
        // with B's next ID.
        if (line == nullptr || !seen.insert(line->GetField(0)).second) continue;
        LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0, u"Database entry found {0} -> {1}",
                    id.c_str(), line->GetField(0));
        added.push_back(MakeDevice({line->GetField(0)}));
        // At most one record is added per source device, so the order of its IDs decides which
        // mapping wins.
        break;
      }
    }
  }

  void AddDevices(std::list<HwIdRank>& added) override {
    const Section* hw = Find(u"hw");
    if (hw == nullptr) return;
    IdSet seen;
    for (int32_t i = 0; i < hw->GetEntryCount(); ++i) {
      const char16_t* id = hw->GetEntry(i)->GetField(0);
      // The set lives for this call only; IDs already in the output list from elsewhere are not
      // compared.
      if (!seen.insert(id).second) continue;
      LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Add device '{0}.'", id);
      added.push_back(MakeDevice({id}));
    }
  }

  void ReplaceHal(std::list<HwIdRank>& added) override {
    const Section* hal = Find(u"hal");
    if (hal == nullptr || hal->GetEntryCount() == 0) return;
    const SectionEntry* line = hal->GetEntry(0);
    std::vector<const char16_t*> ids;
    // All fields go into one record in file order, unlike the other sections, where only field 0
    // is used.
    for (int32_t i = 0; i < line->GetFieldCount(); ++i) ids.push_back(line->GetField(i));
    // Guards the ids[0] in the trace below against a line without fields.
    if (ids.empty()) return;
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Replace hal with '{0}.'", ids[0]);
    added.push_back(MakeDevice(ids));
  }

  void GetStopServices(std::list<std::u16string>& services) override {
    const Section* stop = Find(u"stopsvc");
    if (stop == nullptr) return;
    for (int32_t i = 0; i < stop->GetEntryCount(); ++i) {
      // Repeated services are passed on as often as they are listed.
      services.push_back(stop->GetEntry(i)->GetField(0));
    }
  }

 private:
  // The one place that checks for an unparsed database; operations should reach inf_ through it.
  const Section* Find(const char16_t* name) const {
    return inf_ == nullptr ? nullptr : inf_->FindSection(name);
  }

  std::unique_ptr<Inf> inf_;
};

// The folder that holds the database.
std::unique_ptr<i_dir> OpenLibraryDir() {
  rio_dir* current = GetCurrentDirObject();
  std::unique_ptr<i_dir> dir;
  // A configured folder takes full precedence: if it cannot be opened, the module's folder is not
  // tried instead.
  if (const char* configured = GetSystemLocations().library_dir) {
    ArrayHolder<char16_t> name(NarrowToWide(configured));
    if (name.get() != nullptr) dir.reset(current->OpenDir(name.get()));
  } else {
    const char16_t* path = GetModulePathW();
    dir.reset(current->OpenParent(&path));
  }
  // Takes the error off the directory object and drops it, so a folder that did not open shows
  // only as a null result.
  Common::DiscardError(TakeError(*current));
  return dir;
}

}  // namespace

std::unique_ptr<DeviceDatabase> OpenDeviceDatabase() {
  std::unique_ptr<i_dir> dir = OpenLibraryDir();
  if (dir == nullptr) return nullptr;
  std::unique_ptr<ri_file> file(dir->OpenFile(kDatabaseName, true));
  if (file == nullptr) return nullptr;
  // The file is lent for parsing during construction and is released when this function returns,
  // so the database must not keep the pointer.
  return std::make_unique<DeviceDatabaseImpl>(file.get());
}

}  // namespace Drovan
