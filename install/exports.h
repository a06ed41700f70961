#pragma once
// The library's entry points for a host: InstallDrivers installs the boot drivers (and the
// assistant service) into an offline Windows at once, ScheduleForWindowsInstall stages drivers for
// Windows to install at its next start, and SetTraceRedirection hands the library's trace output
// to the host.
//
// The exported symbols carry the parameter types as declared here (texts as unsigned short), so a
// host built from these declarations links against them. The install calls run on the caller's
// thread and return every failure as the error value; the empty error means success. An exception
// of another kind than Common::Error (an allocation failure) is not caught.
#include <cstdint>
#include <list>
#include <string>

#include "framework/error.h"
#include "framework/export.h"
#include "framework/trace.h"
#include "hwdetect/hw_id_rank.h"
#include "install/driver_storage.h"
#include "install/install_drivers_callback.h"
#include "install/install_drivers_params.h"

class rio_dir;

// The trace callbacks of SetTraceRedirection. Module numbers are 29 for the library's lines; the
// code is 0 for most. Texts are NUL-terminated UTF-16.
using TraceTextCallback = void (*)(Common::EventLevel level, uint32_t module, uint32_t code,
                                   const unsigned short* text);
using TraceEventCallback = void (*)(Common::EventLevel level, uint32_t module, uint32_t code,
                                    const unsigned short* text, const EventField* fields,
                                    int count);
using TraceErrorCallback = void (*)(Common::EventLevel level, const Common::Error& error);

// Installs drivers into the offline Windows whose directory `windowsDir` (a path on `root`, the
// mounted volume's root directory, read up to its first NUL) names. `params` may be null: the
// devices are then detected, and there is no callback, no explicit driver and no host storage.
HALVANE_EXPORT Common::Error InstallDrivers(rio_dir* root,
                                            const std::basic_string<unsigned short>& windowsDir,
                                            const Drovan::InstallDriversParams* params);

// Stages the drivers of class `cls` found in `storages` for the offline Windows to install itself.
// `callback` and `devices` may be null (null devices: the local PCI devices of the class).
HALVANE_EXPORT Common::Error ScheduleForWindowsInstall(
    Drovan::PciDeviceClass cls, rio_dir* root, const std::basic_string<unsigned short>& windowsDir,
    const Drovan::DriverStorageList& storages, Drovan::InstallDriversCallback* callback,
    const std::list<Drovan::HwIdRank>* devices);

// Sends every following trace line to the host's functions (each may be null, which drops that
// channel). The first call lowers the trace level to 1 (debug); a later call only replaces the
// functions. Set it before starting install calls, not while another thread is inside the library.
HALVANE_EXPORT void SetTraceRedirection(TraceTextCallback text, TraceEventCallback event,
                                        TraceErrorCallback error);
