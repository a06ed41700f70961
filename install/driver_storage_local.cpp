/*
 * Wraps a local folder as a driver storage and hands storages to the engine as search locations.
 * AddStorageLocation gets the directory through ConnectedDirectory, which lets the host's callback
 * connect a storage that has none, then traces the outcome and passes the directory on with
 * recursion enabled.
 */
#include "install/driver_storage_local.h"

#include <memory>

#include "error_codes.h"
#include "fileobj/dir.h"
#include "framework/message_catalog.h"
#include "framework/trace.h"
#include "inf/inf_processor.h"
#include "install/callbacks_impl.h"
#include "install/install_drivers_callback.h"
#include "install/location_options.h"
#include "install/read_dir.h"
#include "message_ids.h"

namespace {

class DriverStorageLocalImpl final : public Drovan::DriverStorage {
 public:
  explicit DriverStorageLocalImpl(std::unique_ptr<ri_dir> folder) : folder_(std::move(folder)) {}

  const Processor::String& GetPath() override {
    // Read from the folder on first use and kept, so the returned reference lasts as long as the
    // storage; with a null folder the path stays empty.
    if (path_.isEmpty() && folder_ != nullptr) path_ = Processor::String(folder_->GetPath());
    return path_;
  }
  const Processor::String& GetReservedText1() override { return empty_; }
  const Processor::String& GetReservedText2() override { return empty_; }
  ri_dir* GetDirectory() override { return folder_.get(); }

 private:
  std::unique_ptr<ri_dir> folder_;
  Processor::String empty_;
  Processor::String path_;
};

}  // namespace

Processor::AutoRef<Drovan::DriverStorage> CreateLocalDriverStorage(ri_dir* folder) {
  if (folder == nullptr) return Processor::AutoRef<Drovan::DriverStorage>();
  return Processor::AutoRef<Drovan::DriverStorage>(
      new DriverStorageLocalImpl(OpenReadDir(folder, u".")), Processor::kAttachRef);
}

ri_dir* ConnectedDirectory(Drovan::DriverStorage& storage, Drovan::InstallDriversCallback* callback,
                           OnCancel on_cancel) {
  ri_dir* dir = storage.GetDirectory();
  if (dir != nullptr || callback == nullptr) return dir;
  // The call's own result is dropped: whether the storage is connected is decided by asking it for
  // its directory again below.
  static_cast<void>(callback->ConnectStorage(&storage));
  // Checked before that second look, so a cancellation wins even if the connection succeeded. A
  // storage that already had a directory returned earlier and does not get here.
  if (on_cancel == OnCancel::kThrow && callback->IsCancelled()) {
    throw CancelledError(ErrStorageUnavailable);
  }
  return storage.GetDirectory();
}

void AddStorageLocation(Drovan::InfProcessor& engine,
                        Processor::AutoRef<Drovan::DriverStorage> storage,
                        Drovan::InstallDriversCallback* callback) {
  if (storage == nullptr) return;
  ri_dir* const dir = ConnectedDirectory(*storage, callback, OnCancel::kThrow);
  const uint32_t message =
      dir != nullptr ? MessageId::kStorageUsed : MessageId::kConnectStorageFailed;
  LogMessage1(Common::EventLevelInfo, kTraceModule, 0, 0, Processor::String(CatalogText(message)),
              storage->GetPath());
  static_cast<void>(engine.AddLocation(dir, EnableRecursionInstance()));
}
