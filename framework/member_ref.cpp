/*
 * Forwards each operation on a member link to the collector, turning the owning objects into their
 * handle cells on the way. The record that either init function stores is what reset, resolve and
 * release pass back, so init comes first and release last.
 */
#include "framework/member_ref.h"

namespace Processor {

void GCMemberInit(MemberRefBase* link, RefObject* target_owner, GCMemberCallback callback,
                  int32_t kind) {
  link->record_ = Collector::AddMember(GCContext(), nullptr, GetObjectHandle(target_owner), kind,
                                       link, callback);
}

void GCMemberInitOwned(MemberRefBase* link, RefObject* owner, RefObject* target_owner,
                       GCMemberCallback callback, int32_t kind) {
  link->record_ = Collector::AddMember(GCContext(), GetObjectHandle(owner),
                                       GetObjectHandle(target_owner), kind, link, callback);
}

void GCMemberReset(MemberRefBase* link, GCMemberTriple* triple) {
  Collector::ResetMember(link->record_, GetObjectHandle(triple->owner), triple);
}

void GCMemberResolve(MemberRefBase* link, void* out) {
  Collector::ResolveMember(link->record_, out);
}

void GCMemberRelease(MemberRefBase* link) {
  Collector::ReleaseMember(link->record_);
  // The record is given up, so the link must not name it any longer.
  link->record_ = nullptr;
}

}  // namespace Processor
