#pragma once
// Collector hooks: the 28 exported functions through which the framework talks to a garbage
// collector for reference-counted objects, and the framework operations built on them.
//
// The library defines every function itself, as a minimal collector: allocation is plain
// new/delete, objects are always released at once and member links call back into the library.
// The library calls them only as the dynamic linker resolves them, so a host process that defines
// functions of the same names takes the library's place (see Processor::Collector below). A host
// that replaces one function of a pair (an allocator and its free, GCAddMember and the functions
// that take its records) replaces the other as well.
#include <cstddef>
#include <cstdint>

#include "framework/export.h"

// A handle cell: the collector's record of one reference-counted object, stored in the object.
// Opaque to the framework; the library's own collector keeps one word in it, the object's
// liveness cell.
struct GCHandleCell;

// A member record: the collector's record of one member link (Processor::MemberRef).
struct GCMemberRecord;

// How the collector reaches a member link: (member context, code, argument) -> int, whose result
// is not used. The member context is the address of the link; the codes are GCMemberCode.
typedef int (*GCMemberCallback)(void* member_context, int32_t code, void* argument);

enum GCMemberCode : int32_t {
  // The argument points to a Processor::GCMemberTriple: the link reports its current target's
  // owner in the triple's slot and replaces its target. A null argument sets the target to null.
  kGCMemberSet = 1,
  // The link drops its target as if set to null. Sent only by a host collector.
  kGCMemberClear = 2,
  // The argument is the Processor::AutoRef of the link's target type; the link assigns its
  // target to it (adding a reference to the target's owner).
  kGCMemberResolve = 3,
};

// Member link kinds. Every member link of the library is of kind kGCMemberKindLink; the library's
// own collector binds a liveness cell only for kind kGCMemberKindTracked, so that such a link
// whose target has been released resolves to nothing.
constexpr int32_t kGCMemberKindLink = 5;
constexpr int32_t kGCMemberKindTracked = 7;

// The second argument of GCReleaseObject.
constexpr int kGCKeepCell = 0;
constexpr int kGCFreeCell = 1;

extern "C" {

// Returns the collector context (1 for the library's own collector); 0 means not attached.
HALVANE_EXPORT intptr_t GCAttach(void);
HALVANE_EXPORT void GCDetach(void);
HALVANE_EXPORT void GCCleanup(void);
HALVANE_EXPORT void GCTrace(void);

// Memory of reference-counted objects and of member links: operator new and operator delete.
// The debug allocator ignores every argument after the size.
HALVANE_EXPORT void* GCRefObjectAlloc(size_t size);
HALVANE_EXPORT void* GCRefObjectAllocDebug(size_t size, ...);
HALVANE_EXPORT void* GCMemberRefAlloc(size_t size);
HALVANE_EXPORT void GCRefObjectFree(void* block);
// Calls GCRefObjectFree.
HALVANE_EXPORT void GCRefObjectFreeDebug(void* block);
HALVANE_EXPORT void GCMemberRefFree(void* block);

// A new handle cell for an object; the library's own collector ignores the arguments.
HALVANE_EXPORT GCHandleCell* GCAddObject(intptr_t context, void* object);
HALVANE_EXPORT GCHandleCell* GCAddObjectDebug(intptr_t context, volatile int32_t* count,
                                              void* object);
// Asks whether the object of `cell` may go (nonzero: yes; the library's own collector always
// answers 1) and marks it dead for the member links that track it. A null cell answers 1. With
// kGCFreeCell the cell itself is freed as well.
HALVANE_EXPORT int GCReleaseObject(GCHandleCell* cell, int free_cell);
HALVANE_EXPORT void GCReuseObject(GCHandleCell* cell);

// A new member record for the link at `member_context`. The owner cell may be null. The target
// cell may be null (a link without a target).
HALVANE_EXPORT GCMemberRecord* GCAddMember(intptr_t context, GCHandleCell* owner,
                                           GCHandleCell* target, int32_t kind, void* member_context,
                                           GCMemberCallback callback);
// Rebinds `record` to the object of `target` and sends kGCMemberSet with `argument` to the link.
// A null record does nothing.
HALVANE_EXPORT void GCResetMember(GCMemberRecord* record, GCHandleCell* target, void* argument);
// Sends kGCMemberResolve with `argument` to the link unless the record tracks a target that has
// been released. A null record does nothing.
HALVANE_EXPORT void GCResolveMember(GCMemberRecord* record, void* argument);
// Frees the record; null is ignored.
HALVANE_EXPORT void GCReleaseMember(GCMemberRecord* record);

// Links and events exist for host collectors; the library's own definitions do nothing and
// ignore their arguments. The two that return a value return 0.
HALVANE_EXPORT intptr_t GCAddLink(...);
HALVANE_EXPORT void GCReleaseLink(...);
HALVANE_EXPORT void GCResetLink(...);
HALVANE_EXPORT intptr_t GCCreateEvent(...);
HALVANE_EXPORT void GCReleaseEvent(...);
HALVANE_EXPORT void GCConstructorHook(...);
HALVANE_EXPORT void GCDestructorHook(...);
HALVANE_EXPORT void GCCaptureHook(...);
HALVANE_EXPORT void GCReleaseHook(...);
HALVANE_EXPORT void GCShowBlocks(...);

}  // extern "C"

namespace Processor {

class RefObject;

// The collector functions that the library itself calls, as the dynamic linker resolves them: the
// first definition in the process's global scope (a host's own, when it defines one), else the
// library's. Every call of the library goes through these, never to the definitions above
// directly, so no compiler or linker setting can bind the library to its own collector.
namespace Collector {
intptr_t Attach();
void Detach();
void Cleanup();
void* RefObjectAlloc(size_t size);
void RefObjectFree(void* block);
GCHandleCell* AddObjectDebug(intptr_t context, volatile int32_t* count, void* object);
int ReleaseObject(GCHandleCell* cell, int free_cell);
GCMemberRecord* AddMember(intptr_t context, GCHandleCell* owner, GCHandleCell* target, int32_t kind,
                          void* member_context, GCMemberCallback callback);
void ResetMember(GCMemberRecord* record, GCHandleCell* target, void* argument);
void ResolveMember(GCMemberRecord* record, void* argument);
void ReleaseMember(GCMemberRecord* record);
}  // namespace Collector

// The collector context: 0 while the collector is not attached, otherwise what GCAttach returned.
intptr_t GCContext();

// Attaches the collector when it is not attached yet. Safe to race: when several threads get here
// first, GCAttach is still called once. Called by the first allocation of a reference-counted
// object and by the creation of the singleton registry; nothing attaches the collector at load.
void GCAttachOnce();

// When the collector is attached: GCCleanup, then GCDetach, then the context becomes 0. For the
// module's shutdown, after the singletons are gone.
void GCDetachOnce();

// The handle cell of `object`, made through GCAddObjectDebug on first request and stored in the
// object; null for a null object. Safe to race.
GCHandleCell* GetObjectHandle(RefObject* object);

}  // namespace Processor
