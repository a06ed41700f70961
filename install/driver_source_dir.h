#pragma once
// The read-only directory tree that shows every file of one driver package below the folder of its
// INF file: each file lies in the subfolder that its source disk's path and its subdirectory name,
// and a file that is not in its folder is asked of the package's callback once per open.
#include <memory>

class ri_dir;

namespace Drovan {

class PrivateDriver;

// The root view over `driver`, which must outlive it and every view and iterator opened from it.
std::unique_ptr<ri_dir> CreateDriverSourceDir(PrivateDriver* driver);

}  // namespace Drovan
