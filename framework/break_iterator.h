#pragma once
// Break positions of a text: ICU's line or word breaks, or the slashes of a path. A break iterator
// keeps its own copy of the text, so the caller's string may go away while it is used. Not
// synchronised.
#include <cstdint>

#include "framework/iterator.h"

namespace Processor {

class String;

class BreakIterator : public Iterator {
 public:
  enum Kind : uint32_t { kLine = 0, kWord = 1, kPath = 2 };

  // Kind 0: ICU line breaks, 1: ICU word breaks (both for ICU's default locale), 2: path breaks;
  // null for any other kind or when ICU creates no iterator. The caller owns the result.
  static BreakIterator* Create(uint32_t kind);

  // Takes a copy of `text` and moves to position 0.
  virtual BreakIterator& SetText(const String& text) = 0;
  // The current position in code units.
  virtual uint32_t GetPosition() const = 0;
};

}  // namespace Processor
