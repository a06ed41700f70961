#include "framework/collector.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "framework/atomic.h"
#include "framework/recursive_lock.h"
#include "framework/ref_object.h"

// The library's own collector keeps, for each object that a tracked member link has bound, a
// liveness cell: it outlives the object for as long as records still point at it, so that those
// records can tell that their target is gone.
struct GCLivenessCell {
  // One for the handle cell's own reference, one per bound member record.
  volatile int32_t count;
  // Set (under the collector lock) when the object has been released.
  volatile bool dead;
};

struct GCHandleCell {
  // Pointer-width: the address of the liveness cell, 0 until a tracked link binds the object.
  GCLivenessCell* volatile liveness;
};

struct GCMemberRecord {
  GCLivenessCell* liveness;
  int32_t kind;
  void* member_context;
  GCMemberCallback callback;
};

namespace {

using Processor::AtomicDecrement;
using Processor::AtomicExchangePointer;
using Processor::AtomicIncrement;
using Processor::AtomicLoadPointer;

// Registers `destroy` as an exit handler the first time it is asked for; a function-local lock
// calls it at its first use, so that the lock is destroyed in the order of first use.
void RegisterLockExitHandler(void (*destroy)()) { std::atexit(destroy); }

// Guards liveness cells and the calls into member links. Recursive, because a member callback may
// reach the collector again on the same thread.
RecursiveLock* CollectorLock() {
  static RecursiveLock lock;
  static const bool registered = (RegisterLockExitHandler([] { lock.Destroy(); }), true);
  static_cast<void>(registered);
  return &lock;
}

// Serialises attaching and detaching, so that two threads that allocate first attach once.
RecursiveLock* AttachLock() {
  static RecursiveLock lock;
  static const bool registered = (RegisterLockExitHandler([] { lock.Destroy(); }), true);
  static_cast<void>(registered);
  return &lock;
}

// Taken while a handle cell is attached to an object. Registered at load, like the framework's
// other static locks.
RecursiveLock member_handle_lock;
const bool member_handle_lock_registered =
    (RegisterLockExitHandler([] { member_handle_lock.Destroy(); }), true);

// The collector context; pointer-width, since a host collector may return an address.
volatile intptr_t collector_context = 0;

void ReleaseLiveness(GCLivenessCell* cell) {
  if (cell != nullptr && AtomicDecrement(&cell->count) == 0) delete cell;
}

// Binds `record` to the object of `target` when the record's kind tracks its target: the
// object's liveness cell, made on demand, gains a reference for the record. The caller holds the
// collector lock.
void BindMember(GCMemberRecord* record, GCHandleCell* target) {
  if (target == nullptr || record->kind != kGCMemberKindTracked) return;
  GCLivenessCell* cell = AtomicLoadPointer(&target->liveness);
  if (cell == nullptr) {
    cell = new GCLivenessCell{1, false};
    AtomicExchangePointer(&target->liveness, cell);
  }
  AtomicIncrement(&cell->count);
  record->liveness = cell;
}

// The functions that the library calls, each the first definition of its name in the process's
// global scope, falling back to the library's own where the scope has none (the library loaded
// with RTLD_LOCAL, or linked statically into a program that exports nothing).
struct ResolvedFunctions {
  decltype(&GCAttach) attach;
  decltype(&GCDetach) detach;
  decltype(&GCCleanup) cleanup;
  decltype(&GCRefObjectAlloc) ref_object_alloc;
  decltype(&GCRefObjectFree) ref_object_free;
  decltype(&GCAddObjectDebug) add_object_debug;
  decltype(&GCReleaseObject) release_object;
  decltype(&GCAddMember) add_member;
  decltype(&GCResetMember) reset_member;
  decltype(&GCResolveMember) resolve_member;
  decltype(&GCReleaseMember) release_member;
};

template <typename Function>
Function Resolve(const char* name, Function own) {
  void* const found = dlsym(RTLD_DEFAULT, name);
  return found != nullptr ? reinterpret_cast<Function>(found) : own;
}

ResolvedFunctions ResolveFunctions() {
  return ResolvedFunctions{
      Resolve("GCAttach", &GCAttach),
      Resolve("GCDetach", &GCDetach),
      Resolve("GCCleanup", &GCCleanup),
      Resolve("GCRefObjectAlloc", &GCRefObjectAlloc),
      Resolve("GCRefObjectFree", &GCRefObjectFree),
      Resolve("GCAddObjectDebug", &GCAddObjectDebug),
      Resolve("GCReleaseObject", &GCReleaseObject),
      Resolve("GCAddMember", &GCAddMember),
      Resolve("GCResetMember", &GCResetMember),
      Resolve("GCResolveMember", &GCResolveMember),
      Resolve("GCReleaseMember", &GCReleaseMember),
  };
}

// Resolved once, at the first call; trivially destructible, so it stays usable in exit handlers.
const ResolvedFunctions& Functions() {
  static const ResolvedFunctions functions = ResolveFunctions();
  return functions;
}

}  // namespace

extern "C" {

intptr_t GCAttach(void) { return 1; }
void GCDetach(void) {}
void GCCleanup(void) {}
void GCTrace(void) {}

void* GCRefObjectAlloc(size_t size) { return ::operator new(size); }
void* GCRefObjectAllocDebug(size_t size, ...) { return ::operator new(size); }
void* GCMemberRefAlloc(size_t size) { return ::operator new(size); }
void GCRefObjectFree(void* block) { ::operator delete(block); }
void GCRefObjectFreeDebug(void* block) { Functions().ref_object_free(block); }
void GCMemberRefFree(void* block) { ::operator delete(block); }

GCHandleCell* GCAddObject(intptr_t, void*) { return new GCHandleCell{nullptr}; }
GCHandleCell* GCAddObjectDebug(intptr_t, volatile int32_t*, void*) {
  return new GCHandleCell{nullptr};
}

int GCReleaseObject(GCHandleCell* cell, int free_cell) {
  if (cell == nullptr) return 1;
  GCLivenessCell* const liveness = AtomicExchangePointer(&cell->liveness, nullptr);
  if (liveness != nullptr) {
    RecursiveLockGuard guard(CollectorLock());
    liveness->dead = true;
    ReleaseLiveness(liveness);
  }
  if (free_cell != 0) delete cell;
  return 1;
}

void GCReuseObject(GCHandleCell*) {}

GCMemberRecord* GCAddMember(intptr_t, GCHandleCell*, GCHandleCell* target, int32_t kind,
                            void* member_context, GCMemberCallback callback) {
  GCMemberRecord* const record = new GCMemberRecord{nullptr, kind, member_context, callback};
  if (target != nullptr && kind == kGCMemberKindTracked) {
    RecursiveLockGuard guard(CollectorLock());
    BindMember(record, target);
  }
  return record;
}

void GCResetMember(GCMemberRecord* record, GCHandleCell* target, void* argument) {
  if (record == nullptr) return;
  RecursiveLockGuard guard(CollectorLock());
  ReleaseLiveness(record->liveness);
  record->liveness = nullptr;
  if (record->callback != nullptr) record->callback(record->member_context, kGCMemberSet, argument);
  BindMember(record, target);
}

void GCResolveMember(GCMemberRecord* record, void* argument) {
  if (record == nullptr) return;
  RecursiveLockGuard guard(CollectorLock());
  const bool target_alive = record->liveness == nullptr || !record->liveness->dead;
  if (target_alive && record->callback != nullptr) {
    record->callback(record->member_context, kGCMemberResolve, argument);
  }
}

void GCReleaseMember(GCMemberRecord* record) {
  if (record == nullptr) return;
  ReleaseLiveness(record->liveness);
  delete record;
}

intptr_t GCAddLink(...) { return 0; }
void GCReleaseLink(...) {}
void GCResetLink(...) {}
intptr_t GCCreateEvent(...) { return 0; }
void GCReleaseEvent(...) {}
void GCConstructorHook(...) {}
void GCDestructorHook(...) {}
void GCCaptureHook(...) {}
void GCReleaseHook(...) {}
void GCShowBlocks(...) {}

}  // extern "C"

namespace Processor {

namespace Collector {
intptr_t Attach() { return Functions().attach(); }
void Detach() { Functions().detach(); }
void Cleanup() { Functions().cleanup(); }
void* RefObjectAlloc(size_t size) { return Functions().ref_object_alloc(size); }
void RefObjectFree(void* block) { Functions().ref_object_free(block); }
GCHandleCell* AddObjectDebug(intptr_t context, volatile int32_t* count, void* object) {
  return Functions().add_object_debug(context, count, object);
}
int ReleaseObject(GCHandleCell* cell, int free_cell) {
  return Functions().release_object(cell, free_cell);
}
GCMemberRecord* AddMember(intptr_t context, GCHandleCell* owner, GCHandleCell* target, int32_t kind,
                          void* member_context, GCMemberCallback callback) {
  return Functions().add_member(context, owner, target, kind, member_context, callback);
}
void ResetMember(GCMemberRecord* record, GCHandleCell* target, void* argument) {
  Functions().reset_member(record, target, argument);
}
void ResolveMember(GCMemberRecord* record, void* argument) {
  Functions().resolve_member(record, argument);
}
void ReleaseMember(GCMemberRecord* record) { Functions().release_member(record); }
}  // namespace Collector

intptr_t GCContext() { return AtomicLoad(&collector_context); }

void GCAttachOnce() {
  if (AtomicLoad(&collector_context) != 0) return;
  RecursiveLockGuard guard(AttachLock());
  if (AtomicLoad(&collector_context) == 0) {
    AtomicExchange(&collector_context, Collector::Attach());
  }
}

void GCDetachOnce() {
  RecursiveLockGuard guard(AttachLock());
  if (AtomicLoad(&collector_context) == 0) return;
  Collector::Cleanup();
  Collector::Detach();
  AtomicExchange(&collector_context, 0);
}

GCHandleCell* GetObjectHandle(RefObject* object) {
  if (object == nullptr) return nullptr;
  GCHandleCell* cell = AtomicLoadPointer(&object->gc_handle_);
  if (cell != nullptr) return cell;
  RecursiveLockGuard guard(&member_handle_lock);
  cell = AtomicLoadPointer(&object->gc_handle_);
  if (cell == nullptr) {
    cell = Collector::AddObjectDebug(GCContext(), &object->refcount_, object);
    AtomicExchangePointer(&object->gc_handle_, cell);
  }
  return cell;
}

}  // namespace Processor
