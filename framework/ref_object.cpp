/*
 * Implements the lifetime of shared objects on top of the collector, which supplies their memory
 * and can hold back their deletion. The last Release leads to Destroy, then to the destructor and
 * operator delete.
 */
#include "framework/ref_object.h"

#include <new>

#include "framework/collector.h"
#include "framework/meta_class.h"

namespace Processor {

namespace {

constexpr uint64_t kNullReferenceTag = 0xa05c4c827fd2d90bULL;

}  // namespace

// The destructor is the out-of-line virtual that keeps RefObject's virtual table and type
// information in the library once.
RefObject::~RefObject() {
  GCHandleCell* const cell = AtomicLoadPointer(&gc_handle_);
  if (cell != nullptr) Collector::ReleaseObject(cell, kGCFreeCell);
}

void RefObject::Destroy() {
  // The cell is kept while asking, because the destructor still has to release it. An answer of 0
  // leaves the object undeleted.
  GCHandleCell* const cell = AtomicLoadPointer(&gc_handle_);
  if (cell != nullptr && Collector::ReleaseObject(cell, kGCKeepCell) == 0) return;
  delete this;
}

void* RefObject::operator new(size_t size) {
  // Attaching must come before the allocation, which goes through the collector.
  GCAttachOnce();
  void* const block = Collector::RefObjectAlloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void RefObject::operator delete(void* block) noexcept {
  if (block != nullptr) Collector::RefObjectFree(block);
}

InterfaceRef::InterfaceRef(const InterfaceRef& other)
    : object_(other.object_), meta_class_(other.meta_class_) {
  // A pair with an object must also have a meta class, as it is used here unchecked.
  if (object_ != nullptr) meta_class_->AddRef(object_);
}

Interface::~Interface() = default;

InterfaceRef Interface::QueryInterface(uint32_t) { return kNullInterfaceRef; }

MetaClass* Interface::GetMetaClass() { return InterfaceMetaClass<Interface>::Instance(); }

Binary::Binary(uint32_t size) : size_(size), data_(size == 0 ? nullptr : new uint8_t[size]) {}

Binary::~Binary() { delete[] data_; }

void ThrowNullReference() {
  throw Error(kNullReferenceTag, ErrNullReference, "Attempt to use null reference.");
}

}  // namespace Processor
