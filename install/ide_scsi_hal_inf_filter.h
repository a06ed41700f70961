#pragma once
// IdeScsiHalInfFilter: admits only INF files of the classes that a Windows needs to boot on new
// hardware (IDE and SCSI controllers, the computer's HAL, system devices, processors, USB
// controllers) and of the library's own assistant.
#include <cstdint>

#include "inf/engine_callbacks.h"

class IdeScsiHalInfFilter final : public Drovan::InfFilter {
 public:
  ~IdeScsiHalInfFilter() override;
  // 0 for an admitted class, 0x1d0198 for any other, 0x1d019a for an INF without ClassGuid.
  uint32_t Check(const Inf* inf) const override;
};
