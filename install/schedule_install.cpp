#include "install/schedule_install.h"

#include "fileobj/file_error.h"

namespace {

constexpr uint64_t kTagNotYet = 0x84e1c6b0d75a2f9dULL;

}  // namespace

// FIXME: staging is not built yet; every call fails with "The operation is not supported.".
void ScheduleForWindowsInstallImpl(Drovan::PciDeviceClass, rio_dir*, const Processor::String&,
                                   const Drovan::DriverStorageList&,
                                   Drovan::InstallDriversCallback*,
                                   const std::list<Drovan::HwIdRank>*) {
  throw MakeFileError(kTagNotYet, FileErrNotSupported, FileMsgNotSupported);
}
