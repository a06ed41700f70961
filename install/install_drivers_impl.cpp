#include "install/install_drivers_impl.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "error_codes.h"
#include "fileobj/dir.h"
#include "framework/message_catalog.h"
#include "framework/trace.h"
#include "hwdetect/machine_facts.h"
#include "hwdetect/target_platform.h"
#include "inf/engine_error.h"
#include "inf/inf_processor.h"
#include "install/assistant.h"
#include "install/callbacks_impl.h"
#include "install/device_list.h"
#include "install/driver_storage_local.h"
#include "install/ide_scsi_hal_inf_filter.h"
#include "install/install_drivers_callback.h"
#include "install/install_drivers_params.h"
#include "install/location_options.h"
#include "message_ids.h"

namespace {

using Drovan::HwIdRank;

constexpr uint64_t kTagArguments = 0x92d7e4b1a05c3f6bULL;
constexpr uint64_t kTagPlatformMismatch = 0x6c0a5f83d2e7194cULL;
constexpr uint64_t kTagNoEngine = 0xe3b8146fa9d20c7dULL;
constexpr uint64_t kTagNoDriver = 0x17f9c2a6e4b3d58eULL;

// The host's folders of one request cycle. The engine searches them in the next pass; after it
// they are taken out of the engine again and deleted, newest first. Whatever is left when the call
// ends is deleted then.
class RequestedFolders {
 public:
  explicit RequestedFolders(Drovan::InfProcessor& engine) : engine_(engine) {}
  ~RequestedFolders() = default;

  bool empty() const { return folders_.empty(); }

  void Add(std::unique_ptr<ri_dir> folder) {
    folders_.push_back(std::move(folder));
    static_cast<void>(engine_.AddLocation(folders_.back().get(), nullptr));
  }

  void RetireAll() {
    while (!folders_.empty()) {
      static_cast<void>(engine_.RemoveLocation(folders_.back().get()));
      folders_.pop_back();
    }
  }

 private:
  Drovan::InfProcessor& engine_;
  std::list<std::unique_ptr<ri_dir>> folders_;
};

// A null root, or a host's device without any ID, is refused before anything is opened.
void CheckArguments(rio_dir* root, const Drovan::InstallDriversParams* params) {
  bool device_without_ids = false;
  if (params != nullptr) {
    for (const HwIdRank& device : params->devices) device_without_ids |= device.ids.empty();
  }
  if (root == nullptr || device_without_ids) {
    throw MakeCatalogError(kTagArguments, ErrInvalidArgument, MessageId::kInvalidArguments,
                           {u"InstallDrivers"}, {});
  }
}

// Erases every device equal to one that was served, then every system device.
void DropServedDevices(std::list<HwIdRank>& devices, const std::list<HwIdRank>& served) {
  for (const HwIdRank& device : served) devices.remove(device);
  devices.remove_if(IsSystemDevice);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

void CheckPlatform(Platform platform) {
  if ((platform != PlatformIa64 && platform != PlatformX64) || IsCpu64Bit()) return;
  LogMessage0(Common::EventLevelError, kTraceModule, 0, 0,
              Processor::String(CatalogText(MessageId::kX64ImageOn32Bit)));
  throw MakeCatalogError(kTagPlatformMismatch, ErrPlatformMismatch, MessageId::kOsNotRunnableHere,
                         {}, {});
}

bool IsSystemDevice(const HwIdRank& device) {
  if (device.ids.empty()) return false;
  const std::string& id = device.ids[0];
  if (id == "*PNP0C08" || id == "*PNP0A08" || id == "*PNP0A03") return false;
  for (const char* prefix : {"*ACPI", "*ATK", "*AWY", "ACPI\\Processor", "PNP0C14", "*PNP"}) {
    if (StartsWith(id, prefix)) return true;
  }
  return false;
}

void TraceDevices(const std::list<HwIdRank>& devices) {
  for (const HwIdRank& device : devices) {
    LogMessage0(Common::EventLevelInfo, kTraceModule, 0, 0,
                Processor::String(device.ids.empty() ? "" : device.ids[0].c_str()));
  }
}

// A device counts as served only when the pass that installed it was committed: a pass that ends
// with an error has discarded its SYSTEM copy, so the devices it reported installed stay in the
// list, and a call that ends after such a pass returns its error.
void InstallDriversImpl(rio_dir* root, const Processor::String& windowsDir,
                        const Drovan::InstallDriversParams* params) {
  CheckArguments(root, params);
  Processor::String windows_dir(windowsDir);
  const Platform platform = DetectPlatform(root, windows_dir.c_str());
  CheckPlatform(platform);
  const std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(platform);
  if (engine == nullptr) {
    throw MakeCatalogError(kTagNoEngine, ErrInfOpen, MessageId::kCannotCreateInfParser, {}, {});
  }
  const IdeScsiHalInfFilter filter;
  engine->AddFilter(&filter);

  std::list<HwIdRank> devices;
  if (params != nullptr && !params->devices.empty()) {
    devices = params->devices;
  } else {
    DetectDevices(devices);
  }
  AddPseudoDevices(devices);
  // Declared before the storage over it, so it is removed after the storage has gone.
  AssistantFolder assistant_folder;
  Drovan::DriverStorageList own_storages;
  PrepareAssistantStorage(devices, own_storages, assistant_folder);
  Drovan::InstallDriversCallback* const callback = params != nullptr ? params->callback : nullptr;
  for (const auto& storage : own_storages) AddStorageLocation(*engine, storage, callback);
  TraceDevices(devices);

  // Registered as listener also without a parameter block, so that installed devices are recorded
  // and a call that served every device does not end with 0x1d0194.
  CallbacksImpl adapter(callback);
  static_cast<void>(engine->AddProgressListener(&adapter));
  Processor::AutoRef<Drovan::Sources> driver_folders;
  if (params != nullptr) {
    engine->SetLocationCallback(&adapter);
    if (params->drivers != nullptr) {
      AddTxtsetupScsiDevices(devices, params->drivers.Get());
      driver_folders = params->drivers->GetSources(nullptr);
      const uint32_t count = driver_folders != nullptr ? driver_folders->GetCount() : 0;
      for (uint32_t i = 0; i < count; ++i) {
        static_cast<void>(
            engine->AddLocation(driver_folders->GetDirectory(i), EnableForcingInstance()));
      }
    }
    for (const auto& storage : params->storages) AddStorageLocation(*engine, storage, callback);
  }

  std::list<HwIdRank> served;
  Common::Error discarded;
  RequestedFolders folders(*engine);
  for (;;) {
    const size_t recorded = adapter.GetInstalled().size();
    const Common::Error result =
        engine->InstallDrivers(devices, root, windows_dir.c_str(), true, nullptr);
    if (result.Code() != 0 && (result.Code() != ErrNoSuitableDriver || callback == nullptr)) {
      throw result;
    }
    folders.RetireAll();
    const auto reported = std::next(adapter.GetInstalled().begin(), recorded);
    const bool reported_any = reported != adapter.GetInstalled().end();
    if (result.Code() == 0) served.insert(served.end(), reported, adapter.GetInstalled().end());
    discarded = result.Code() != 0 && reported_any ? result : Common::Error();
    DropServedDevices(devices, served);
    if (devices.empty()) break;
    if (callback == nullptr) {
      // The first device left, and the Windows it has no driver for.
      throw MakeCatalogError(kTagNoDriver, ErrNoDriverInInf, MessageId::kDeviceDriverNotFound,
                             {devices.front().ids[0].c_str(), windowsDir}, {});
    }
    for (const HwIdRank& device : devices) {
      LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Driver for '{0}' not found.",
                  device.ids[0].c_str());
      std::unique_ptr<ri_dir> folder = callback->RequestDriverFolder(device);
      if (callback->IsCancelled()) throw CancelledError(ErrCancelled);
      if (folder != nullptr) folders.Add(std::move(folder));
    }
    if (folders.empty()) break;
  }
  if (discarded.Code() != 0) throw discarded;
  LogMessage0(Common::EventLevelDebug, kTraceModule, 0, 0, u"Exit InstallDrivers.");
}
