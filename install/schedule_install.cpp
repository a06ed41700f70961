/*
 * Stages driver packages in an offline Windows with two passes of the engine over one device list.
 * The first pass uses an installer that only acknowledges drivers, which shows what Windows
 * already has; devices served there leave the list. The storages are added as locations only after
 * that, and the second pass uses an installer that copies each package it is given into a new
 * folder under Temp and adds that folder to an existing DevicePath value. One listener records the
 * installed devices, and the engine must be destroyed before the listener and the filter it points
 * to.
 */
#include "install/schedule_install.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "error_codes.h"
#include "fileobj/copy_directory_tree.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/trace.h"
#include "framework/variant.h"
#include "hwdetect/pci_devices.h"
#include "hwdetect/target_platform.h"
#include "inf/device_database.h"
#include "inf/engine_error.h"
#include "inf/inf_processor.h"
#include "inf/syntax/inf.h"
#include "inf/win_sources.h"
#include "install/callbacks_impl.h"
#include "install/driver_storage_local.h"
#include "install/install_drivers_callback.h"
#include "install/install_drivers_impl.h"
#include "install/location_options.h"
#include "install/private_driver.h"
#include "message_ids.h"
#include "registry/registry_key.h"
#include "registry/windows_registry.h"

namespace {

// Several failures below share the code ErrNoSuitableDriver, and the tag tells them apart.
// kTagNoDriver and kTagCopy each cover more than one step of Stage.
constexpr uint64_t kTagEmptyStorageList = 0x6a1e0c93d27b4f58ULL;
constexpr uint64_t kTagNoEngine = 0x2f8b61d40ec97a35ULL;
constexpr uint64_t kTagNoStorage = 0xd47a09e3615cb82eULL;
constexpr uint64_t kTagSecondPass = 0x58e3b7a2c91d064fULL;
constexpr uint64_t kTagBadCandidate = 0x0c6d92f4b3e1a857ULL;
constexpr uint64_t kTagNoDriver = 0xb1f5473e08d26ac9ULL;
constexpr uint64_t kTagCopy = 0x7e20c4a95bd3168fULL;
constexpr uint64_t kTagNoSoftware = 0x4ad8e61f239c07b5ULL;
constexpr uint64_t kTagNoVersionKey = 0xe9306b5d74a2cf18ULL;
constexpr uint64_t kTagDevicePathType = 0x15c7f2e08b946d3aULL;
constexpr uint64_t kTagDevicePathWrite = 0xa6b4190dc53e72f8ULL;

// Existing files are replaced and subfolders copied; no attributes or times, no questions.
constexpr uint32_t kStagingCopyFlags = TreeCopyOverwrite | TreeCopyRecursive;

constexpr char16_t kTempFolder[] = u"Temp";
constexpr char16_t kVersionKey[] = u"Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kDevicePath[] = u"DevicePath";
// Setup class of network adapters. The spelling's mixed case does not matter, since CustomFilter
// compares with case folding.
constexpr char16_t kNetworkClass[] = u"{4D36E972-E325-11CE-BFC1-08002bE10318}";
constexpr char16_t kSystemClass[] = u"{4d36e97d-e325-11ce-bfc1-08002be10318}";

// The PCI base class of network controllers; only a call for this class gets a class filter.
constexpr unsigned char kNetworkBaseClass = 2;

// Refuses letters beyond ASCII as well as separators, blanks, ';' and '%'. Folder names rely on
// this, because they end up in a path list that ';' divides.
bool IsAsciiAlphanumeric(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The devices of the call: the caller's (when given and not empty) or the local PCI devices,
// those of the class kept.
std::list<Drovan::HwIdRank> DevicesOfClass(Drovan::PciDeviceClass cls,
                                           const std::list<Drovan::HwIdRank>* given) {
  // The class test also runs over a list from the caller, so devices of other classes drop out
  // there too. An empty list from the caller counts like a null one. The result may be empty.
  std::list<Drovan::HwIdRank> devices;
  if (given != nullptr && !given->empty()) {
    devices = *given;
  } else {
    GetPciHardwareIds(devices);
  }
  const Drovan::PciDevClassFilter of_class(static_cast<unsigned char>(cls), -1, -1);
  devices.remove_if([&](const Drovan::HwIdRank& device) { return !of_class(device); });
  return devices;
}

// Appends the devices that the device database maps from the listed ones; true when it added any.
bool AddMappedDevices(std::list<Drovan::HwIdRank>& devices) {
  // A missing database is no error: the list stays as it is and the answer is false. The caller
  // uses the answer to decide whether system-class INF files are admitted as well.
  std::unique_ptr<Drovan::DeviceDatabase> database = Drovan::OpenDeviceDatabase();
  if (database == nullptr) return false;
  std::list<Drovan::HwIdRank> added;
  database->MapHardwareIds(devices, added);
  // Must be read before the splice, which moves the nodes out of `added` and leaves it empty.
  const bool any = !added.empty();
  devices.splice(devices.end(), added);
  return any;
}

// The platform of the offline Windows, refused when this processor cannot run it.
Platform CheckedPlatform(rio_dir* root, const std::u16string& windows_dir) {
  const Platform platform = DetectPlatform(root, windows_dir.c_str());
  CheckPlatform(platform);
  return platform;
}

// The directories of the storages that can be reached, in list order; each storage that reports
// none is given one chance to connect through the host.
std::vector<ri_dir*> ReachableStorages(const Drovan::DriverStorageList& storages,
                                       Drovan::InstallDriversCallback* callback) {
  // The pointers are borrowed from the storages, so the caller's list has to stay alive as long as
  // the engine searches them. An unreachable storage costs only a warning; the caller decides what
  // an empty result means.
  std::vector<ri_dir*> directories;
  for (const Processor::AutoRef<Drovan::DriverStorage>& storage : storages) {
    ri_dir* const directory = ConnectedDirectory(*storage, callback, OnCancel::kGoOn);
    if (directory == nullptr) {
      LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0,
                  Processor::String(CatalogText(MessageId::kConnectStorageFailed)),
                  storage->GetPath());
      continue;
    }
    directories.push_back(directory);
  }
  return directories;
}

}  // namespace

void ScheduleForWindowsInstallImpl(Drovan::PciDeviceClass cls, rio_dir* root,
                                   const Processor::String& windowsDir,
                                   const Drovan::DriverStorageList& storages,
                                   Drovan::InstallDriversCallback* callback,
                                   const std::list<Drovan::HwIdRank>* devices) {
  // Without a root nothing below could be opened; it is refused like an empty storage list.
  if (storages.empty() || root == nullptr) {
    // A null root raises the same error, but without this trace line, which would be untrue for
    // it.
    if (storages.empty()) Trace(Common::EventLevelDebug, u"Empty storage list isn't allowed.");
    throw MakeCatalogError(kTagEmptyStorageList, ErrInvalidArgument, MessageId::kInvalidArguments,
                           {u"Windows install scheduler"}, Common::Error());
  }
  LogMessage2(Common::EventLevelInfo, kTraceModule, 0, 0,
              Processor::String(CatalogText(MessageId::kScheduleDeviceClass)),
              static_cast<int32_t>(cls), windowsDir);

  std::list<Drovan::HwIdRank> list = DevicesOfClass(cls, devices);
  // Nothing to serve is a success, and the offline Windows has not been touched yet.
  if (list.empty()) {
    LogMessage0(Common::EventLevelInfo, kTraceModule, 0, 0,
                Processor::String(CatalogText(MessageId::kNoAppropriateDevice)));
    return;
  }
  // Runs after the class filter, so mapped devices stay in the list whatever their class; before
  // it, those outside `cls` would be dropped again.
  const bool mapped = AddMappedDevices(list);

  // Copied by length because the string's buffer need not end in a NUL; the copy supplies one for
  // the c_str() calls below.
  const std::u16string windows(windowsDir.getBuffer(), static_cast<size_t>(windowsDir.length()));
  const Platform platform = CheckedPlatform(root, windows);
  // The filter and the listener are declared before the engine, so the engine goes first.
  std::unique_ptr<CustomFilter> filter;
  std::unique_ptr<CallbacksImpl> listener;
  std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(platform);
  if (engine == nullptr) {
    Trace(Common::EventLevelDebug, u"Failed to create inf processor.");
    throw MakeCatalogError(kTagNoEngine, ErrInfOpen, MessageId::kCannotCreateInfParser, {},
                           Common::Error());
  }
  // A network call admits the network class, plus the system class when devices were mapped. For
  // any other class no filter is added here.
  if (static_cast<int>(cls) == kNetworkBaseClass) {
    std::vector<std::u16string> classes{kNetworkClass};
    if (mapped) classes.push_back(kSystemClass);
    filter = std::make_unique<CustomFilter>(std::move(classes));
    engine->AddFilter(filter.get());
  }

  // Storages are connected before the first pass although they are searched only in the second. A
  // call without a reachable storage therefore fails even if Windows already holds all the
  // drivers.
  const std::vector<ri_dir*> directories = ReachableStorages(storages, callback);
  if (directories.empty()) {
    const Common::Error error = MakeCatalogError(kTagNoStorage, ErrNoSuitableDriver,
                                                 MessageId::kNoDriverSources, {}, Common::Error());
    TraceError(Common::EventLevelError, error);
    throw error;
  }

  listener = std::make_unique<CallbacksImpl>(callback);
  engine->AddProgressListener(listener.get());

  const Processor::AutoRef<ScheduleInstall> present = NewScheduleInstall();
  const Common::Error first =
      engine->InstallDrivers(list, root, windows.c_str(), true, present.Get());
  // Only a pass that ended without error may shorten the list. With three devices of which two
  // were reported installed, one goes on to the second pass; had the pass returned an error, all
  // three would.
  if (first.Code() == 0) {
    for (const Drovan::HwIdRank& installed : listener->GetInstalled()) list.remove(installed);
    if (list.empty()) {
      engine->RemoveProgressListener(listener.get());
      LogMessage0(Common::EventLevelInfo, kTraceModule, 0, 0,
                  Processor::String(CatalogText(MessageId::kNetworkDriversPresent)));
      return;
    }
  }

  // Added any earlier, a driver found in a storage would be acknowledged by the first pass as
  // present, its device would leave the list, and nothing would be copied for it.
  for (ri_dir* directory : directories) engine->AddLocation(directory, EnableRecursionInstance());
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0,
              Processor::String(
                  u"There are no drivers found in windows\\inf({0}), check in driver storages."),
              first);

  const Processor::AutoRef<ScheduleInstall> stage = NewScheduleInstall2(callback);
  const Common::Error second =
      engine->InstallDrivers(list, root, windows.c_str(), false, stage.Get());
  engine->RemoveProgressListener(listener.get());
  if (second.Code() != 0) {
    // Staging failures are the trace's matter: the call itself succeeds.
    TraceError(Common::EventLevelWarning,
               MakeCatalogError(kTagSecondPass, ErrNoSuitableDriver,
                                MessageId::kNoNetworkDriversInstalled, {}, Common::Error()));
  }
  Trace(Common::EventLevelDebug, u"Copying successfully completed.");
}

// The installer of the first pass: it copies nothing, so it needs no callback for missing files.
Processor::AutoRef<ScheduleInstall> NewScheduleInstall() {
  return Processor::AutoRef<ScheduleInstall>(new ScheduleInstall(nullptr, true),
                                             Processor::kAttachRef);
}

// The installer of the second pass. `callback` may be null; otherwise it is the host's object and
// must outlive the installer.
Processor::AutoRef<ScheduleInstall> NewScheduleInstall2(Drovan::InstallDriversCallback* callback) {
  return Processor::AutoRef<ScheduleInstall>(new ScheduleInstall(callback, false),
                                             Processor::kAttachRef);
}

ScheduleInstall::ScheduleInstall(Drovan::InstallDriversCallback* callback, bool present_only)
    : callback_(callback), present_only_(present_only) {}

ScheduleInstall::~ScheduleInstall() = default;

// The folder and the section are kept by pointer, so they must stay valid until Install has
// returned. Each call replaces the previous candidate.
void ScheduleInstall::SetCandidate(ri_dir* inf_directory, const Drovan::HwIdRank& device,
                                   const Section* install_section, const std::u16string& inf_name) {
  inf_folder_ = inf_directory;
  device_ = device;
  section_ = install_section;
  inf_name_ = Processor::String(inf_name.c_str());
}

// These texts serve three uses: the package object, the name of the staged folder, and the host's
// request for a missing file. Each is cut at its first NUL, as it is passed on through c_str().
void ScheduleInstall::SetDescription(const std::u16string& manufacturer,
                                     const std::u16string& model) {
  manufacturer_ = Processor::String(manufacturer.c_str());
  model_ = Processor::String(model.c_str());
}

// The present-only answer comes before the candidate check and so tolerates a missing section,
// which the trace replaces with an empty name. Staging needs a folder, a section and at least one
// device ID, and refuses with a returned error, not a thrown one.
Common::Error ScheduleInstall::Install(WinSources* sources, WindowsRegistry* registry) {
  if (present_only_) {
    LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0,
                Processor::String(u"Driver for '{0}' in '{1}' present."),
                section_ != nullptr ? section_->GetName() : u"", inf_name_);
    return Common::Error();
  }
  if (inf_folder_ == nullptr || section_ == nullptr || device_.ids.empty()) {
    return MakeCatalogError(kTagBadCandidate, ErrInvalidArgument, MessageId::kInvalidArguments,
                            {u"ScheduleInstall"}, Common::Error());
  }
  return Stage(sources, registry);
}

Common::Error ScheduleInstall::Stage(WinSources* sources, WindowsRegistry* registry) {
  const Processor::String section_name(section_->GetName());
  // Failures up to and including the copy share this code and warning level and name the section
  // and the INF. The registry step builds its own errors, which are traced at the end.
  const auto failure = [&](uint64_t tag, uint32_t message) {
    return Traced(Common::EventLevelWarning,
                  MakeCatalogError(tag, ErrNoSuitableDriver, message, {section_name, inf_name_},
                                   Common::Error()));
  };

  // An empty result is turned into an error here, but content errors of the file list are thrown
  // and pass through this method.
  Processor::AutoRef<Drovan::Driver> driver =
      Drovan::CreateDriver(manufacturer_, model_, section_, inf_folder_, inf_name_);
  if (!driver) return failure(kTagNoDriver, MessageId::kScheduleDriverFailed);
  // Passing `this` makes the installer the package's callback, so requests for missing files
  // arrive in RequestFile below. Both references have to live until the copy is done, because the
  // directory copied from belongs to the package.
  Processor::AutoRef<Drovan::Sources> files = driver->GetSources(this);
  if (!files) return failure(kTagNoDriver, MessageId::kScheduleDriverFailed);

  rio_dir* windows = sources != nullptr ? sources->GetWindowsDir() : nullptr;
  if (windows == nullptr) return failure(kTagCopy, MessageId::kCopyScheduledDriversFailed);
  // The folder may exist already; whether it can be used shows when it is opened.
  windows->MakeDir(kTempFolder, nullptr);
  std::unique_ptr<rio_dir> temp(windows->OpenDir(kTempFolder));
  if (temp == nullptr) return failure(kTagCopy, MessageId::kCopyScheduledDriversFailed);

  // Chosen before the copy, which creates the folder; afterwards the name would count as taken.
  const Processor::String name = MakeScheduledName(*this, temp.get());
  // A failed copy returns before the registry is changed, so DevicePath is not extended by a
  // folder whose copy failed.
  if (!CopyDirectoryTree(temp.get(), name, files->GetDirectory(0), kStagingCopyFlags, nullptr,
                         nullptr, nullptr)) {
    return failure(kTagCopy, MessageId::kCopyScheduledDriversFailed);
  }
  const Common::Error appended = AppendToDevicePath(registry, name);
  if (appended.Code() != 0) TraceError(Common::EventLevelWarning, appended);
  return appended;
}

// Undoes nothing: the copied folder and the registry entry stay for the offline Windows to use.
void ScheduleInstall::Cleanup(WinSources*, WindowsRegistry*) {}

// Ignores the manufacturer and model passed in and sends the host those of the current candidate
// from SetDescription. Without a callback the answer is empty, meaning no folder.
std::unique_ptr<ri_dir> ScheduleInstall::RequestFile(const Processor::String&, Drovan::Driver*,
                                                     const Processor::String&,
                                                     const Processor::String& file_name) {
  if (callback_ == nullptr) return nullptr;
  return callback_->RequestFile(manufacturer_, model_, file_name);
}

std::unique_ptr<ri_dir> ScheduleInstall::RequestDirectory() { return nullptr; }

CustomFilter::CustomFilter(std::vector<std::u16string> class_guids)
    : class_guids_(std::move(class_guids)) {}

// `inf` must not be null. An INF without a class gets a different code from one whose class is not
// listed, and an empty list rejects every class. Folding lets an INF with {4D36E97D-...} match the
// lower-case entry.
uint32_t CustomFilter::Check(const Inf* inf) const {
  const char16_t* guid = inf->GetClassGuid();
  if (guid == nullptr || guid[0] == 0) return ErrInfContent;
  const Processor::String text(guid);
  for (const std::u16string& listed : class_guids_) {
    if (text.caseCompare(Processor::String(listed.c_str()), U_FOLD_CASE_DEFAULT) == 0) return 0;
  }
  return ErrInfRejected;
}

// Joins the ASCII letters and digits of the manufacturer and of the device's last ID. "Acme, Inc."
// with "PCI\VEN_8086&DEV_100E" gives "AcmeIncPCIVEN8086DEV100E"; if that exists in `temp`, the
// next candidate is the same text with "~2" appended.
Processor::String MakeScheduledName(const ScheduleInstall& install, i_dir* temp) {
  Processor::String base;
  const Processor::String& manufacturer = install.GetManufacturer();
  for (int32_t i = 0; i < manufacturer.length(); ++i) {
    if (IsAsciiAlphanumeric(manufacturer.charAt(i))) base.append(manufacturer.charAt(i));
  }
  if (!install.GetDevice().ids.empty()) {
    for (const char byte : install.GetDevice().ids.back()) {
      // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended; the
      // test below then drops it.
      const char16_t unit = static_cast<unsigned char>(byte);
      if (IsAsciiAlphanumeric(unit)) base.append(unit);
    }
  }
  // Number 1 stands for the bare base, so suffixes start at 2. An empty base has no bare form: the
  // first round is skipped and the candidates are the plain numbers "2", "3" and so on. The loop
  // ends at the first name for which Stat finds no entry.
  for (uint32_t number = 1;; ++number) {
    Processor::String candidate;
    if (number == 1) {
      if (base.isEmpty()) continue;
      candidate = base;
    } else if (base.isEmpty()) {
      const Processor::Variant args[] = {Processor::Variant(number)};
      candidate = Processor::FormatMessageArgs(Processor::String(u"{0}"), args, 1);
    } else {
      const Processor::Variant args[] = {Processor::Variant(base), Processor::Variant(number)};
      candidate = Processor::FormatMessageArgs(Processor::String(u"{0}~{1}"), args, 2);
    }
    std::unique_ptr<i_dir::iterator> entry(temp->Stat(candidate.c_str()));
    if (entry == nullptr) return candidate;
  }
}

// Extends the machine-wide list of folders that Windows searches for drivers. Errors are returned
// untraced; Stage traces them. The Software key is borrowed from `registry`, while the subkey
// opened below it is released here.
Common::Error AppendToDevicePath(WindowsRegistry* registry, const Processor::String& folder) {
  RegistryKey* software = registry != nullptr ? registry->Software() : nullptr;
  if (software == nullptr) {
    return MakeCatalogError(kTagNoSoftware, ErrNoSuitableDriver, MessageId::kOpenRegistryKeyFailed,
                            {u"Software"}, Common::Error());
  }
  std::unique_ptr<RegistryKey> version(software->OpenSubKey(kVersionKey));
  if (version == nullptr) {
    return MakeCatalogError(kTagNoVersionKey, ErrNoSuitableDriver,
                            MessageId::kOpenRegistryKeyFailed, {kVersionKey}, Common::Error());
  }
  // The first query passes no buffer and obtains only the type and the size in bytes, so the type
  // is checked before anything is read.
  RegistryValueType type = RegistryValueBinary;
  uint32_t size = 0;
  if (!version->QueryValue(kDevicePath, &type, nullptr, &size) || size <= 1) return Common::Error();
  if (type != RegistryValueString && type != RegistryValueExpandString) {
    return MakeCatalogError(kTagDevicePathType, ErrNoSuitableDriver,
                            MessageId::kInvalidRegistryValueFormat, {kDevicePath, kVersionKey},
                            Common::Error());
  }
  // Room for an odd byte count and a spare zero unit: 8 bytes give 5 units, 7 bytes give 4, which
  // still hold all 7.
  std::vector<char16_t> units(size / 2 + 1, 0);
  // A separate variable, since the query overwrites it; the untouched `size` then shows whether
  // the value has outgrown the buffer.
  uint32_t read_size = size;
  if (!version->QueryValue(kDevicePath, &type, units.data(), &read_size) || read_size > size) {
    return Common::Error();
  }
  // The stored text ends at its first NUL or at the stored size, whichever comes first.
  const auto end = std::find(units.begin(), units.begin() + read_size / 2, u'\0');
  Processor::String text(units.data(), static_cast<int32_t>(end - units.begin()));
  // No separator goes before a first entry. "%SystemRoot%\inf" becomes
  // "%SystemRoot%\inf;%SystemRoot%\Temp\" plus the folder, while an empty text becomes just the
  // new path.
  if (!text.isEmpty()) text.append(u';');
  // The variable is stored unexpanded, because the offline Windows resolves it to its own
  // directory once it runs, and its drive letter may differ from the one seen here.
  text.append(Processor::String(u"%SystemRoot%\\Temp\\")).append(folder);
  // A write that fails leaves Windows without the staged folder: it is not a success.
  if (!version->SetString(kDevicePath, text.c_str(), true)) {
    return MakeCatalogError(kTagDevicePathWrite, ErrNoSuitableDriver,
                            MessageId::kSetRegistryValueFailed, {kDevicePath, kVersionKey},
                            Common::Error());
  }
  return Common::Error();
}
