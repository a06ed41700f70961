#pragma once
// Drovan::CabSource: extraction of one named file from the CAB archives of a folder. Every "*.cab"
// file of the folder is searched; among the archives that hold a member of that name the newest
// member wins (equal time stamps: the archive listed first), and it is extracted under the target
// name. All reading and writing goes through the directory and file objects; libmspack
// decompresses. A source reads the archives of each folder once, on the first request for that
// folder, and answers later requests from what it read then.
//
// A CAB source borrows the directory map it was made over and must not outlive it. Used by the one
// thread of its install run.
#include <memory>

class WinSources;
class ri_dir;
class rio_dir;

namespace Drovan {

class CabSource {
 public:
  virtual ~CabSource();
  // Extracts the member `file_name` into `target_dir` as `target_name`. A null `target_dir` is the
  // map's drivers directory, a null `source_dir` its driver cache, a null `target_name` the file
  // name. True when the file is in the target: extracted now or by an earlier call of this source
  // for the same target. Failures are traced, never thrown; a failed or partial extraction leaves
  // no file behind. Names that are not one plain component, or that hold a unit above 0xFF, are
  // refused.
  virtual bool Extract(const char16_t* file_name, rio_dir* target_dir, const char16_t* target_name,
                       ri_dir* source_dir) = 0;
};

// A new CAB source over `sources` (borrowed), owned by the caller.
std::unique_ptr<CabSource> CreateCabSource(WinSources* sources);

}  // namespace Drovan
