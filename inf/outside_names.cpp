/*
 * Tests names character by character without touching the file system; the path check cuts its
 * input at separators and puts each piece through the same test as a single name.
 */
#include "inf/outside_names.h"

namespace {

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

bool IsDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

}  // namespace

bool IsPlainName(const char16_t* name, size_t length) {
  if (name == nullptr || length == 0) return false;
  // Only exactly "." and ".." fail here; ".inf" or "..." pass.
  if (name[0] == u'.' && (length == 1 || (length == 2 && name[1] == u'.'))) return false;
  if (length >= 2 && IsDriveLetter(name[0]) && name[1] == u':') return false;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == u'\0' || IsSeparator(name[i])) return false;
  }
  return true;
}

bool IsPlainName(const char16_t* name) {
  if (name == nullptr) return false;
  size_t length = 0;
  while (name[length] != u'\0') ++length;
  return IsPlainName(name, length);
}

bool IsPlainRelativePath(const char16_t* path) {
  if (path == nullptr || path[0] == u'\0') return false;
  const char16_t* start = path;
  for (const char16_t* unit = path;; ++unit) {
    if (*unit != u'\0' && !IsSeparator(*unit)) continue;
    // For "a/b/" the last piece starts at the terminator and has length 0, so IsPlainName rejects
    // it; a leading or doubled separator fails the same way.
    if (!IsPlainName(start, static_cast<size_t>(unit - start))) return false;
    if (*unit == u'\0') return true;
    start = unit + 1;
  }
}
