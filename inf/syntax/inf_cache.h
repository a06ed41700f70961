#pragma once
// The INF files of one directory, each parsed once and handed out again for every later request of
// the same name (ignoring case). The cache owns every Inf it returns; they, and every section and
// entry taken from them, live until the cache is destroyed.
#include <memory>

class Inf;
class ri_dir;

// The virtual operations keep this order.
class InfCache {
 public:
  virtual ~InfCache();

  // The cache's own handle on its directory, owned by the cache.
  virtual ri_dir* GetDir() = 0;
  // The file name under which `inf` was cached (as first requested; owned by the cache), or null
  // when `inf` did not come from this cache.
  virtual const char16_t* GetName(const Inf* inf) = 0;
  // The parsed file `name` of the directory, owned by the cache. Null for a null or empty name, or
  // when the file cannot be opened or parsed (traced at level 4, not remembered: a later request
  // tries again).
  virtual Inf* OpenInf(const char16_t* name) = 0;
};

// A cache over its own copy (OpenSelf) of `directory`, which stays the caller's. With `checksum`
// the files are parsed with InfParseChecksum. A null directory gives an empty pointer; a directory
// that cannot be duplicated throws the error that the duplication left in it.
std::unique_ptr<InfCache> CreateInfCache(ri_dir* directory, bool checksum);
