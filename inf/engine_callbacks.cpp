#include "inf/engine_callbacks.h"

#include "fileobj/dir.h"

// The out-of-line destructors anchor each interface's virtual table in this file.
namespace Drovan {

InfFilter::~InfFilter() = default;
LocationInfo::~LocationInfo() = default;
LocationCallback::~LocationCallback() = default;
OperationsProgress::~OperationsProgress() = default;
CustomInstall::~CustomInstall() = default;

}  // namespace Drovan
