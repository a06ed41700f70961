#pragma once
// the_identifier, the identifier that the library's POSIX iterators hand out: a UTF-16 name and
// optional extra bytes (the POSIX iterators store the entry's 8-bit name with its NUL there), held
// in one immutable block shared by all copies.
#include <cstddef>
#include <cstdint>

#include "fileobj/dir_entry.h"
#include "framework/export.h"

class HALVANE_EXPORT the_identifier : public file_identifier {
 public:
  // A null name counts as empty. An empty name without extra bytes shares the process-wide empty
  // block; so does any identifier whose block cannot be allocated.
  the_identifier(const char16_t* name, const void* extra, size_t extra_size);
  // Shares the block.
  the_identifier(const the_identifier& other) noexcept;
  the_identifier& operator=(const the_identifier&) = delete;
  ~the_identifier() override;

  // A new identifier sharing the block, or null when none can be allocated.
  file_identifier* Clone() const override;

  // The name, never null; valid while this identifier lives.
  const char16_t* GetName() const noexcept;
  // The extra bytes, or null when there are none; valid while this identifier lives.
  const void* GetExtra() const noexcept;

  struct NameBlock;

 private:
  NameBlock* block_;
};

// `id` as a the_identifier, or null when it is null or of another class. Directories that accept
// only the_identifier objects use it to refuse foreign identifiers instead of reinterpreting them.
HALVANE_EXPORT const the_identifier* AsTheIdentifier(const file_identifier* id) noexcept;
