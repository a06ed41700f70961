#pragma once
// Look-up of an INF file's package folder in the offline driver store's index: "infpub.dat" (a hash
// table of INF file names in 509 buckets) and "infstor.dat" (the folder names its entries refer
// to). Both files are read in place and never written. Every offset read from them is checked
// against the file's size, and a chain that revisits an entry ends the walk.
#include <cstdint>

#include "error_codes.h"
#include "framework/string.h"

class ri_dir;
class ri_file;

// The package folder name of the INF file `inf_name`, looked up in the index files of `dir`, into
// `folder`. True when a name was found; it is then one plain name (no separators, not "." or "..").
// Throws ErrDriverStoreDb, traced at level 4 first, when either file does not open ("Failed to open
// Driver Store database file '{0}'.") or a read fails ("Failed to read Vista Driver Store.").
bool FindInDriverStore(ri_dir* dir, const Processor::String& inf_name, Processor::String& folder);

// The offset of the entry of `name` in the open "infpub.dat", or 0 when there is none. Throws as
// FindInDriverStore for a failed read.
uint32_t DriverStoreFindEntry(ri_file* file, const char16_t* name);

// The bucket of a name: the sum of its units after simple lower-casing, as a signed 32-bit number,
// modulo 509 (the remainder of signed division, so negative for a negative sum).
int32_t DriverStoreHash(const char16_t* name);
