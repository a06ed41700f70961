/*
 * Records which class and service belong to a boot device in the offline registry. It runs in two
 * stages with different strictness: the key of the matched ID is created and written first, and a
 * failure there ends the call with an error. After that, keys already present for the leading IDs
 * receive the same two values, and failures there do not change the result. Both stages share the
 * ID-to-key-name conversion and the value setter.
 */
#include "inf/critical_device_database.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "framework/message_format.h"
#include "framework/trace.h"
#include "inf/engine_error.h"
#include "message_ids.h"
#include "registry/windows_registry.h"

namespace {

constexpr uint64_t kTagCddbKey = 0xb81d7e2c5f0a6306ULL;
constexpr uint64_t kTagCddbValue = 0x25e9a4c7d1b3f807ULL;

// The device IDs whose existing database keys are refreshed: the first five.
constexpr size_t kRefreshedIds = 5;

// The database key of a device ID: the ID with every '\' made '#'.
std::u16string DeviceKeyName(const std::string& id) {
  // For example, PCI\CC_0101 becomes PCI#CC_0101; a backslash would otherwise separate registry
  // key levels. The cast through uint8_t keeps a byte such as 0xE9 at U+00E9 where char is signed,
  // instead of extending its sign to U+FFE9.
  std::u16string name;
  for (char c : id)
    name.push_back(c == '\\' ? u'#' : static_cast<char16_t>(static_cast<uint8_t>(c)));
  return name;
}

// Sets one value of a device key; the error names the value and the key.
Common::Error SetDeviceValue(RegistryKey& key, const std::u16string& key_name,
                             const char16_t* value_name, const char16_t* text) {
  if (key.SetString(value_name, text, false)) return Common::Error();
  return MakeCatalogError(kTagCddbValue, ErrRegistryAccess, MessageId::kSetRegistryValueFailed,
                          {value_name, key_name.c_str()});
}

}  // namespace

Common::Error UpdateCriticalDeviceDatabase(
    WindowsRegistry& registry, const Drovan::HwIdRank& device, size_t matched_id,
    const char16_t* class_guid, const char16_t* service,
    Utils::EventNotifier<Drovan::OperationsProgress>& progress) {
  const std::vector<std::string>& ids = device.ids;
  // This also covers a device without IDs, since with size 0 no index is in range. It must precede
  // the use of ids[matched_id] below.
  if (matched_id >= ids.size()) {
    return MakeCatalogError(kTagCddbKey, ErrRegistryAccess, MessageId::kOpenRegistryKeyFailed,
                            {u""});
  }
  LogMessage0(Common::EventLevelDebug, kTraceModule, 0, 0, u"Update critical device database.");
  RegistryKey* control_set = registry.CurrentControlSet();
  if (control_set == nullptr) {
    return Traced(Common::EventLevelError,
                  MakeCatalogError(kTagCddbKey, ErrRegistryAccess,
                                   MessageId::kOpenRegistryKeyFailed, {u"CurrentControlSet"}));
  }
  // The database is only opened, so its absence is an error; just the device's own key is created.
  std::unique_ptr<RegistryKey> database(
      control_set->OpenSubKey(u"control\\CriticalDeviceDatabase"));
  if (database == nullptr) {
    return Traced(Common::EventLevelError,
                  MakeCatalogError(kTagCddbKey, ErrRegistryAccess,
                                   MessageId::kOpenRegistryKeyFailed, {u"CriticalDeviceDatabase"}));
  }
  const std::u16string main_name = DeviceKeyName(ids[matched_id]);
  progress.Notify(&Drovan::OperationsProgress::OnOperation, u"Install to critical database");
  std::unique_ptr<RegistryKey> main_key(database->CreateSubKey(main_name.c_str()));
  if (main_key == nullptr) {
    return Traced(Common::EventLevelError,
                  MakeCatalogError(kTagCddbKey, ErrRegistryAccess,
                                   MessageId::kOpenRegistryKeyFailed, {main_name.c_str()}));
  }
  Common::Error error = SetDeviceValue(*main_key, main_name, u"ClassGUID", class_guid);
  // The service is attempted only after the class GUID succeeded. An error return does not undo a
  // value already written.
  if (error.Code() == 0) error = SetDeviceValue(*main_key, main_name, u"Service", service);
  if (error.Code() != 0) return error;
  // The key object is released first because the loop may open the same key again, when matched_id
  // is below kRefreshedIds.
  main_key.reset();
  // With three IDs this visits indexes 0 to 2, with eight only 0 to 4; a matched ID at index 6 is
  // therefore written only above.
  for (size_t i = 0; i < kRefreshedIds && i < ids.size(); ++i) {
    if (ids[i].empty()) continue;
    const std::u16string name = DeviceKeyName(ids[i]);
    std::unique_ptr<RegistryKey> existing(database->OpenSubKey(name.c_str()));
    if (existing == nullptr) continue;
    // Each value is tried on its own, so a failed ClassGUID does not keep Service from being
    // written.
    for (const auto& value :
         {std::make_pair(u"ClassGUID", class_guid), std::make_pair(u"Service", service)}) {
      const Common::Error refresh_error =
          SetDeviceValue(*existing, name, value.first, value.second);
      if (refresh_error.Code() != 0) TraceError(Common::EventLevelWarning, refresh_error);
    }
  }
  return Common::Error();
}
