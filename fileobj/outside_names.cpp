/*
 * Tests text as one name or as a relative path and keeps no state. The path check cuts at
 * separators and passes the pieces to the name check until one fails, so both follow the same
 * rules; overloads without a directory pass a null target.
 */
#include "fileobj/outside_names.h"

#include "fileobj/dir.h"

namespace {

// `target`, when there is one, may split names at units of its own besides '/' and '\'.
bool IsSeparator(char16_t unit, i_dir* target) {
  return unit == u'/' || unit == u'\\' || (target != nullptr && target->IsSeparator(unit));
}

bool IsDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

size_t Length(const char16_t* text) {
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

bool IsPlainNameFor(const char16_t* name, size_t length, i_dir* target) {
  if (name == nullptr || length == 0) return false;
  if (name[0] == u'.' && (length == 1 || (length == 2 && name[1] == u'.'))) return false;
  // Applies to later path components too: "a/C:b" is refused, while "ab:" passes.
  if (length >= 2 && IsDriveLetter(name[0]) && name[1] == u':') return false;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == u'\0' || IsSeparator(name[i], target)) return false;
  }
  return true;
}

bool IsPlainRelativePathFor(const char16_t* path, size_t length, i_dir* target) {
  if (path == nullptr || length == 0) return false;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    // The end of the text counts as a separator, so the last component is checked too. For "a/"
    // the piece at i = 2 has length 0 and the path is refused.
    if (i < length && !IsSeparator(path[i], target)) continue;
    if (!IsPlainNameFor(path + start, i - start, target)) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

bool IsPlainName(const char16_t* name, size_t length) {
  return IsPlainNameFor(name, length, nullptr);
}

bool IsPlainName(const char16_t* name) {
  return name != nullptr && IsPlainNameFor(name, Length(name), nullptr);
}

bool IsPlainRelativePath(const char16_t* path) {
  // The null test must come first, since Length dereferences its argument.
  return path != nullptr && IsPlainRelativePathFor(path, Length(path), nullptr);
}

bool IsPlainName(const char16_t* name, i_dir& target) {
  return name != nullptr && IsPlainNameFor(name, Length(name), &target);
}

bool IsPlainRelativePath(const char16_t* path, size_t length, i_dir& target) {
  return IsPlainRelativePathFor(path, length, &target);
}
