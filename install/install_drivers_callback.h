#pragma once
// Drovan::InstallDriversCallback: the host's callback during an install call. It receives the
// progress, answers whether the host cancelled, and supplies folders for devices without driver,
// for missing files and for storages that need connecting.
//
// It is not reference counted: the library holds a plain pointer to it for the duration of one call
// and never destroys it. It is called on the caller's thread only, inside the call. The order of
// the virtual operations is part of the contract with the host's code and must not change.
#include <cstdint>
#include <memory>

#include "framework/export.h"
#include "framework/string.h"
#include "hwdetect/hw_id_rank.h"

class ri_dir;

namespace Drovan {

class DriverStorage;

class HALVANE_EXPORT InstallDriversCallback {
 public:
  // Never called by the library.
  virtual ~InstallDriversCallback();

  // The install progress on a scale of 100. The answer is not used.
  virtual bool Progress(uint32_t position) = 0;
  // Asked after each progress report and notification, after each folder, file and connection
  // request; true stops the call with 0x1d0001 (after a connection request 0x1d0193).
  virtual bool IsCancelled() = 0;
  // Asked after a pass for every device still without a driver: a folder to search for it in the
  // next pass, or empty. The library owns and deletes a returned folder.
  virtual std::unique_ptr<ri_dir> RequestDriverFolder(const HwIdRank& device) = 0;
  // A file that a driver needs is missing: manufacturer and model of the driver being installed and
  // the file's name. A folder that holds the file, or empty.
  virtual std::unique_ptr<ri_dir> RequestFile(const Processor::String& manufacturer,
                                              const Processor::String& model,
                                              const Processor::String& file_name) = 0;
  // A storage reports no directory: the host is to connect it; the library then asks the storage
  // once more. The answer is not used.
  virtual bool ConnectStorage(DriverStorage* storage) = 0;
};

}  // namespace Drovan
