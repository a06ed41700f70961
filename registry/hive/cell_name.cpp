#include "registry/hive/cell_name.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace registry {

namespace {

char AsciiLower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Not strncasecmp: stored names may hold NUL bytes, and the comparison must run over exactly the
// stored length.
bool AsciiCaseEqual(const std::string& wanted, const uint8_t* stored, uint32_t length) {
  if (wanted.size() != length) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (AsciiLower(static_cast<uint8_t>(wanted[i])) != AsciiLower(stored[i])) return false;
  }
  return true;
}

bool FoldedEqual(const WString& a, const WString& b) {
  if (a.size() != b.size()) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = static_cast<int32_t>(a.size());
  const int result = u_strCaseCompare(a.data(), n, b.data(), n, U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && result == 0;
}

}  // namespace

NameForMatch::NameForMatch(const WString& name) : wide_(name), ascii_(true) {
  for (char16_t unit : name) {
    if (unit > 127) {
      ascii_ = false;
      break;
    }
  }
  if (!ascii_) return;
  narrow_.reserve(name.size());
  for (char16_t unit : name) narrow_.push_back(static_cast<char>(unit));
}

WString StoredName(const uint8_t* bytes, uint32_t length, bool eight_bit) {
  WString name;
  if (eight_bit) {
    name.reserve(length);
    for (uint32_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(bytes[i]));
    return name;
  }
  name.reserve(length / 2);
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    name.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return name;
}

bool MatchName(const NameForMatch& wanted, const uint8_t* bytes, uint32_t length, bool eight_bit) {
  if (wanted.wide().empty()) return length == 0;
  if (eight_bit && wanted.is_ascii()) return AsciiCaseEqual(wanted.narrow(), bytes, length);
  if (eight_bit && wanted.wide().size() != length) return false;
  if (!eight_bit && wanted.wide().size() != length / 2) return false;
  return FoldedEqual(wanted.wide(), StoredName(bytes, length, eight_bit));
}

// An 8-bit stored name and an ASCII wanted one, compared by ASCII case folding, also compare so by
// their full folding: of the units up to 0xFF only ASCII letters fold to ASCII units one for one
// (the sharp s folds to two), so two names of one length fold alike exactly when they are the same
// ASCII letters in some case.
bool NameMatchKey(const WString& name, WString& key) {
  if (name.size() > 0xFFFF) return false;
  key.assign(1, static_cast<char16_t>(name.size()));
  // ASCII folds to ASCII lower case, one unit for one.
  bool ascii = true;
  for (char16_t unit : name) {
    if (unit > 127) {
      ascii = false;
      break;
    }
    key.push_back(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit);
  }
  if (ascii) return true;
  // Full folding turns one unit into at most three.
  key.assign(1 + name.size() * 3, u'\0');
  key[0] = static_cast<char16_t>(name.size());
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      u_strFoldCase(key.data() + 1, static_cast<int32_t>(name.size() * 3), name.data(),
                    static_cast<int32_t>(name.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status) || n < 0) return false;
  key.resize(1 + static_cast<size_t>(n));
  return true;
}

bool NeedsWideName(const WString& name) {
  for (char16_t unit : name) {
    if (unit > 0xFF) return true;
  }
  return false;
}

std::string EncodeName(const WString& name, bool wide) {
  std::string bytes;
  bytes.reserve(wide ? name.size() * 2 : name.size());
  for (char16_t unit : name) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    if (wide) bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

WString UpperCaseName(const WString& name) {
  WString upper(name);
  for (char16_t& unit : upper) {
    // Surrogate units map to themselves, so pairs are left as they are, like single units.
    const UChar32 mapped = u_toupper(unit);
    if (mapped <= 0xFFFF) unit = static_cast<char16_t>(mapped);
  }
  return upper;
}

int CompareUpperNames(const WString& a, const WString& b) { return a.compare(b); }

}  // namespace registry
