#include "inf/inf_cache.h"

#include "fileobj/dir.h"
#include "inf/inf.h"

InfCache::~InfCache() = default;

// FIXME: the cache itself is still to come.
std::unique_ptr<InfCache> CreateInfCache(ri_dir* directory, bool checksum) { return nullptr; }
