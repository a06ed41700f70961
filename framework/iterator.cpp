#include "framework/iterator.h"

namespace Processor {

// The anchor of the interface: its vtable and type information live here once.
Iterator::~Iterator() = default;

}  // namespace Processor
