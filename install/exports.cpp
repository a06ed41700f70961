#include "install/exports.h"

#include "install/install_drivers_impl.h"
#include "install/schedule_install.h"
#include "install/trace_redirection.h"

namespace {

// The host's text up to its first NUL.
Processor::String ToString(const std::basic_string<unsigned short>& text) {
  size_t length = 0;
  while (length < text.size() && text[length] != 0) ++length;
  return Processor::String(reinterpret_cast<const char16_t*>(text.data()),
                           static_cast<int32_t>(length));
}

// Runs a core: its thrown Common::Error (of any derived type) is the result; other exceptions pass.
template <typename Core>
Common::Error RunCore(Core core) {
  try {
    core();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

}  // namespace

Common::Error InstallDrivers(rio_dir* root, const std::basic_string<unsigned short>& windowsDir,
                             const Drovan::InstallDriversParams* params) {
  return RunCore([&] { InstallDriversImpl(root, ToString(windowsDir), params); });
}

Common::Error ScheduleForWindowsInstall(Drovan::PciDeviceClass cls, rio_dir* root,
                                        const std::basic_string<unsigned short>& windowsDir,
                                        const Drovan::DriverStorageList& storages,
                                        Drovan::InstallDriversCallback* callback,
                                        const std::list<Drovan::HwIdRank>* devices) {
  return RunCore([&] {
    ScheduleForWindowsInstallImpl(cls, root, ToString(windowsDir), storages, callback, devices);
  });
}

void SetTraceRedirection(TraceTextCallback text, TraceEventCallback event,
                         TraceErrorCallback error) {
  TraceRedirectionRecord& record = GetTraceRedirection();
  record.text = text;
  record.event = event;
  record.error = error;
}
