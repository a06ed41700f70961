#pragma once
// Pieces of the engine's install run that other files of the engine use.
#include <list>
#include <vector>

#include "framework/error.h"

class WinSources;
class i_dir;
class ri_dir;
namespace Drovan {
class DriverSources;
}

// Undoes a run's changes to the engine's location list and releases the directory handles the run
// opened, whatever way the run ends: first the owned handles are deleted, then each temporary
// location is taken out of the list again (its first element of equal pointer).
class SearchDirGuard {
 public:
  explicit SearchDirGuard(std::list<ri_dir*>* locations);
  ~SearchDirGuard();
  SearchDirGuard(const SearchDirGuard&) = delete;
  SearchDirGuard& operator=(const SearchDirGuard&) = delete;

  void AddTemporary(ri_dir* directory);
  void AddOwned(i_dir* directory);

 private:
  std::list<ri_dir*>* locations_;
  std::vector<ri_dir*> temporary_;
  std::vector<i_dir*> owned_;
};

// Copies the INF and its catalog of `files` from `folder` into the offline Windows' INF directory
// and its catalog directory, unless the folder is the INF directory itself. An INF or catalog name
// that is not one plain file name fails the install with 0x1d019a before anything is copied; a
// copy whose source side fails is traced and skipped; a target that cannot be written throws.
[[nodiscard]] Common::Error CopyInfAndCatalog(ri_dir* folder, WinSources& sources,
                                              Drovan::DriverSources& files);
