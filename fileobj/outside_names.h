#pragma once
// The one check of names that come from outside the library's own code (INF fields, CAB members,
// registry data, index files, the listing of a directory being copied) before any directory sees
// them, so that no such name can reach outside the directory it is given to.
//
// A plain name is exactly one component: not empty, not "." or "..", no '/', '\' or NUL, and no
// drive prefix (a letter followed by ':'). A plain relative path is one or more plain names
// separated by '/' or '\', with no empty component (so neither absolute nor ending in a separator).
// The forms that take a target directory also refuse in a name, and split a path at, every unit
// that the target reads as a separator of its own.
#include <cstddef>

class i_dir;

bool IsPlainName(const char16_t* name);
// The same for `length` units of `name` (a NUL among them fails).
bool IsPlainName(const char16_t* name, size_t length);
bool IsPlainRelativePath(const char16_t* path);

// A name that is to become an entry of `target`.
bool IsPlainName(const char16_t* name, i_dir& target);
// `length` units of `path` (a NUL among them fails) as a path below `target`.
bool IsPlainRelativePath(const char16_t* path, size_t length, i_dir& target);
