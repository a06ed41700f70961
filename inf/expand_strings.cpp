// %token% expansion of INF text from the file's [Strings] section and a caller's variables.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/string_util.h"
#include "inf/inf_tree.h"

namespace inf_detail {
namespace {

// One piece of the text: [begin, begin + length). A token includes both '%' signs.
struct Piece {
  const char16_t* begin;
  size_t length;
  bool token;
};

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
  if (*at != 0) pieces.push_back({at, static_cast<size_t>(string_len(at)), false});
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

// The replacement of a token: field 0 of its [Strings] entry, else what `vars` maps it to, else
// null (the token stays). Map needs the token NUL-terminated, so it gets a copy.
const char16_t* Replacement(const Section* strings, const WString& token, ExternalVariables* vars) {
  if (strings != nullptr) {
    const SectionEntry* entry = strings->FindEntry(token.c_str());
    if (entry != nullptr) return entry->GetField(0);
  }
  if (vars != nullptr) return vars->Map(token.c_str());
  return nullptr;
}

}  // namespace

const char16_t* InfParser::ExpandStrings(const char16_t* text, ExternalVariables* vars) const {
  if (IsNullOrEmpty(text)) return nullptr;
  std::vector<Piece> pieces;
  if (!Tokenize(text, pieces)) return text;

  const Section* strings = StringsSection();
  ExpandBuffer& buffer = SharedBuffer();
  // The first pass sizes the result. A source that lies in the shared buffer (a caller expanding
  // an earlier result) must not be overwritten while it is copied, so the result then goes to a
  // fresh buffer.
  bool aliased = buffer.Holds(text);
  size_t total = 0;
  std::vector<WString> tokens(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (!piece.token) {
      total += piece.length;
      continue;
    }
    tokens[i].assign(piece.begin, piece.length);
    const char16_t* replacement = Replacement(strings, tokens[i], vars);
    if (replacement == nullptr) {
      total += piece.length;
      continue;
    }
    aliased = aliased || buffer.Holds(replacement);
    total += static_cast<size_t>(string_len(replacement));
  }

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
      const char16_t* replacement = Replacement(strings, tokens[i], vars);
      if (replacement != nullptr) {
        source = replacement;
        length = static_cast<size_t>(string_len(replacement));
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
