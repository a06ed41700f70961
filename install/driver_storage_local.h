#pragma once
// The library's own driver storage over a local folder, and the registration of any storage as a
// search location of the engine, with one connection attempt through the host's callback.
#include "framework/auto_ref.h"
#include "install/driver_storage.h"

class ri_dir;

namespace Drovan {
class InfProcessor;
class InstallDriversCallback;
}  // namespace Drovan

// A storage over its own handle on `folder` (which stays the caller's); empty for a null folder.
// It needs no connection step.
Processor::AutoRef<Drovan::DriverStorage> CreateLocalDriverStorage(ri_dir* folder);

// What a connection through the host does when the host reports cancellation right after it.
enum class OnCancel { kGoOn, kThrow };

// The storage's directory. A storage without one is connected once through `callback` (when given)
// and asked again; with OnCancel::kThrow, a cancellation that the host reports after the request
// throws 0x1d0193 instead. Null when the storage is still without directory.
ri_dir* ConnectedDirectory(Drovan::DriverStorage& storage, Drovan::InstallDriversCallback* callback,
                           OnCancel on_cancel);

// Adds the storage's directory to the engine as a recursive location. A storage without directory
// is connected once through `callback` (when given); one that is still without directory is traced
// and skipped. Throws 0x1d0193 when the host reports cancellation after the connection request.
void AddStorageLocation(Drovan::InfProcessor& engine,
                        Processor::AutoRef<Drovan::DriverStorage> storage,
                        Drovan::InstallDriversCallback* callback);
