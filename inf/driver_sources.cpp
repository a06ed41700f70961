#include "inf/driver_sources.h"

#include "fileobj/dir.h"

namespace Drovan {

DriverSources::~DriverSources() = default;

bool IsFileInfoEqual(const DriverSources::FileInformation& a,
                     const DriverSources::FileInformation& b) {
  return false;
}

std::unique_ptr<DriverSources> CreateDriverSources(ri_dir* folder, Inf* layout_inf,
                                                   Section* section,
                                                   const Processor::String& inf_name,
                                                   uint32_t platform) {
  return nullptr;
}

}  // namespace Drovan
