// %token% expansion of INF text from the file's [Strings] section and a caller's variables.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error_codes.h"
#include "framework/error.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/syntax/inf_tree.h"

namespace inf_detail {
namespace {

constexpr uint64_t kTagTooLong = 0x5e2c7a91d403b86fULL;
constexpr uint64_t kTagOverBudget = 0xc1974e3ab05d28f6ULL;

// One piece of the text: [begin, begin + length). A token includes both '%' signs.
struct Piece {
  const char16_t* begin;
  size_t length;
  bool token;
};

size_t Length(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

// Splits `text` at pairs of '%'. Returns false when there is no pair at all.
bool Tokenize(const char16_t* text, std::vector<Piece>& pieces) {
  const char16_t* at = text;
  bool paired = false;
  for (;;) {
    const char16_t* open = string_chr(at, u'%');
    if (open == nullptr) break;
    const char16_t* close = string_chr(open + 1, u'%');
    if (close == nullptr) break;
    paired = true;
    if (open > at) pieces.push_back({at, static_cast<size_t>(open - at), false});
    if (close == open + 1) {
      pieces.push_back({open, 1, false});  // "%%" stands for "%"
    } else {
      pieces.push_back({open, static_cast<size_t>(close - open) + 1, true});
    }
    at = close + 1;
  }
  if (*at != 0) pieces.push_back({at, Length(at), false});
  return paired;
}

// The one result buffer of the process: it grows to the longest result and never shrinks.
struct ExpandBuffer {
  std::unique_ptr<char16_t[]> units;
  size_t capacity = 0;

  bool Holds(const char16_t* text) const {
    return units != nullptr && text >= units.get() && text < units.get() + capacity;
  }
};

ExpandBuffer& SharedBuffer() {
  static ExpandBuffer buffer;
  return buffer;
}

// The replacement of a token from [Strings]: field 0 of its entry, or null.
const char16_t* StringsReplacement(const Section* strings, const WString& token) {
  if (strings == nullptr) return nullptr;
  const SectionEntry* entry = strings->FindEntry(token.c_str());
  return entry != nullptr ? entry->GetField(0) : nullptr;
}

// Refuses the expansion of `text`: `reason` (before and after `limit`) says which bound it
// passes. The error shows the start of the text only, as the text itself may be very long.
[[noreturn]] void RefuseExpansion(uint64_t tag, const char16_t* text, const char16_t* reason,
                                  size_t limit, const char16_t* unit) {
  constexpr size_t kShown = 48;
  const size_t length = Length(text);
  WString message = u"The expansion of the INF text '";
  message.append(text, std::min(length, kShown));
  if (length > kShown) message += u"...";
  message += u"' ";
  message += reason;
  for (char c : std::to_string(limit)) message += static_cast<char16_t>(c);
  message += unit;
  message += u"; the INF is refused.";
  const Common::Error error(tag, ErrInfContent, message.c_str());
  TraceError(Common::EventLevelWarning, error);
  throw error;
}

[[noreturn]] void RefuseOverlong(const char16_t* text) {
  RefuseExpansion(kTagTooLong, text, u"is longer than ", InfMaxExpandedLength, u" characters");
}

[[noreturn]] void RefuseOverBudget(const char16_t* text) {
  RefuseExpansion(kTagOverBudget, text, u"would bring the expansions of its INF past ",
                  InfMaxExpandedTotal, u" characters in all");
}

}  // namespace

const char16_t* InfParser::ExpandStrings(const char16_t* text, ExternalVariables* vars) const {
  if (IsNullOrEmpty(text)) return nullptr;
  std::vector<Piece> pieces;
  if (!Tokenize(text, pieces)) return text;

  const Section* strings = StringsSection();
  ExpandBuffer& buffer = SharedBuffer();
  // The first pass sizes the result and stops as soon as it passes the limit. A source that lies
  // in the shared buffer (a caller expanding an earlier result) must not be overwritten while it
  // is copied, so the result then goes to a fresh buffer.
  bool aliased = buffer.Holds(text);
  size_t total = 0;
  std::vector<WString> tokens(pieces.size());
  // Per piece: its [Strings] replacement, which lives in the tree and is not asked for again.
  std::vector<const char16_t*> found(pieces.size(), nullptr);
  // Whether a token was replaced: only such a result can be longer than its text.
  bool replaced = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    size_t length = piece.length;
    if (piece.token) {
      tokens[i].assign(piece.begin, piece.length);
      const char16_t* replacement = StringsReplacement(strings, tokens[i]);
      found[i] = replacement;
      if (replacement == nullptr && vars != nullptr) replacement = vars->Map(tokens[i].c_str());
      if (replacement != nullptr) {
        aliased = aliased || buffer.Holds(replacement);
        length = Length(replacement);
        replaced = replaced || found[i] != nullptr || tokens[i] != replacement;
      }
    }
    if (!AddWithin(total, length, InfMaxExpandedLength)) RefuseOverlong(text);
  }
  if (replaced && !AddWithin(expanded_total_, total, InfMaxExpandedTotal)) RefuseOverBudget(text);

  std::unique_ptr<char16_t[]> fresh;
  char16_t* out = buffer.units.get();
  size_t fresh_capacity = 0;
  if (aliased || buffer.capacity < total + 1) {
    fresh_capacity = std::max(total + 1, buffer.capacity);
    fresh.reset(new char16_t[fresh_capacity]);
    out = fresh.get();
  }
  // The second pass copies; Map is asked again, as its answer may live only until its next call.
  size_t written = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    const char16_t* source = piece.begin;
    size_t length = piece.length;
    if (piece.token) {
      const char16_t* replacement = found[i];
      if (replacement == nullptr && vars != nullptr) replacement = vars->Map(tokens[i].c_str());
      if (replacement != nullptr) {
        source = replacement;
        length = Length(replacement);
      }
    }
    // A Map that answers differently the second time cannot make the copy overrun the buffer.
    length = std::min(length, total - written);
    std::memcpy(out + written, source, length * sizeof(char16_t));
    written += length;
  }
  out[written] = 0;
  if (fresh != nullptr) {
    buffer.units = std::move(fresh);
    buffer.capacity = fresh_capacity;
  }
  return buffer.units.get();
}

}  // namespace inf_detail
