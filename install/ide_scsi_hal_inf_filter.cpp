#include "install/ide_scsi_hal_inf_filter.h"

#include <unicode/uchar.h>

#include "error_codes.h"
#include "framework/string.h"
#include "inf/engine_error.h"
#include "inf/syntax/inf.h"

namespace {

// Compared ignoring case, in this order.
constexpr const char16_t* kAdmittedClasses[] = {
    u"{4D36E96A-E325-11CE-BFC1-08002BE10318}",  // IDE ATA/ATAPI controllers
    u"{4D36E97B-E325-11CE-BFC1-08002BE10318}",  // SCSI and RAID controllers
    u"{4D36E966-E325-11CE-BFC1-08002BE10318}",  // Computer (the HAL)
    u"{4d36e97d-e325-11ce-bfc1-08002be10318}",  // System devices
    u"{50127DC3-0F36-415E-A6CC-4CB3BE910B65}",  // Processors
    u"{36FC9E60-C465-11CF-8056-444553540000}",  // USB controllers
    u"{18AFF41B-E184-4fe2-8218-BACC7758257F}",  // the library's assistant
};

}  // namespace

IdeScsiHalInfFilter::~IdeScsiHalInfFilter() = default;

uint32_t IdeScsiHalInfFilter::Check(const Inf* inf) const {
  const char16_t* const guid = inf == nullptr ? nullptr : inf->GetClassGuid();
  if (guid == nullptr || guid[0] == 0) return ErrInfContent;
  const Processor::String text(guid);
  for (const char16_t* admitted : kAdmittedClasses) {
    if (text.caseCompare(Processor::String(admitted), U_FOLD_CASE_DEFAULT) == 0) return 0;
  }
  return ErrInfRejected;
}
