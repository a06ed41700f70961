#pragma once
// Look-ups over a parsed INF for the library's own readers, beside those of the tree's interfaces.
#include "inf/syntax/inf.h"

// The section whose name is exactly `upper_name`, a name given upper-cased as GetName gives them
// (u"VERSION"): what FindSection finds for it, without upper-casing it on every call, for look-ups
// of fixed names made for every INF and device. For an INF whose parse has ended (GetSection is
// slow while a filter is called). Null for a null name or when there is none.
Section* FindUpperCasedSection(const Inf& inf, const char16_t* upper_name);
