// Fuzz target of the INF parser: whatever the bytes, parsing them in both syntaxes, walking the
// whole tree, looking every name up and expanding every field must stay inside the data and the
// tree, and a parse that succeeds must hand out only valid texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "inf/syntax/inf.h"
#include "tests/inf/syntax/memory_file.h"

namespace {

// Bounds on the work per input, so that a tree of many small entries cannot make one input run
// long.
constexpr int kMaxExpansions = 4000;

class Variables : public ExternalVariables {
 public:
  const char16_t* Map(const char16_t* token) override {
    // Answers alternately with a replacement and the token itself, the same both times per token.
    return (token[1] & 1) != 0 ? u"C:\\%x%\\mapped" : token;
  }
};

void Check(const char16_t* text) {
  if (text == nullptr) std::abort();
  size_t length = 0;
  while (text[length] != 0) ++length;
  (void)length;
}

void Walk(const Inf& inf) {
  Variables vars;
  int budget = kMaxExpansions;
  (void)inf.GetClassGuid();
  (void)inf.GetLayoutFile();
  for (int32_t s = 0; s < inf.GetSectionCount(); ++s) {
    const Section* section = inf.GetSection(s);
    if (section == nullptr || section->GetInf() != &inf) std::abort();
    Check(section->GetName());
    if (inf.FindSection(section->GetName()) != section) std::abort();
    for (int32_t e = 0; e < section->GetEntryCount(); ++e) {
      const SectionEntry* entry = section->GetEntry(e);
      Check(entry->GetKey());
      if (entry->GetFieldCount() < 1) std::abort();
      (void)section->FindEntry(entry->GetKey());
      for (int32_t f = 0; f < entry->GetFieldCount(); ++f) {
        const char16_t* field = entry->GetField(f);
        Check(field);
        if (--budget < 0) continue;
        const char16_t* expanded = inf.ExpandStrings(field, (f & 1) != 0 ? &vars : nullptr);
        if (expanded != nullptr) {
          Check(expanded);
          // An earlier result expanded again.
          const char16_t* again = inf.ExpandStrings(expanded, &vars);
          if (again != nullptr) Check(again);
        }
      }
      if (entry->GetField(entry->GetFieldCount()) != nullptr) std::abort();
    }
    if (section->GetEntry(section->GetEntryCount()) != nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (uint8_t flags : {uint8_t{0}, uint8_t(InfParseHashComments | InfParseChecksum)}) {
    halvane_test::MemoryFile file(bytes);
    InfParseResult result;
    std::unique_ptr<Inf> inf(ParseInf(&file, nullptr, &result, flags));
    if (inf != nullptr) {
      if (result.status != InfStatusOk) std::abort();
      Walk(*inf);
    } else if (result.status == 2 || result.status > InfStatusFiltered || result.line < 0 ||
               result.column < 0) {
      std::abort();
    }
  }
  return 0;
}
