#pragma once
// The steps of reading INF text: the white-space class, the section reader (physical lines,
// comments, continuation, headers) and the splitter of a logical line into key and fields.
// Private to the INF engine's sources.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/string.h"
#include "inf/syntax/inf.h"
#include "inf/syntax/inf_line_source.h"
#include "inf/syntax/inf_tree.h"

namespace inf_detail {

// White space of INF text. In 8-bit text only the C class counts (space, tab, LF, VT, FF, CR), so
// a byte such as 0xA0 or 0x85 is text; in UTF-16 text it is ICU's u_isspace.
bool IsInfSpace(char16_t unit, bool utf16);

// A logical line in the line store: NUL-terminated, `length` units, writable so that the splitter
// can terminate keys and fields in place.
struct LogicalLine {
  char16_t* text;
  size_t length;
};

// What one call of SectionReader::Read found: the section's name as written (empty when the end of
// the file came before another header), its logical lines and where and why reading stopped.
struct RawSection {
  WString name;
  std::vector<LogicalLine> lines;
  InfParseResult result;
};

// Reads a file section by section from its physical lines (LineSource). Every logical line is
// copied into `store`.
class SectionReader {
 public:
  SectionReader(ri_file* file, bool utf16, uint8_t flags, LineStore& store);
  SectionReader(const SectionReader&) = delete;
  SectionReader& operator=(const SectionReader&) = delete;

  void Read(RawSection& section);

 private:
  // Takes a header line ("[...]", comment cut) as the name of `section`; false with the result
  // record set when the name is empty or too long.
  bool TakeHeader(const char16_t* header, size_t length, int32_t line, RawSection& section);
  void AddLine(const char16_t* text, size_t length, RawSection& section);

  ri_file* file_;
  LineSource lines_;
  bool utf16_;
  bool hash_comments_;
  LineStore& store_;
  WString accumulated_;  // a continued line so far
  int32_t line_number_ = 0;
  // The header that ended the previous section: it names the next one.
  bool has_next_header_ = false;
  WString next_header_;
  int32_t next_header_line_ = 0;
};

// Splits a logical line into its key (the empty string without '=') and fields, terminating each
// in place; `utf16` says which white space is trimmed. False when the line has an '=' and the key
// before it is empty.
bool SplitEntry(const LogicalLine& line, bool utf16, const char16_t*& key,
                std::vector<const char16_t*>& fields);

}  // namespace inf_detail
