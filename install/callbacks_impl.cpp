#include "install/callbacks_impl.h"

#include "error_codes.h"
#include "fileobj/dir.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/trace.h"
#include "install/install_drivers_callback.h"
#include "message_ids.h"

namespace {

constexpr uint64_t kTagCancelled = 0x48c3e1b95a07d214ULL;
constexpr uint64_t kTagFileNotFound = 0xb1f6072dc93e5a25ULL;

Processor::String TextOrEmpty(const char16_t* text) {
  return text == nullptr ? Processor::String() : Processor::String(text);
}

}  // namespace

Common::Error CancelledError(uint32_t code) {
  return Common::Error(kTagCancelled, code, CatalogText(MessageId::kOperationCanceled));
}

CallbacksImpl::CallbacksImpl(Drovan::InstallDriversCallback* host) : host_(host) {}

CallbacksImpl::~CallbacksImpl() = default;

void CallbacksImpl::CheckCancelled() {
  if (host_ != nullptr && host_->IsCancelled()) throw CancelledError(ErrCancelled);
}

void CallbacksImpl::OnInfFile(const char16_t*) { CheckCancelled(); }

void CallbacksImpl::OnOperation(const char16_t*) { CheckCancelled(); }

void CallbacksImpl::OnProgress(uint32_t position, uint32_t) {
  if (host_ != nullptr) static_cast<void>(host_->Progress(position));
  CheckCancelled();
}

void CallbacksImpl::OnDeviceInstall(const Drovan::HwIdRank&, const char16_t* manufacturer,
                                    const char16_t* model) {
  manufacturer_ = TextOrEmpty(manufacturer);
  model_ = TextOrEmpty(model);
}

// The outcome goes to the text channel as the catalog's sentence for the device, and a failure's
// own error to the error channel, both at the level of the outcome.
void CallbacksImpl::OnDeviceResult(const Drovan::HwIdRank& device, const Common::Error& result) {
  const bool installed = result.Code() == 0;
  const Common::EventLevel level = installed ? Common::EventLevelInfo : Common::EventLevelError;
  const uint32_t message =
      installed ? MessageId::kDriverInstalled : MessageId::kInstallDriverFailed;
  const char* const first_id = device.ids.empty() ? "" : device.ids[0].c_str();
  LogMessage1(level, kTraceModule, 0, 0, Processor::String(CatalogText(message)), first_id);
  if (!installed) TraceError(level, result);
  CheckCancelled();
  if (installed) installed_.push_back(device);
}

std::unique_ptr<ri_dir> CallbacksImpl::RequestFile(const char16_t* file_name) {
  // The fourth argument names the place to look in; the engine has none, and an empty text makes
  // the choice show nothing.
  const Processor::Variant args[] = {Processor::Variant(TextOrEmpty(file_name)),
                                     Processor::Variant(manufacturer_), Processor::Variant(model_),
                                     Processor::Variant(Processor::String())};
  Processor::String text = Processor::FormatMessageArgs(
      Processor::String(CatalogText(MessageId::kRequiredFileNotFound)), args, 4);
  LogMessage0(Common::EventLevelDebug, kTraceModule, 0, 0, text);
  if (host_ == nullptr) throw Common::Error(kTagFileNotFound, ErrFileNotFound, text.c_str());
  std::unique_ptr<ri_dir> folder =
      host_->RequestFile(manufacturer_, model_, TextOrEmpty(file_name));
  CheckCancelled();  // a folder just returned is deleted with `folder` when this throws
  return folder;
}
