#pragma once
// CallbacksImpl: the adapter between the engine's progress and missing-file interfaces and the
// host's callback of one install call. It forwards progress, turns the host's cancellation into
// an error that stops the engine, asks the host for folders that hold missing files, traces each
// device's outcome and records the devices the engine reports as installed.
#include <cstdint>
#include <list>
#include <memory>

#include "framework/string.h"
#include "hwdetect/hw_id_rank.h"
#include "inf/engine_callbacks.h"

namespace Drovan {
class InstallDriversCallback;
}

class CallbacksImpl : public Drovan::OperationsProgress, public Drovan::LocationCallback {
 public:
  // `host` may be null: then nothing is forwarded, nothing cancels, and a missing file fails.
  explicit CallbacksImpl(Drovan::InstallDriversCallback* host);
  ~CallbacksImpl() override;

  void OnInfFile(const char16_t* name) override;
  void OnOperation(const char16_t* name) override;
  void OnProgress(uint32_t position, uint32_t total) override;
  void OnDeviceInstall(const Drovan::HwIdRank& device, const char16_t* manufacturer,
                       const char16_t* model) override;
  void OnDeviceResult(const Drovan::HwIdRank& device, const Common::Error& result) override;
  std::unique_ptr<ri_dir> RequestFile(const char16_t* file_name) override;

  // The devices reported installed, in report order, over every pass of the call.
  const std::list<Drovan::HwIdRank>& GetInstalled() const { return installed_; }

 private:
  // Throws 0x1d0001 when the host reports cancellation.
  void CheckCancelled();

  Drovan::InstallDriversCallback* host_;
  std::list<Drovan::HwIdRank> installed_;
  Processor::String manufacturer_;
  Processor::String model_;
};

// The error of a call that the host cancelled: 0x1d0001 (or `code`) with the catalog's
// cancellation text.
[[nodiscard]] Common::Error CancelledError(uint32_t code);
