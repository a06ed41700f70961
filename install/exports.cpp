#include "install/exports.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#include "error_codes.h"
#include "framework/error_record.h"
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

constexpr uint64_t kTagUnexpected = 0x7c31e8a05f92d4b6ULL;

// The error that stands for an exception other than Common::Error: the out-of-memory record for a
// failed allocation (or a size no allocation can have), otherwise 0x1d0002 with the exception's
// text (and a system error's errno as its cause). Traced, since the call ends with it.
Common::Error FromException(std::exception_ptr thrown) {
  Common::Error error;
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    error = Common::Error(Common::OutOfMemoryRecord());
  } catch (const std::length_error&) {
    error = Common::Error(Common::OutOfMemoryRecord());
  } catch (const std::system_error& failure) {
    error = Common::Error(kTagUnexpected, ErrInvalidArgument, failure.what());
    error.SetErrnoCause(failure.code().value());
  } catch (const std::exception& failure) {
    error = Common::Error(kTagUnexpected, ErrInvalidArgument, failure.what());
  } catch (...) {
    error = Common::Error(kTagUnexpected, ErrInvalidArgument, "Unexpected failure.");
  }
  try {
    TraceError(Common::EventLevelSevere, error);
  } catch (...) {
    // Memory too short even for the trace: the error is still returned.
  }
  return error;
}

// Runs a core: its thrown Common::Error (of any derived type) is the result, and no other
// exception leaves the export either (see FromException).
template <typename Core>
Common::Error RunCore(Core core) noexcept {
  try {
    core();
  } catch (const Common::Error& error) {
    return error;
  } catch (...) {
    return FromException(std::current_exception());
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
  try {
    TraceRedirectionRecord& record = GetTraceRedirection();
    record.text = text;
    record.event = event;
    record.error = error;
  } catch (...) {
    // The forwarders could not be registered (no memory): the traces keep going where they went
    // before, and the next call tries again, as the record is made only once that succeeds.
  }
}
