#include "inf/syntax/inf_lookup.h"

namespace {

// The order of two NUL-terminated texts by their code units, as the section map orders names.
int CompareUnits(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

}  // namespace

Section* FindUpperCasedSection(const Inf& inf, const char16_t* upper_name) {
  if (upper_name == nullptr) return nullptr;
  // GetSection hands the sections out in ascending order of their names' code units.
  int32_t low = 0;
  int32_t high = inf.GetSectionCount();
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    Section* section = inf.GetSection(middle);
    const int order = CompareUnits(section->GetName(), upper_name);
    if (order == 0) return section;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}
