// The library's own-path functions in a file of their own, to be loaded by a test the way a host
// loads the library (as a shared library), or run as a program (MODULE_PATH_PROBE_PROGRAM).
// Either way it reports, for two calls each, what GetModulePath, GetModulePathWidened and
// GetModulePathW give.
#include <cstdio>
#include <cstring>
#include <string>

#include "fileobj/module_path.h"

namespace {

std::string Hex(const char16_t* text, int length) {
  std::string out;
  char unit[8];
  for (int i = 0; i < length; ++i) {
    std::snprintf(unit, sizeof unit, "%s%04X", i == 0 ? "" : " ", static_cast<unsigned>(text[i]));
    out += unit;
  }
  return out;
}

}  // namespace

// One line each: the path, the widened path and the mapped path as hexadecimal units, and
// whether the second calls returned the same buffers ("same") or not.
extern "C" __attribute__((visibility("default"))) void ProbeModulePath(std::string* report) {
  const char* path = GetModulePath();
  Processor::String widened = GetModulePathWidened();
  const char16_t* mapped = GetModulePathW();
  std::u16string mapped_text(mapped);
  const bool same = GetModulePath() == path && GetModulePathW() == mapped;
  *report = std::string(path) + "\n" + Hex(widened.GetBuffer(), widened.length()) + "\n" +
            Hex(mapped_text.c_str(), static_cast<int>(mapped_text.size())) + "\n" +
            (same ? "same" : "different") + "\n";
}

#ifdef MODULE_PATH_PROBE_PROGRAM
int main() {
  std::string report;
  ProbeModulePath(&report);
  std::fputs(report.c_str(), stdout);
  return 0;
}
#endif
