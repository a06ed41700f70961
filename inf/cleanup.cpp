/*
 * Turns off driver services and deletes device keys in a Windows registry, working from what the
 * registry and the INF files of its installed drivers say. Cleanup runs the passes in a fixed
 * order: two device classes, the network parameters, then a custom pass. A class pass walks the
 * instances below its class key, opens the INF each one names, disables the services of its
 * install section, drops them from the class filter lists and deletes the matching Enum keys. The
 * class passes share one walker, whose two virtual checks let the system class spare some
 * instances and services. The custom pass needs no INF.
 */
#include "inf/cleanup.h"

#include <algorithm>
#include <memory>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/outside_names.h"
#include "framework/message_catalog.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/device_database.h"
#include "inf/syntax/inf.h"
#include "inf/win_sources.h"
#include "message_ids.h"
#include "registry/registry_text.h"
#include "registry/windows_registry.h"

namespace {

constexpr const char16_t* kProcessorClass = u"{50127DC3-0F36-415E-A6CC-4CB3BE910B65}";
constexpr const char16_t* kSystemClass = u"{4d36e97d-e325-11ce-bfc1-08002be10318}";
// This and the next GUID are compared with an instance's ClassGUID value without regard to case,
// while the two above are opened as subkeys of the Class key.
constexpr const char16_t* kHdcClass = u"{4D36E96A-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kScsiAdapterClass = u"{4D36E97B-E325-11CE-BFC1-08002BE10318}";

// The decorations under which an install section's services section is looked for, in order.
constexpr const char16_t* kServiceDecorations[] = {u"ntx86", u"ntamd64", u"ntia64", u"nt"};

// The size check comes first, so a text shorter than the prefix never matches; after it only the
// prefix length is compared. With the prefix "pci\", four units long, "PCI\VEN_8086" matches and
// "pci" does not.
bool StartsWithIgnoringCase(const std::u16string& text, const char16_t* prefix) {
  const int length = string_len(prefix);
  return text.size() >= static_cast<size_t>(length) &&
         string_casecmp<char16_t>(text.c_str(), prefix, length) == 0;
}

// Sets the service's "Start" to disabled (4).
bool DisableBootStart(RegistryKey& service) { return service.SetDword(u"Start", 4); }

// The instances of IDE and SCSI controllers below Enum\PCI; every device key's instances are
// listed through an InstanceEnumer.
class PciEnumCleaner : public EnumKeyCallback {
 public:
  // Forwards each subkey name, with one fixed extra argument, to a member of the target.
  template <typename Target>
  class InstanceEnumer : public EnumKeyCallback {
   public:
    using Member = void (Target::*)(RegistryKey& device, const char16_t* name);
    InstanceEnumer(Target* target, RegistryKey* device, Member member)
        : target_(target), device_(device), member_(member) {}
    bool OnKey(const char16_t* name) override {
      (target_->*member_)(*device_, name);
      return true;
    }

   private:
    // Both pointers are borrowed: the target and the device key must stay alive until the
    // enumeration that uses this callback has returned.
    Target* target_;
    RegistryKey* device_;
    Member member_;
  };

  // The pointer from Enum() is only borrowed, while the key from OpenSubKey is owned here. If
  // either is missing, pci_ stays null and Run does nothing.
  explicit PciEnumCleaner(WindowsRegistry& registry) {
    if (RegistryKey* enum_key = registry.Enum()) pci_.reset(enum_key->OpenSubKey(u"PCI"));
  }

  void Run() {
    if (pci_ != nullptr) static_cast<void>(pci_->EnumSubKeys(this));
  }

  // Called for each device key below PCI. It starts a second, nested enumeration whose names go to
  // CleanInstance together with the open device key. A device that can't be opened or listed is
  // traced and passed over, and the walk goes on with the next one.
  bool OnKey(const char16_t* name) override {
    std::unique_ptr<RegistryKey> device(pci_->OpenSubKey(name));
    if (device == nullptr) {
      Trace(Common::EventLevelDebug, u"Cleanup: Unable to open '{0}' to cleanup.", name);
      return true;
    }
    InstanceEnumer<PciEnumCleaner> instances(this, device.get(), &PciEnumCleaner::CleanInstance);
    if (!device->EnumSubKeys(&instances)) {
      Trace(Common::EventLevelDebug, u"Cleanup: Unable to enumerate '{0}' instance subkeys.", name);
    }
    return true;
  }

 private:
  // Deletes the instance only if its ClassGUID is a plain string equal to one of the two
  // controller classes. A missing value, another type or another class leaves the key as it is.
  void CleanInstance(RegistryKey& device, const char16_t* name) {
    std::unique_ptr<RegistryKey> instance(device.OpenSubKey(name));
    if (instance == nullptr) {
      Trace(Common::EventLevelDebug, u"Cleanup: Unable to open '{0}' to cleanup.", name);
      return;
    }
    RegistryValueType type = RegistryValueBinary;
    uint32_t size = 0;
    if (!instance->QueryValue(u"ClassGUID", &type, nullptr, &size)) {
      Trace(Common::EventLevelDebug, u"Cleanup: Unable to get class guid size.");
      return;
    }
    std::u16string guid;
    if (!ReadRegistryText(*instance, u"ClassGUID", &type, guid)) {
      Trace(Common::EventLevelDebug, u"Cleanup: Unable to get class guid.");
      return;
    }
    if (type != RegistryValueString) {
      Trace(Common::EventLevelDebug, u"Cleanup: Class guid has incompatible type.");
      return;
    }
    if (!EqualsIgnoringCase(guid.c_str(), kHdcClass) &&
        !EqualsIgnoringCase(guid.c_str(), kScsiAdapterClass)) {
      return;
    }
    Trace(Common::EventLevelDebug, u"Cleanup: Cleanup instance '{0}'.", name);
    // The instance's own key is closed before it is deleted through its parent, so that this code
    // holds no open handle on the key being removed.
    instance.reset();
    if (!device.DeleteSubKey(name)) {
      Trace(Common::EventLevelDebug, u"Cleanup: Failed to delete instance key '{0}'.", name);
    }
  }

  std::unique_ptr<RegistryKey> pci_;
};

// Disables the services that the device database names, then cleans Enum\PCI.
void CustomClean(WindowsRegistry& registry) {
  Trace(Common::EventLevelDebug, u"Perform custom clean.");
  RegistryKey* services = registry.Services();
  if (services == nullptr) return;
  // These services are disabled by name alone, without the checks or the filter list changes of
  // the class passes. Names without a service key are skipped, and with no database the PCI pass
  // below still runs.
  if (std::unique_ptr<Drovan::DeviceDatabase> database = Drovan::OpenDeviceDatabase()) {
    std::list<std::u16string> names;
    database->GetStopServices(names);
    for (const std::u16string& name : names) {
      std::unique_ptr<RegistryKey> service(services->OpenSubKey(name.c_str()));
      if (service == nullptr) continue;
      if (DisableBootStart(*service)) {
        Trace(Common::EventLevelDebug,
              u"DisableService: Successfully disable boot startup of '{0}'.", name);
      } else {
        Trace(Common::EventLevelDebug, u"DisableService: Failed to disable boot startup of '{0}'.",
              name);
      }
    }
  }
  PciEnumCleaner(registry).Run();
}

}  // namespace

// True only if the value was read and has an accepted type: a plain string, or an expandable one
// if the caller allows it. The type is judged after reading, so `text` may already be filled when
// the result is false.
bool ReadStringValue(RegistryKey& key, const char16_t* name, bool allow_expandable,
                     std::u16string& text) {
  RegistryValueType type = RegistryValueBinary;
  if (!ReadRegistryText(key, name, &type, text)) return false;
  return type == RegistryValueString || (allow_expandable && type == RegistryValueExpandString);
}

// Best effort: the results of the class passes are dropped, so a failing pass doesn't stop the
// next, and the result is true even without a registry. Each class cleaner is a temporary, so its
// class key is closed before the next pass starts.
bool Cleanup(WindowsRegistry* registry, WinSources* sources) {
  if (registry == nullptr) return true;
  static_cast<void>(ClassInstanceCleaner(sources, registry, kProcessorClass).CleanInstances());
  static_cast<void>(SystemInstanceCleaner(sources, registry).CleanInstances());
  NetworkParametersCleaner collector;
  CleanupNetworkParameters(collector, sources, registry);
  CustomClean(*registry);
  return true;
}

// Only opens the class key; the walk waits for CleanInstances, because the virtual checks of a
// derived class can't be reached from a base constructor. The class key is owned and freed by the
// destructor, and stays null if it can't be opened.
ClassInstanceCleaner::ClassInstanceCleaner(WinSources* sources, WindowsRegistry* registry,
                                           const char16_t* class_guid)
    : sources_(sources), registry_(registry), class_key_(nullptr) {
  RegistryKey* classes = registry_->Class();
  if (classes == nullptr) return;
  Trace(Common::EventLevelDebug, u"Cleanup: Clean '{0}'.", class_guid);
  class_key_ = classes->OpenSubKey(class_guid);
}

ClassInstanceCleaner::~ClassInstanceCleaner() { delete class_key_; }

// False means that the class key is absent or its subkeys could not be listed. Trouble with a
// single instance doesn't show here, since OnKey returns true in every case.
bool ClassInstanceCleaner::CleanInstances() {
  if (class_key_ == nullptr) return false;
  if (!class_key_->EnumSubKeys(this)) {
    Trace(Common::EventLevelError, u"Cleanup: Unable to check subkeys.");
    return false;
  }
  return true;
}

bool ClassInstanceCleaner::IsInstanceToClean(RegistryKey*) { return true; }

bool ClassInstanceCleaner::IsServiceToDisable(RegistryKey*, const char16_t*) { return true; }

// Handles one instance of the class. An instance that lacks an INF name or section, or whose INF
// can't be opened or parsed, is skipped without ending the walk.
bool ClassInstanceCleaner::OnKey(const char16_t* name) {
  std::unique_ptr<RegistryKey> instance(class_key_->OpenSubKey(name));
  if (instance == nullptr || !IsInstanceToClean(instance.get())) return true;
  std::u16string inf_path;
  std::u16string inf_section;
  if (!ReadStringValue(*instance, u"InfPath", true, inf_path) || inf_path.empty()) return true;
  if (!ReadStringValue(*instance, u"InfSection", true, inf_section)) return true;
  instance.reset();

  ri_dir* inf_dir = sources_ == nullptr ? nullptr : sources_->GetDevicePathDir(true);
  if (inf_dir == nullptr) return true;
  // The name comes from the hive: it must name a file of the INF directory itself.
  std::unique_ptr<ri_file> file(
      IsPlainName(inf_path.c_str()) ? inf_dir->OpenFile(inf_path.c_str(), false) : nullptr);
  if (file == nullptr) {
    // The failed open may have left an error on the shared directory object; it is taken and
    // dropped here because a missing INF is an expected case.
    Common::DiscardError(TakeError(*inf_dir));
    Trace(Common::EventLevelDebug, u"Cleanup: Unable to open '{0}'.", inf_path);
    return true;
  }
  std::unique_ptr<Inf> inf(ParseInf(file.get(), nullptr, nullptr, 0));
  file.reset();
  if (inf == nullptr) {
    Trace(Common::EventLevelDebug, u"Cleanup: Unable to parse '{0}'.", inf_path);
    return true;
  }
  DisableSectionServices(*inf, inf_section);
  DeleteEnumKeys(*inf, inf_section);
  return true;
}

// Works in two steps: gather service names from the INF, then change the registry. For a section
// "Foo" it looks in "Foo.Services", "Foo.ntx86.Services", "Foo.ntamd64.Services",
// "Foo.ntia64.Services" and "Foo.nt.Services", and sections that don't exist add nothing.
void ClassInstanceCleaner::DisableSectionServices(Inf& inf, const std::u16string& section) {
  RegistryKey* services = registry_->Services();
  if (services == nullptr) return;
  std::vector<std::u16string> names;
  const auto collect = [&](const std::u16string& services_section) {
    const Section* found = inf.FindSection(services_section.c_str());
    if (found == nullptr) return;
    for (int32_t i = 0; i < found->GetEntryCount(); ++i) {
      const SectionEntry* entry = found->GetEntry(i);
      if (!EqualsIgnoringCase(entry->GetKey(), u"AddService")) continue;
      const char16_t* service = entry->GetField(0);
      // disabled_ lasts as long as the cleaner, so a service disabled for an earlier instance
      // isn't handled again. One that failed isn't recorded and is tried again when another
      // instance names it.
      if (IsNullOrEmpty(service) || disabled_.count(service) != 0) continue;
      names.emplace_back(service);
    }
  };
  collect(section + u".Services");
  for (const char16_t* decoration : kServiceDecorations) {
    collect(section + u"." + decoration + u".Services");
  }
  for (const std::u16string& name : names) {
    std::unique_ptr<RegistryKey> service(services->OpenSubKey(name.c_str()));
    if (service == nullptr || !IsServiceToDisable(service.get(), name.c_str())) continue;
    if (DisableBootStart(*service)) {
      LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                  CatalogText(MessageId::kDisableService), name.c_str());
      disabled_.insert(name);
    } else {
      Trace(Common::EventLevelDebug, u"DisableService: Failed to disable boot startup of '{0}'.",
            name);
    }
    // Windows can't start the devices of a class whose filter lists name a driver that is
    // disabled, so the service has to leave these lists too.
    if (!RemoveFromFilter(u"LowerFilters", name) || !RemoveFromFilter(u"UpperFilters", name)) {
      LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0,
                  CatalogText(MessageId::kFilterDriverNotRemoved), name.c_str());
    }
  }
}

// True means the service is not in the list any more, or that there was no multi-string list to
// change; false means only that writing the change failed. Matching ignores case and takes out
// duplicates: removing "foo" from "Foo", "bar", "foo" leaves "bar".
bool ClassInstanceCleaner::RemoveFromFilter(const char16_t* value_name,
                                            const std::u16string& service) {
  RegistryValueType type = RegistryValueBinary;
  std::vector<std::u16string> filters;
  if (!ReadRegistryList(*class_key_, value_name, &type, filters)) return true;
  if (type != RegistryValueMultiString) return true;
  const size_t before = filters.size();
  filters.erase(std::remove_if(filters.begin(), filters.end(),
                               [&](const std::u16string& filter) {
                                 return EqualsIgnoringCase(filter.c_str(), service.c_str());
                               }),
                filters.end());
  if (filters.size() == before) return true;
  // When the last filter goes, the value itself is deleted instead of being written back as an
  // empty list.
  const bool written =
      filters.empty() ? class_key_->DeleteValue(value_name)
                      : class_key_->SetMultiString(value_name, BuildRegistryList(filters).c_str());
  if (written) {
    LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0,
                CatalogText(MessageId::kRemoveFilterDriver), service.c_str());
  }
  return written;
}

// Follows the INF from Manufacturer to the models section named in each entry's first field, then
// to the models that use this install section. A model line "Foo, PCI\VEN_8086&DEV_7010" read for
// section "Foo" deletes PCI\VEN_8086&DEV_7010 below Enum. Later fields of a model are not looked
// at.
void ClassInstanceCleaner::DeleteEnumKeys(Inf& inf, const std::u16string& section) {
  const Section* manufacturer = inf.FindSection(u"Manufacturer");
  RegistryKey* enum_key = registry_->Enum();
  if (manufacturer == nullptr || enum_key == nullptr) return;
  for (int32_t i = 0; i < manufacturer->GetEntryCount(); ++i) {
    const Section* models = inf.FindSection(manufacturer->GetEntry(i)->GetField(0));
    if (models == nullptr) continue;
    for (int32_t j = 0; j < models->GetEntryCount(); ++j) {
      const SectionEntry* model = models->GetEntry(j);
      if (model->GetFieldCount() < 2 || !EqualsIgnoringCase(model->GetField(0), section.c_str()) ||
          IsNullOrEmpty(model->GetField(1))) {
        continue;
      }
      // The result is dropped because an INF usually lists many devices that this registry has no
      // key for.
      static_cast<void>(enum_key->DeleteSubKey(model->GetField(1)));
    }
  }
}

SystemInstanceCleaner::SystemInstanceCleaner(WinSources* sources, WindowsRegistry* registry)
    : ClassInstanceCleaner(sources, registry, kSystemClass) {}

// An instance with no readable plain-string MatchingDeviceId is cleaned as well. Otherwise the id
// decides: "PCI\VEN_8086" is cleaned, "root\system" is left alone.
bool SystemInstanceCleaner::IsInstanceToClean(RegistryKey* instance_key) {
  std::u16string id;
  if (!ReadStringValue(*instance_key, u"MatchingDeviceId", false, id)) return true;
  return StartsWithIgnoringCase(id, u"pci\\") || StartsWithIgnoringCase(id, u"isapnp\\");
}

// Spares services by prefix, which keeps the PCI and ISA bus drivers enabled. The prefix has no
// backslash here, so "pci" and "pciide" are both spared, while "intelide" is disabled.
bool SystemInstanceCleaner::IsServiceToDisable(RegistryKey*, const char16_t* name) {
  const std::u16string service(name);
  return !StartsWithIgnoringCase(service, u"pci") && !StartsWithIgnoringCase(service, u"isapnp");
}
