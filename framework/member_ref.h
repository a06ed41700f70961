#pragma once
// Processor::MemberRef<T>: a reference that one reference-counted object holds to another,
// routed through the collector's member hooks so that a host collector can see the link.
#include <cstdint>

#include "framework/atomic.h"
#include "framework/auto_ref.h"
#include "framework/collector.h"
#include "framework/ref_object.h"

namespace Processor {

// The argument of a set (kGCMemberSet): the new target, its owning RefObject, and the slot in
// which the link reports the owner of the target it replaces (null when it had none).
struct GCMemberTriple {
  void* target;
  RefObject* owner;
  RefObject* old_owner;
};

// The part of every member link that the collector operations below work on: the member record.
class MemberRefBase {
 protected:
  MemberRefBase() noexcept : record_(nullptr) {}
  ~MemberRefBase() = default;
  MemberRefBase(const MemberRefBase&) = delete;
  MemberRefBase& operator=(const MemberRefBase&) = delete;

 private:
  friend void GCMemberInit(MemberRefBase* link, RefObject* target_owner, GCMemberCallback callback,
                           int32_t kind);
  friend void GCMemberInitOwned(MemberRefBase* link, RefObject* owner, RefObject* target_owner,
                                GCMemberCallback callback, int32_t kind);
  friend void GCMemberReset(MemberRefBase* link, GCMemberTriple* triple);
  friend void GCMemberResolve(MemberRefBase* link, void* out);
  friend void GCMemberRelease(MemberRefBase* link);

  GCMemberRecord* record_;
};

// Makes the link's member record: GCAddMember with the context, no owner cell, the handle cell of
// the target's owner, `kind`, the link's address as member context and `callback`.
void GCMemberInit(MemberRefBase* link, RefObject* target_owner, GCMemberCallback callback,
                  int32_t kind);
// The same with the handle cell of `owner`, the object that holds the link, as the owner cell.
void GCMemberInitOwned(MemberRefBase* link, RefObject* owner, RefObject* target_owner,
                       GCMemberCallback callback, int32_t kind);
// GCResetMember with the link's record, the handle cell of the triple's owner and the triple.
void GCMemberReset(MemberRefBase* link, GCMemberTriple* triple);
// GCResolveMember with the link's record and `out`.
void GCMemberResolve(MemberRefBase* link, void* out);
// GCReleaseMember with the link's record.
void GCMemberRelease(MemberRefBase* link);

// A link to a T (null allowed) that holds one reference to the target's owner: RefTraits<T>
// names it (for most T the target itself). Every link of the library is of kind
// kGCMemberKindLink. A link is neither copied nor moved: its record knows its address.
template <typename T>
class MemberRef : public MemberRefBase {
 public:
  explicit MemberRef(T* target = nullptr) : target_(nullptr) {
    RefObject* const owner = RefTraits<T>::Owner(target);
    if (owner != nullptr) owner->AddRef();
    GCMemberInit(this, owner, &MemberRef::Callback, kGCMemberKindLink);
    target_ = target;
  }

  ~MemberRef() {
    Clear();
    GCMemberRelease(this);
  }

  // Points the link at `target`: the new owner gains its reference first, the old one loses its
  // own afterwards, so setting the current target again is safe.
  void Set(T* target) {
    RefObject* const owner = RefTraits<T>::Owner(target);
    if (owner != nullptr) owner->AddRef();
    GCMemberTriple triple{target, owner, nullptr};
    GCMemberReset(this, &triple);
    if (triple.old_owner != nullptr) triple.old_owner->Release();
  }

  void Clear() { Set(nullptr); }

  // The target with a reference added, through the collector; null for a cleared link (the
  // collector is then not asked) and for a tracked target that the collector reports released.
  AutoRef<T> Resolve() const {
    AutoRef<T> out;
    if (AtomicLoadPointer(&target_) != nullptr) {
      GCMemberResolve(const_cast<MemberRef*>(this), &out);
    }
    return out;
  }

  // The raw target, no reference added; for comparisons.
  T* Peek() const noexcept { return AtomicLoadPointer(&target_); }

 private:
  static int Callback(void* member_context, int32_t code, void* argument) {
    auto* const self = static_cast<MemberRef*>(static_cast<MemberRefBase*>(member_context));
    switch (code) {
      case kGCMemberSet:
        if (argument == nullptr) {
          AtomicExchangePointer(&self->target_, static_cast<T*>(nullptr));
          break;
        }
        {
          auto* const triple = static_cast<GCMemberTriple*>(argument);
          T* const old = AtomicExchangePointer(&self->target_, static_cast<T*>(triple->target));
          triple->old_owner = RefTraits<T>::Owner(old);
        }
        break;
      case kGCMemberClear:
        AtomicExchangePointer(&self->target_, static_cast<T*>(nullptr));
        break;
      case kGCMemberResolve:
        *static_cast<AutoRef<T>*>(argument) = AtomicLoadPointer(&self->target_);
        break;
    }
    return 0;
  }

  T* volatile target_;
};

#if defined(__i386__)
static_assert(sizeof(MemberRef<RefObject>) == 8, "member record, target");
#endif

}  // namespace Processor
