#include "inf/syntax/inf_syntax.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "fileobj/file.h"

namespace inf_detail {
namespace {

// The longest header line: a name of 255 units and its two brackets.
constexpr size_t kMaxHeaderLength = 257;

constexpr char16_t kQuote = u'"';

std::array<bool, 128> MakeAsciiSpaceTable() {
  std::array<bool, 128> table{};
  for (UChar32 c = 0; c < 128; ++c) table[static_cast<size_t>(c)] = u_isspace(c) != 0;
  return table;
}

// The C class, which is all that counts in 8-bit text.
bool IsCSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

// The comment cut of a line that starts after its leading white space: the length before the
// first ';' (quotation marks do not protect it), less trailing white space. Under hash comments a
// line that starts with '#' is all comment.
size_t CutComment(const char16_t* s, size_t length, bool hash_comments, bool utf16) {
  if (hash_comments && length != 0 && s[0] == u'#') return 0;
  size_t cut = 0;
  while (cut < length && s[cut] != u';') ++cut;
  while (cut != 0 && IsInfSpace(s[cut - 1], utf16)) --cut;
  return cut;
}

// The first unit at or after `at` (before `end`) that equals `unit` outside quotation marks, or
// `end`. Each quotation mark toggles between outside and inside; doubled ones are not special.
char16_t* FindOutsideQuotes(char16_t* at, char16_t* end, char16_t unit) {
  bool inside = false;
  for (; at < end; ++at) {
    if (*at == kQuote) {
      inside = !inside;
    } else if (!inside && *at == unit) {
      return at;
    }
  }
  return end;
}

enum class EmptyQuotes { kKeepMark, kEmpty };

// Trims [begin, end) as keys and fields are trimmed and terminates the result in place: leading
// white space and then one quotation mark go; trailing white space goes, but never the first
// unit left, and a quotation mark reached that way goes too unless it is that first unit. A piece
// that is just two quotation marks becomes empty with kEmpty and one mark with kKeepMark.
const char16_t* Trim(char16_t* begin, char16_t* end, EmptyQuotes empty_quotes, bool utf16) {
  char16_t* first = begin;
  while (first < end && IsInfSpace(*first, utf16)) ++first;
  bool opened = false;
  if (first < end && *first == kQuote) {
    ++first;
    opened = true;
  }
  char16_t* stop = first;
  if (first < end) {
    char16_t* last = end - 1;
    while (last > first && IsInfSpace(*last, utf16)) --last;
    const bool lone_mark = last == first && *last == kQuote;
    if (*last == kQuote && last != first) {
      stop = last;
    } else if (lone_mark && opened && empty_quotes == EmptyQuotes::kEmpty) {
      stop = first;
    } else {
      stop = last + 1;
    }
  }
  *stop = 0;
  return first;
}

}  // namespace

bool IsInfSpace(char16_t unit, bool utf16) {
  if (!utf16) return IsCSpace(unit);
  static const std::array<bool, 128> kAscii = MakeAsciiSpaceTable();
  if (unit < 128) return kAscii[unit];
  return u_isspace(unit) != 0;
}

SectionReader::SectionReader(ri_file* file, bool utf16, uint8_t flags, LineStore& store)
    : file_(file),
      lines_(file, utf16),
      utf16_(utf16),
      hash_comments_((flags & InfParseHashComments) != 0),
      store_(store) {}

bool SectionReader::TakeHeader(const char16_t* header, size_t length, int32_t line,
                               RawSection& section) {
  // An empty name ("[]") or one longer than 255 units.
  if (length > kMaxHeaderLength || length == 2) {
    section.result = {line, 0, InfStatusSyntax};
    return false;
  }
  section.name.assign(header + 1, length - 2);
  return true;
}

void SectionReader::AddLine(const char16_t* text, size_t length, RawSection& section) {
  section.lines.push_back({store_.Add(text, length), length});
}

void SectionReader::Read(RawSection& section) {
  section.name.clear();
  section.lines.clear();
  section.result = {line_number_, 0, InfStatusReadFailure};
  // The line of the last header or content line of this section.
  int32_t last_kept = line_number_;
  if (has_next_header_) {
    has_next_header_ = false;
    if (!TakeHeader(next_header_.data(), next_header_.size(), next_header_line_, section)) return;
    last_kept = next_header_line_;
  }
  bool continued = false;
  accumulated_.clear();
  while (file_->good()) {
    const char16_t* line = nullptr;
    size_t length = 0;
    if (!lines_.Next(line, length)) {
      // A failed read is a failure here and now, also before the first header, where an end of
      // the lines would otherwise give an empty tree.
      if (file_->failed()) break;
      // A continuation still open at the end of the file keeps what it gathered.
      if (continued) AddLine(accumulated_.data(), accumulated_.size(), section);
      section.result = {line_number_, 0, InfStatusOk};
      return;
    }
    size_t skipped = 0;
    while (skipped < length && IsInfSpace(line[skipped], utf16_)) ++skipped;
    const char16_t* s = line + skipped;
    const size_t cut = CutComment(s, length - skipped, hash_comments_, utf16_);
    // The record's numbers are 32-bit: beyond that many lines (or blanks) they stay at the limit.
    if (line_number_ < std::numeric_limits<int32_t>::max()) ++line_number_;

    if (cut == 0) {
      if (continued) AddLine(accumulated_.data(), accumulated_.size(), section);
      continued = false;
      continue;
    }
    if (s[0] == u'[') {
      if (s[cut - 1] != u']' || continued) {
        const size_t column = std::min<size_t>(skipped, std::numeric_limits<int32_t>::max());
        section.result = {line_number_, static_cast<int32_t>(column), InfStatusSyntax};
        return;
      }
      if (!section.name.empty()) {
        // This header begins the next section; the blank and comment lines before it are counted.
        has_next_header_ = true;
        next_header_.assign(s, cut);
        next_header_line_ = line_number_;
        section.result = {last_kept, 0, InfStatusOk};
        return;
      }
      if (!TakeHeader(s, cut, line_number_, section)) return;
      last_kept = line_number_;
      continue;
    }

    last_kept = line_number_;
    const bool continues = !hash_comments_ && s[cut - 1] == u'\\';
    const size_t kept = continues ? cut - 1 : cut;
    if (continued) {
      accumulated_.append(s, kept);
      if (!continues) AddLine(accumulated_.data(), accumulated_.size(), section);
    } else if (continues) {
      accumulated_.assign(s, kept);
    } else {
      AddLine(s, cut, section);
    }
    continued = continues;
  }
  section.result = {line_number_, 0, InfStatusReadFailure};
}

bool SplitEntry(const LogicalLine& line, bool utf16, const char16_t*& key,
                std::vector<const char16_t*>& fields) {
  char16_t* const begin = line.text;
  char16_t* const end = line.text + line.length;
  char16_t* const equals = FindOutsideQuotes(begin, end, u'=');
  fields.clear();
  key = u"";
  char16_t* at = begin;
  if (equals != end) {
    key = Trim(begin, equals, EmptyQuotes::kKeepMark, utf16);
    if (*key == 0) return false;
    at = equals + 1;
  }
  for (;;) {
    char16_t* const comma = FindOutsideQuotes(at, end, u',');
    fields.push_back(Trim(at, comma, EmptyQuotes::kEmpty, utf16));
    if (comma == end) break;
    at = comma + 1;
  }
  return true;
}

}  // namespace inf_detail
