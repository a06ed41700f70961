#pragma once
// The entry handle that travels with the directories. Like the directory interfaces it is a binary
// interface shared with the host, whose rio_dir hands out identifiers of its own: the order of its
// virtual operations must not change.
#include "framework/export.h"

// An opaque, clonable handle on one entry of one directory, which that directory (or a union over
// it) can open or stat again later. It carries no error.
//
// An identifier means something only to the directory whose iterator produced it. A directory that
// is handed one checks its class at run time (dynamic_cast; the interface's type information lives
// in the library) and refuses an identifier of another class with its error; it never reinterprets
// one.
class HALVANE_EXPORT file_identifier {
 public:
  file_identifier() = default;
  file_identifier(const file_identifier&) = default;
  file_identifier& operator=(const file_identifier&) = delete;

  virtual ~file_identifier();
  // A new identifier of the same entry, owned by the caller, or null when none can be made.
  virtual file_identifier* Clone() const = 0;
};
