#include "inf/win_sources.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/outside_names.h"
#include "framework/error.h"
#include "framework/string.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "registry/registry_key.h"
#include "registry/windows_registry.h"

namespace {

constexpr const char16_t* kSystem32 = u"system32";
constexpr const char16_t* kDrivers = u"system32\\drivers";
constexpr const char16_t* kDriverCache = u"Driver Cache";
constexpr const char16_t* kColor = u"spool\\drivers\\color";
constexpr const char16_t* kInf = u"inf";
constexpr const char16_t* kCurrentVersion = u"Microsoft\\Windows\\CurrentVersion";
constexpr const char16_t* kDevicePath = u"DevicePath";
constexpr const char16_t* kInfEntry = u"%SystemRoot%\\inf";
constexpr const char16_t* kSystemRoot = u"%SystemRoot%";
constexpr const char16_t* kSystemDrive = u"%SystemDrive%";

// Opens `path` under `parent` into `field` unless it is open already; a failed open leaves the
// field null, so the next request tries again.
rio_dir* OpenOnce(RioDirHandle& field, rio_dir* parent, const char16_t* path) {
  if (field == nullptr && parent != nullptr) field.reset(parent->OpenDir(path));
  return field.get();
}

// The DevicePath text of the SOFTWARE hive, or false when the value is missing, not a string,
// shorter than two bytes or unreadable.
bool ReadDevicePath(rio_dir* windows, WString& text) {
  std::unique_ptr<WindowsRegistry> registry(CreateWindowsRegistry(windows));
  if (registry == nullptr) return false;
  RegistryKey* software = registry->Software();
  if (software == nullptr) return false;
  std::unique_ptr<RegistryKey> key(software->OpenSubKey(kCurrentVersion));
  if (key == nullptr) return false;
  RegistryValueType type = RegistryValueBinary;
  uint32_t size = 0;
  if (!key->QueryValue(kDevicePath, &type, nullptr, &size)) return false;
  if (size <= 1 || (type != RegistryValueString && type != RegistryValueExpandString)) {
    return false;
  }
  // Twice the reported size: the text is then NUL-terminated whatever the stored data held.
  std::vector<char16_t> buffer(size, u'\0');
  uint32_t capacity = size * 2;
  if (!key->QueryValue(kDevicePath, &type, buffer.data(), &capacity)) return false;
  if (capacity > size) return false;  // the value changed between the two reads
  text.assign(buffer.data());
  return true;
}

class WinSourcesImpl : public WinSources {
 public:
  WinSourcesImpl(rio_dir* root, const char16_t* windows_path)
      : root_(OpenSelf(root)),
        windows_(root_ != nullptr ? root_->OpenDir(windows_path) : nullptr) {}

  ~WinSourcesImpl() override {
    // The order in which the map gives its directories back.
    color_.reset();
    system32_.reset();
    drivers_.reset();
    driver_cache_.reset();
    inf_dir_.reset();
    windows_.reset();
    root_.reset();
  }

  rio_dir* GetWindowsDir() override { return windows_.get(); }
  rio_dir* GetSystem32Dir() override { return OpenOnce(system32_, windows_.get(), kSystem32); }
  rio_dir* GetDriversDir() override { return OpenOnce(drivers_, windows_.get(), kDrivers); }
  rio_dir* GetDriverCacheDir() override {
    return OpenOnce(driver_cache_, windows_.get(), kDriverCache);
  }
  rio_dir* GetColorDir() override { return OpenOnce(color_, GetSystem32Dir(), kColor); }

  rio_dir* GetDevicePathDir(bool only_inf_entry) override {
    if (inf_dir_ != nullptr) return inf_dir_.get();
    if (only_inf_entry) inf_dir_ = FindInfEntry();
    return OpenOnce(inf_dir_, windows_.get(), kInf);
  }

 private:
  // The directory of the first DevicePath entry that names "%SystemRoot%\inf", when it resolves.
  RioDirHandle FindInfEntry() {
    if (windows_ == nullptr) return RioDirHandle();
    WString text;
    try {
      if (!ReadDevicePath(windows_.get(), text)) return RioDirHandle();
    } catch (const Common::Error& error) {
      // A damaged SOFTWARE hive is one more reason to use the default INF directory; its reason
      // is traced.
      TraceError(Common::EventLevelWarning, error);
      return RioDirHandle();
    }
    std::vector<WString> entries;
    if (!SplitString(text.c_str(), u";", entries)) return RioDirHandle();
    for (const WString& entry : entries) {
      if (string_casecmp(entry.c_str(), kInfEntry, -1) != 0) continue;
      return RioDirHandle(ResolveWindowsPath(root_.get(), windows_.get(), entry.c_str()).release());
    }
    return RioDirHandle();
  }

  RioDirHandle root_;
  RioDirHandle windows_;
  RioDirHandle system32_;
  RioDirHandle drivers_;
  RioDirHandle driver_cache_;
  RioDirHandle inf_dir_;
  RioDirHandle color_;
};

}  // namespace

WinSources::~WinSources() = default;

std::unique_ptr<WinSources> CreateWinSources(rio_dir* root, const char16_t* windows_path) {
  return std::make_unique<WinSourcesImpl>(root, windows_path);
}

std::unique_ptr<rio_dir> ResolveWindowsPath(rio_dir* root, rio_dir* windows,
                                            const char16_t* entry) {
  std::vector<WString> components;
  if (!SplitString(entry, u"\\/", components)) return nullptr;
  rio_dir* start = nullptr;
  if (components[0].empty()) {
    // "\x" starts at the volume's root; "\" and "\\x" name nothing.
    if (components.size() < 2 || components[1].empty()) return nullptr;
    start = root;
  } else if (string_casecmp(components[0].c_str(), kSystemDrive, -1) == 0) {
    start = root;
  } else if (string_casecmp(components[0].c_str(), kSystemRoot, -1) == 0) {
    start = windows;
  } else {
    return nullptr;  // a drive letter, a relative path or another variable
  }
  for (size_t i = 1; i < components.size(); ++i) {
    if (!IsPlainName(components[i].c_str())) return nullptr;
  }
  std::unique_ptr<rio_dir> current(OpenSelf(start));
  for (size_t i = 1; i < components.size() && current != nullptr; ++i) {
    current.reset(current->OpenDir(components[i].c_str()));
  }
  return current;
}
