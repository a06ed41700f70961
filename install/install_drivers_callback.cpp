/*
 * Defines the callback interface's destructor out of line, its only non-pure virtual.
 */
#include "install/install_drivers_callback.h"

namespace Drovan {

InstallDriversCallback::~InstallDriversCallback() = default;

}  // namespace Drovan
