#pragma once
// The engine's check of names that come from file contents (INF fields, CAB members, registry data,
// index files) before any directory sees them, so that no such name can reach outside the
// directory it is given to.
//
// A plain name is exactly one component: not empty, not "." or "..", no '/', '\' or NUL, and no
// drive prefix (a letter followed by ':'). A plain relative path is one or more plain names
// separated by '/' or '\', with no empty component (so neither absolute nor ending in a separator).
#include <cstddef>

bool IsPlainName(const char16_t* name);
// The same for `length` units of `name` (a NUL among them fails).
bool IsPlainName(const char16_t* name, size_t length);
bool IsPlainRelativePath(const char16_t* path);
