#pragma once
// The library's iterator interface: step back, step forward, validity. The break iterators and the
// registry iterators derive from it.

namespace Processor {

class Iterator {
 public:
  virtual ~Iterator();
  // Each step returns the iterator itself; on an invalid iterator it does nothing.
  virtual Iterator& Prev() = 0;
  virtual Iterator& Next() = 0;
  virtual bool IsValid() const = 0;
};

}  // namespace Processor
