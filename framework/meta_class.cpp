#include "framework/meta_class.h"

#include <cstdlib>

#include "framework/recursive_lock.h"

namespace Processor {

namespace {

// The registry: the newest meta class (each links to the one created before it) and the lock
// held around their creation. Both are valid in zero memory, so they need no initialiser; the
// lock's exit handler is registered at load like those of the framework's other static locks.
MetaClass* list_head = nullptr;
RecursiveLock registry_lock;
const bool registry_lock_registered = (std::atexit([] { registry_lock.Destroy(); }), true);

}  // namespace

const InterfaceRef kNullInterfaceRef;

InterfaceVisitor::~InterfaceVisitor() = default;

MetaClass::MetaClass() : next_(list_head) { list_head = this; }

// Out of line, to keep MetaClass's virtual table in the library once.
MetaClass::~MetaClass() = default;

std::string MetaClass::GetName() { return std::string(); }

void MetaClassRegistryLock() { registry_lock.Lock(); }

void MetaClassRegistryUnlock() { registry_lock.Unlock(); }

const MetaClass* MetaClassListHead() {
  RecursiveLockGuard guard(&registry_lock);
  return list_head;
}

void TearDownMetaClasses() {
  RecursiveLockGuard guard(&registry_lock);
  MetaClass* meta_class = list_head;
  list_head = nullptr;
  while (meta_class != nullptr) {
    MetaClass* const next = meta_class->next_;
    delete meta_class;
    meta_class = next;
  }
}

}  // namespace Processor
