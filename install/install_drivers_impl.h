#pragma once
// The work of the export InstallDrivers: the platform check, the engine with its class filter, the
// device list, the locations (the assistant's storage, the explicit drivers' folders, the host's
// storages), and the engine's passes with the host asked for folders between them.
#include <list>

#include "framework/string.h"
#include "hwdetect/hw_id_rank.h"
#include "hwdetect/target_platform.h"

class rio_dir;

namespace Drovan {
struct InstallDriversParams;
}

// Returns on success; every failure is a thrown Common::Error. `params` may be null.
void InstallDriversImpl(rio_dir* root, const Processor::String& windowsDir,
                        const Drovan::InstallDriversParams* params);

// Refuses a 64-bit Windows on a processor without long mode: traces the reason at error level and
// throws 0x1d0008. Both install cores check the detected platform through here.
void CheckPlatform(Platform platform);

// Whether a device needs no driver of its own and is dropped after a pass, by its first ID.
bool IsSystemDevice(const Drovan::HwIdRank& device);

// One level-2 trace line per device: its first hardware ID.
void TraceDevices(const std::list<Drovan::HwIdRank>& devices);
