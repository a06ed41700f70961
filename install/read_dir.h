#pragma once
// Opening read-only directory objects from the directories of the install layer.
#include <memory>

#include "fileobj/dir.h"

// OpenDir of `name` in `dir` as a readable directory; null when `dir` is null, the open fails
// (the error stays in `dir`) or the result is not an ri_dir.
inline std::unique_ptr<ri_dir> OpenReadDir(i_dir* dir, const char16_t* name) {
  if (dir == nullptr) return nullptr;
  i_dir* const opened = dir->OpenDir(name);
  ri_dir* const readable = dynamic_cast<ri_dir*>(opened);
  if (readable == nullptr) ReleaseDir(opened);
  return std::unique_ptr<ri_dir>(readable);
}
