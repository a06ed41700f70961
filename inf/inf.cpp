#include "inf/inf.h"

#include "fileobj/file.h"

SectionEntry::~SectionEntry() = default;
Section::~Section() = default;
ExternalVariables::~ExternalVariables() = default;
Inf::~Inf() = default;
ParserFilter::~ParserFilter() = default;

// FIXME: the parser itself is still to come; until then every parse fails.
Inf* ParseInf(ri_file* stream, ParserFilter* filter, InfParseResult* result, uint8_t flags) {
  if (stream == nullptr) return nullptr;
  if (result != nullptr) *result = InfParseResult{0, 0, InfStatusReadFailure};
  return nullptr;
}

uint32_t ComputeStreamChecksum(ri_file* stream) { return 0; }
