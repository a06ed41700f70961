#pragma once
// Private to the hive layer (registry/hive/): the names of keys and values as they are stored
// (8-bit or UTF-16LE), their UTF-16 form, how a wanted name is matched against a stored one, and
// the upper-casing that orders subkey lists and feeds their hashes.
#include <cstdint>
#include <string>

#include "framework/string.h"

namespace registry {

// A wanted name in the two forms that matching needs: the UTF-16 name, and its 8-bit copy when
// every unit is at most 127 (ASCII), which is compared with names stored 8-bit by ASCII case
// folding.
class NameForMatch {
 public:
  explicit NameForMatch(const WString& name);
  const WString& wide() const { return wide_; }
  bool is_ascii() const { return ascii_; }
  const std::string& narrow() const { return narrow_; }

 private:
  WString wide_;
  std::string narrow_;
  bool ascii_;
};

// The UTF-16 form of a stored name: an 8-bit name gives one unit per byte (0x80 to 0xFF become
// U+0080 to U+00FF), a UTF-16 name gives `length / 2` units.
WString StoredName(const uint8_t* bytes, uint32_t length, bool eight_bit);

// Whether a stored name is the wanted one, case-insensitively. A name stored 8-bit is compared with
// an ASCII wanted name by ASCII case folding over exactly its stored length; with any other wanted
// name through its UTF-16 form. A name stored as UTF-16 is compared by ICU's default case folding
// over exactly `length / 2` units. An empty wanted name matches an empty stored name in either
// form.
bool MatchName(const NameForMatch& wanted, const uint8_t* bytes, uint32_t length, bool eight_bit);

// The form under which every two names that MatchName takes for one are equal, and no others: the
// length in UTF-16 units, then the name's full default case folding. False when ICU cannot fold it.
bool NameMatchKey(const WString& name, WString& key);

// A name is stored 8-bit when every unit is at most 0xFF (each unit giving its low byte), otherwise
// as UTF-16.
bool NeedsWideName(const WString& name);

// The bytes a name is stored as, without a terminator.
std::string EncodeName(const WString& name, bool wide);

// The upper-cased form that orders subkey lists and feeds their hashes: each UTF-16 unit mapped by
// the locale-independent simple upper-case mapping, as the hive's native writer maps it, so that a
// name keeps its length and the order is the same on every host whatever its locale.
WString UpperCaseName(const WString& name);

// Compares two upper-cased names by UTF-16 code units: negative, 0 or positive.
int CompareUpperNames(const WString& a, const WString& b);

}  // namespace registry
