/*
 * Presents an ordered list of directories as one writable directory. Lookups ask the members in
 * list order until one gives a result, new files and directories go to the head of the list, and
 * unlinking reaches the members throughout the list. Iterators and identifiers remember the list
 * node they came from, so a later open with one goes straight back to that member. Calls that
 * report errors mostly preset "not found" and then replace it with the error taken from the member
 * just asked. Unions, iterators and identifiers share the list by reference count, and the last
 * release deletes the members. Change reports pass through a relay object that can be cut off from
 * its union.
 */
#include "fileobj/list_union_dir.h"

#include <new>
#include <string>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "framework/atomic.h"
#include "framework/mutex.h"

namespace {

// These values only mark where an error was raised. Some serve several places: kTagNoWriteSide
// covers both write-side lookups, and kTagCloneMemory is also used by SetNotification.
constexpr uint64_t kTagFirstAnswer = 0x92657de710d71614ULL;
constexpr uint64_t kTagRouteIterator = 0x6a4bb15b494af792ULL;
constexpr uint64_t kTagRouteIdentifier = 0x2722edb1174d9865ULL;
constexpr uint64_t kTagNoWriteSide = 0x3f7d0c5e1a9b2468ULL;
constexpr uint64_t kTagOpenDir = 0xd10b5ea2c6f39047ULL;
constexpr uint64_t kTagOpenParent = 0x58c2a7e0f41d936bULL;
constexpr uint64_t kTagEnumerateMemory = 0x0e6f92d3b84a1c75ULL;
constexpr uint64_t kTagCloneMemory = 0xa4d8163ef2c0579bULL;
constexpr uint64_t kTagWrapMemory = 0x7b21f09c4e6ad385ULL;
constexpr uint64_t kTagCompare = 0xc93e46a1d07b2f58ULL;
constexpr uint64_t kTagCompareIdentifiers = 0x15fa8d70b3c2e946ULL;
constexpr uint64_t kTagGetFlags = 0xe0475c9b2d16af83ULL;
constexpr uint64_t kTagControl = 0x6d3a1f85c0e79b24ULL;
constexpr uint64_t kTagUnlink = 0xb8e250d7194fa36cULL;
constexpr uint64_t kTagUnlinkMemory = 0x2f94c6e0a85d17b3ULL;
constexpr uint64_t kTagMakeDir = 0x47a0db3962e5c18fULL;
constexpr uint64_t kTagCreate = 0x9c16e84f3a07d2b5ULL;
constexpr uint64_t kTagIterNext = 0x03d7b9a5e26c4f81ULL;

// What GetFlags returns when there is no first member to ask.
constexpr uint32_t kDefaultFlags = 137;

Common::Error NotFound(uint64_t tag) {
  return MakeFileError(tag, FileErrNotFound, FileMsgNotFound);
}

// The member's write sides. A member without one answers as the interface defaults do, with
// 0x4000e, which the caller then moves into the union like any member error.
rio_dir* RioSide(i_dir& member) {
  rio_dir* rio = dynamic_cast<rio_dir*>(&member);
  if (rio == nullptr) {
    // The error goes on the member, not the union, because the caller's next step is to take the
    // member's error.
    member.SetError(MakeFileError(kTagNoWriteSide, FileErrNotSupported, FileMsgNotSupported));
  }
  return rio;
}

// Asks for less than RioSide: o_dir is enough for changes by name, while opening or creating files
// needs the full rio_dir.
o_dir* WriteSide(i_dir& member) {
  o_dir* write = dynamic_cast<o_dir*>(&member);
  if (write == nullptr) {
    member.SetError(MakeFileError(kTagNoWriteSide, FileErrNotSupported, FileMsgNotSupported));
  }
  return write;
}

// Asks `member` and throws its error away: for the questions a union asks on its own behalf, after
// which no member is left holding an error.
uint32_t CompareQuietly(i_dir& member, i_dir* other) {
  const uint32_t answer = member.Compare(other);
  Common::DiscardError(TakeError(member));
  return answer;
}

}  // namespace

// DirList

DirList& DirList::Add(i_dir* dir) {
  // The list is frozen as soon as anyone holds a reference, so walkers can follow nodes without a
  // lock. A refused directory, here or when the node cannot be allocated, is not owned by the
  // list, and the only sign is that no node was added.
  if (Processor::AtomicLoad(&count_) != 0) return *this;
  Node* node = new (std::nothrow) Node{nullptr, tail_, dir};
  if (node == nullptr) return *this;
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  return *this;
}

void DirList::AddRef() noexcept { Processor::AtomicIncrement(&count_); }

// The count starts at zero, so a list nobody has referenced must be given an AddRef before a
// Release can delete it.
void DirList::Release() noexcept {
  if (Processor::AtomicDecrement(&count_) == 0) delete this;
}

// Members die in reverse order of adding. Each node is unlinked before its directory is deleted,
// so head_ and tail_ never lead to a node that is going away.
DirList::~DirList() {
  while (tail_ != nullptr) {
    Node* node = tail_;
    tail_ = node->previous;
    if (tail_ == nullptr) {
      head_ = nullptr;
    } else {
      tail_->next = nullptr;
    }
    delete node->dir;
    delete node;
  }
}

// list_union_dir: construction and the shared helpers

list_union_dir::list_union_dir(DirList* list, const FileAttributes* file_attributes,
                               const FileAttributes* dir_attributes)
    : list_(list),
      file_attributes_(file_attributes != nullptr ? *file_attributes : FileAttributes{}),
      dir_attributes_(dir_attributes != nullptr ? *dir_attributes : FileAttributes{}),
      has_file_attributes_(file_attributes != nullptr),
      has_dir_attributes_(dir_attributes != nullptr) {
  // This reference is what stops further Add calls, so a list has to be filled before it is handed
  // to a union.
  if (list_ != nullptr) list_->AddRef();
  InitRecursiveMutex(&mutex_);
  // May come out null when memory is short. The union still works then, and only SetNotification
  // with a callback reports the failure.
  own_notification_ = new (std::nothrow) union_dir_notification(this);
}

// The order matters. The members first lose their pointer to the relay, then the list may go and
// take them along, then the relay forgets this union. The mutex goes last because DeliverChange
// locks it, and after Detach the relay can no longer call that.
list_union_dir::~list_union_dir() {
  DropUserNotification();
  if (list_ != nullptr) list_->Release();
  list_ = nullptr;
  if (own_notification_ != nullptr) {
    own_notification_->Detach();
    own_notification_->Release();
  }
  MutexDestroy(&mutex_);
}

void list_union_dir::StoreNotFound(uint64_t tag) { SetError(NotFound(tag)); }

// Success is moved as well as failure: a member without an error clears whatever the union held,
// which is how a preset "not found" goes away.
void list_union_dir::MoveError(i_dir& member) { SetError(TakeError(member)); }

// Looks at the head node only. If its directory is null the answer is null, and later members do
// not stand in for it.
i_dir* list_union_dir::FirstMember() const noexcept {
  if (list_ == nullptr || list_->Head() == nullptr) return nullptr;
  return list_->Head()->dir;
}

template <typename Result, typename Operation>
Result* list_union_dir::FirstAnswer(Operation operation) {
  // This preset is what the caller sees if there is no list or no usable member; otherwise each
  // member's error overwrites the one before. With three members where the first fails and the
  // second answers, the union ends with the second's error state and the third is not asked. If
  // all fail, the last member's error remains.
  StoreNotFound(kTagFirstAnswer);
  if (list_ == nullptr) return nullptr;
  for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
    if (node->dir == nullptr) continue;
    Result* result = operation(*node->dir);
    MoveError(*node->dir);
    if (result != nullptr) return result;
  }
  return nullptr;
}

template <typename Operation>
void list_union_dir::FirstChange(Operation operation) {
  // Changes return no pointer, so success is read from the error instead: the walk stops at the
  // first member that leaves the union good. A name present in two members is therefore changed in
  // the first one only.
  StoreNotFound(kTagFirstAnswer);
  if (list_ == nullptr) return;
  for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
    if (node->dir == nullptr) continue;
    operation(*node->dir);
    MoveError(*node->dir);
    if (good()) return;
  }
}

// An iterator of this union (or of another union over any list: the node is used as it stands)
// reaches only the member that produced its entry; any other iterator is offered to every member.
template <typename Result, typename Operation>
Result* list_union_dir::RouteIterator(i_dir::iterator* entry, Operation operation) {
  // The cast separates entries made by a union from foreign ones. The member gets its own inner
  // iterator, not the wrapper, so with unions nested in unions each level strips one layer.
  auto* own = dynamic_cast<list_union_dir_iter*>(entry);
  if (own == nullptr) {
    return FirstAnswer<Result>([&](i_dir& member) { return operation(member, entry); });
  }
  DirList::Node* node = own->GetNode();
  i_dir::iterator* inner = own->GetMemberIterator();
  // The inner iterator is null when the walk found no member to enumerate or the last Enumerate
  // failed; such an entry names nothing that could be opened.
  if (node == nullptr || node->dir == nullptr || inner == nullptr) {
    StoreNotFound(kTagRouteIterator);
    return nullptr;
  }
  Result* result = operation(*node->dir, inner);
  MoveError(*node->dir);
  return result;
}

template <typename Result, typename Operation>
Result* list_union_dir::RouteIdentifier(const file_identifier* id, Operation operation) {
  // Same scheme as RouteIterator. The node stays valid even if the union that produced the
  // identifier is gone, because the identifier holds a reference on the list.
  auto* own = dynamic_cast<const list_union_dir_id*>(id);
  if (own == nullptr) {
    return FirstAnswer<Result>([&](i_dir& member) { return operation(member, id); });
  }
  DirList::Node* node = own->GetNode();
  const file_identifier* inner = own->GetMemberIdentifier();
  if (node == nullptr || node->dir == nullptr || inner == nullptr) {
    StoreNotFound(kTagRouteIdentifier);
    return nullptr;
  }
  Result* result = operation(*node->dir, inner);
  MoveError(*node->dir);
  return result;
}

// A directory that is one of the members itself becomes a new union over the list, so that "."
// and Clone stay unions. Anything else is the member's own object; one that has no write side (a
// read-only member's subdirectory) is wrapped in a union of its own, since the result must be a
// rio_dir.
rio_dir* list_union_dir::ReplaceResult(i_dir* dir) {
  // Takes ownership of `dir`: it is returned, handed to a wrapper or deleted. Null passes straight
  // through, so the error left by the lookup stays for the caller.
  if (dir == nullptr) return nullptr;
  if (list_ != nullptr) {
    for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
      // The quiet comparison keeps the union's error from the lookup untouched, since these
      // answers are not what the caller asked for.
      if (node->dir == nullptr || CompareQuietly(*node->dir, dir) != 0) continue;
      delete dir;
      return CloneUnion();
    }
  }
  if (rio_dir* rio = dynamic_cast<rio_dir*>(dir)) return rio;
  DirList* single = new (std::nothrow) DirList();
  if (single != nullptr) single->Add(dir);
  // Add gives no failure result, so an empty list is the sign that its node could not be
  // allocated.
  if (single == nullptr || single->Head() == nullptr) {
    if (single != nullptr) {
      // Taking the count from zero to one and back is the way to delete a list that nobody holds
      // yet.
      single->AddRef();
      single->Release();
    }
    // The list never took the directory, so it must be deleted by hand here. In the failure below
    // the list does own it, and releasing the list deletes both.
    delete dir;
    SetError(MakeFileError(kTagWrapMemory, FileErrNoMemory, FileMsgNoMemory));
    return nullptr;
  }
  list_union_dir* wrapper = new (std::nothrow) list_union_dir(single, nullptr, nullptr);
  if (wrapper == nullptr) {
    single->AddRef();
    single->Release();
    SetError(MakeFileError(kTagWrapMemory, FileErrNoMemory, FileMsgNoMemory));
  }
  return wrapper;
}

// The clone shares the same list and members, not copies of them. It starts without the default
// attributes and without the user's notification.
list_union_dir* list_union_dir::CloneUnion() {
  list_union_dir* clone = new (std::nothrow) list_union_dir(list_, nullptr, nullptr);
  if (clone == nullptr) SetError(MakeFileError(kTagCloneMemory, FileErrNoMemory, FileMsgNoMemory));
  return clone;
}

// Openings

ri_file* list_union_dir::OpenFile(const char16_t* name, bool shared) {
  return FirstAnswer<ri_file>([&](i_dir& member) { return member.OpenFile(name, shared); });
}

ri_file* list_union_dir::OpenFile(i_dir::iterator* entry, bool shared) {
  return RouteIterator<ri_file>(
      entry, [&](i_dir& member, i_dir::iterator* e) { return member.OpenFile(e, shared); });
}

ri_file* list_union_dir::OpenFile(const file_identifier* id, bool shared) {
  return RouteIdentifier<ri_file>(
      id, [&](i_dir& member, const file_identifier* i) { return member.OpenFile(i, shared); });
}

// The first member in which the name opens as a directory that can be enumerated: every member
// answers OpenDir with an object, existing or not.
rio_dir* list_union_dir::OpenDir(const char16_t* name) {
  StoreNotFound(kTagOpenDir);
  if (list_ == nullptr) return nullptr;
  i_dir* found = nullptr;
  for (DirList::Node* node = list_->Head(); node != nullptr && found == nullptr;
       node = node->next) {
    if (node->dir == nullptr) continue;
    i_dir* dir = node->dir->OpenDir(name);
    MoveError(*node->dir);
    if (dir == nullptr) continue;
    // The enumeration serves only as a test that the directory can be read, and its iterator is
    // deleted at once. Without it the first member would always win, even for a name that exists
    // only in a later one.
    i_dir::iterator* entries = dir->Enumerate();
    // Must come before the delete below, as the reason for the failure is held by the opened
    // directory itself.
    MoveError(*dir);
    if (entries == nullptr) {
      delete dir;
      continue;
    }
    delete entries;
    found = dir;
  }
  return ReplaceResult(found);
}

rio_dir* list_union_dir::OpenDir(i_dir::iterator* entry) {
  return ReplaceResult(RouteIterator<i_dir>(
      entry, [](i_dir& member, i_dir::iterator* e) { return member.OpenDir(e); }));
}

rio_dir* list_union_dir::OpenDir(const file_identifier* id) {
  return ReplaceResult(RouteIdentifier<i_dir>(
      id, [](i_dir& member, const file_identifier* i) { return member.OpenDir(i); }));
}

// Each member gets the caller's path as it stands; only the member that answers advances it.
rio_dir* list_union_dir::OpenParent(const char16_t** path) {
  if (path == nullptr || *path == nullptr) {
    StoreNotFound(kTagOpenParent);
    return nullptr;
  }
  // Kept apart because the lambda writes through `path` on success, while each member has to start
  // from the caller's position.
  const char16_t* const original = *path;
  return ReplaceResult(FirstAnswer<i_dir>([&](i_dir& member) {
    const char16_t* rest = original;
    i_dir* parent = member.OpenParent(&rest);
    if (parent != nullptr) *path = rest;
    return parent;
  }));
}

rio_dir* list_union_dir::OpenKnownDir(uint32_t id) {
  return ReplaceResult(FirstAnswer<i_dir>([&](i_dir& member) { return member.OpenKnownDir(id); }));
}

// Status

i_dir::iterator* list_union_dir::Enumerate() {
  auto* entries = new (std::nothrow) list_union_dir_iter(list_);
  if (entries == nullptr) {
    SetError(MakeFileError(kTagEnumerateMemory, FileErrNoMemory, FileMsgNoMemory));
    return nullptr;
  }
  // Moves onto the first entry, so the caller gets an iterator that is already positioned and must
  // read it before calling Next.
  entries->Next();
  // Enumerating a union succeeds even when its members are empty or cannot be read. That outcome
  // is held in the iterator's own error, not here.
  ClearError();
  return entries;
}

i_dir::iterator* list_union_dir::Stat(const char16_t* name) {
  return FirstAnswer<i_dir::iterator>([&](i_dir& member) { return member.Stat(name); });
}

i_dir::iterator* list_union_dir::Stat(const file_identifier* id) {
  return RouteIdentifier<i_dir::iterator>(
      id, [](i_dir& member, const file_identifier* i) { return member.Stat(i); });
}

i_dir::iterator* list_union_dir::StatSelf() {
  return FirstAnswer<i_dir::iterator>([](i_dir& member) { return member.StatSelf(); });
}

const char16_t* list_union_dir::GetPath() {
  return FirstAnswer<const char16_t>([](i_dir& member) { return member.GetPath(); });
}

uint32_t list_union_dir::Compare(i_dir* other) {
  constexpr uint32_t kSame = 0, kInside = 1, kNeither = 2;
  StoreNotFound(kTagCompare);
  if (list_ == nullptr || other == nullptr) return kNeither;

  // Two unions are the same only if their lists match position by position, so [A, B] against [B,
  // A] gives 2. A member lying inside its counterpart also gives 2, because anything but "same"
  // ends the comparison.
  if (auto* union_other = dynamic_cast<list_union_dir*>(other)) {
    if (union_other->list_ == nullptr) return kNeither;
    DirList::Node* mine = list_->Head();
    DirList::Node* theirs = union_other->list_->Head();
    for (; mine != nullptr && theirs != nullptr; mine = mine->next, theirs = theirs->next) {
      // A null member matches only a null member at the same position.
      if (mine->dir == nullptr) {
        if (theirs->dir != nullptr) return kNeither;
        continue;
      }
      const uint32_t answer = mine->dir->Compare(theirs->dir);
      MoveError(*mine->dir);
      if (answer != kSame) return kNeither;
    }
    // The loop stops at the shorter list, so both must have run out: [A, B] against [A] leaves
    // `mine` on B and gives 2.
    return mine == nullptr && theirs == nullptr ? kSame : kNeither;
  }

  // Equal to one member is not equal to the union: only "inside a member" counts.
  for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
    if (node->dir == nullptr) continue;
    const uint32_t answer = node->dir->Compare(other);
    MoveError(*node->dir);
    if (answer == kInside) return kInside;
  }
  return kNeither;
}

// Levels: union identifier, node, member. At each level, neither present is equal and only one
// present sorts that one first; both present go on.
int32_t list_union_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  StoreNotFound(kTagCompareIdentifiers);
  // The value 2 is not an ordering; it means both sides are present and the next level decides. If
  // only `a` is present the result is 1, if only `b` is, -1.
  auto level = [](bool has_a, bool has_b) -> int32_t {
    if (has_a == has_b) return has_a ? 2 : 0;
    return has_a ? 1 : -1;
  };
  auto* union_a = dynamic_cast<const list_union_dir_id*>(a);
  auto* union_b = dynamic_cast<const list_union_dir_id*>(b);
  int32_t step = level(union_a != nullptr, union_b != nullptr);
  if (step != 2) return step;
  DirList::Node* node_a = union_a->GetNode();
  DirList::Node* node_b = union_b->GetNode();
  step = level(node_a != nullptr, node_b != nullptr);
  if (step != 2) return step;
  step = level(node_a->dir != nullptr, node_b->dir != nullptr);
  if (step != 2) return step;

  // The nodes may belong to different lists, so the directories are compared rather than the
  // pointers. Only when they are the same directory are the inner identifiers passed to the
  // member.
  const uint32_t same_member = node_a->dir->Compare(node_b->dir);
  MoveError(*node_a->dir);
  if (same_member != 0) return 1;
  const int32_t order = node_a->dir->CompareIdentifiers(union_a->GetMemberIdentifier(),
                                                        union_b->GetMemberIdentifier());
  MoveError(*node_a->dir);
  return order;
}

uint32_t list_union_dir::GetFlags() {
  StoreNotFound(kTagGetFlags);
  i_dir* first = FirstMember();
  if (first == nullptr) return kDefaultFlags;
  const uint32_t flags = first->GetFlags();
  MoveError(*first);
  return flags;
}

void list_union_dir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
  // The base class answers first, so its values stand when there is no first member. GetLabel
  // below works the same way.
  i_dir::GetSpace(total, free, available);
  i_dir* first = FirstMember();
  if (first == nullptr) return;
  first->GetSpace(total, free, available);
  MoveError(*first);
}

void list_union_dir::GetLabel(char16_t* buffer, uint32_t size) {
  i_dir::GetLabel(buffer, size);
  i_dir* first = FirstMember();
  if (first == nullptr) return;
  first->GetLabel(buffer, size);
  MoveError(*first);
}

// Leaves the union's error alone, which UnlinkFromMembers relies on: it calls this for every
// character after presetting its own error.
bool list_union_dir::IsSeparator(char16_t c) {
  i_dir* first = FirstMember();
  return first != nullptr ? first->IsSeparator(c) : i_dir::IsSeparator(c);
}

char16_t list_union_dir::GetSeparator() {
  i_dir* first = FirstMember();
  return first != nullptr ? first->GetSeparator() : i_dir::GetSeparator();
}

void list_union_dir::Control(RequestBlock* request) {
  StoreNotFound(kTagControl);
  i_dir* first = FirstMember();
  if (first == nullptr) return;
  first->Control(request);
  MoveError(*first);
}

// Notifications

void list_union_dir::DropUserNotification() {
  {
    ScopedLock guard(&mutex_);
    // Returning early also matters for shared lists: a union that has no notification installed
    // must not clear the one another union has set on the same members.
    if (user_notification_ == nullptr) return;
  }
  if (list_ != nullptr) {
    // The mutex is not held while calling into the members. A member that waits on a lock of its
    // own while delivering a change to this union could otherwise deadlock with this thread.
    for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
      if (node->dir != nullptr) node->dir->SetNotification(nullptr);
    }
  }
  ScopedLock guard(&mutex_);
  // Checked again, because another thread may have dropped the notification while the mutex was
  // free.
  if (user_notification_ != nullptr) user_notification_->Release();
  user_notification_ = nullptr;
}

// The new notification is referenced before the old one is dropped, so that installing the one
// already installed does not free it on the way.
void list_union_dir::SetNotification(notification* callback) {
  if (callback != nullptr) callback->AddRef();
  DropUserNotification();
  ClearError();
  if (callback == nullptr) return;
  if (own_notification_ == nullptr) {
    // Gives back the reference taken above. The previous notification is already gone by now, so
    // the union is left with none.
    callback->Release();
    SetError(MakeFileError(kTagCloneMemory, FileErrNoMemory, FileMsgNoMemory));
    return;
  }
  {
    ScopedLock guard(&mutex_);
    // Stored before the members receive the relay, so a change reported right after registration
    // already finds its receiver.
    user_notification_ = callback;
  }
  if (list_ == nullptr) return;
  for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
    // Members get the relay rather than the user's object, so the user is told that the union
    // changed and not which member did.
    if (node->dir != nullptr) node->dir->SetNotification(own_notification_);
  }
}

void list_union_dir::DeliverChange() {
  // Held through the callback so that another thread cannot release the notification while it
  // runs. The mutex is recursive, so a callback that calls SetNotification on the same thread does
  // not block itself.
  ScopedLock guard(&mutex_);
  if (user_notification_ != nullptr) user_notification_->OnChange(this);
}

void list_union_dir::Rearm() {
  if (list_ == nullptr) return;
  for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
    if (node->dir != nullptr) node->dir->Rearm();
  }
}

// Files for writing

ro_file* list_union_dir::OpenFileForWrite(const char16_t* name, bool shared) {
  return FirstAnswer<ro_file>([&](i_dir& member) -> ro_file* {
    // A member without a write side yields null and "not supported", and the search goes on. If
    // the last member asked is such a one, "not supported" is the union's final error even when
    // earlier members said "not found". The other openings for writing by name behave alike.
    rio_dir* rio = RioSide(member);
    return rio != nullptr ? rio->OpenFileForWrite(name, shared) : nullptr;
  });
}

ro_file* list_union_dir::OpenFileForWrite(i_dir::iterator* entry, bool shared) {
  return RouteIterator<ro_file>(entry, [&](i_dir& member, i_dir::iterator* e) -> ro_file* {
    rio_dir* rio = RioSide(member);
    return rio != nullptr ? rio->OpenFileForWrite(e, shared) : nullptr;
  });
}

ro_file* list_union_dir::OpenFileForWrite(const file_identifier* id, bool shared) {
  return RouteIdentifier<ro_file>(id, [&](i_dir& member, const file_identifier* i) -> ro_file* {
    rio_dir* rio = RioSide(member);
    return rio != nullptr ? rio->OpenFileForWrite(i, shared) : nullptr;
  });
}

rio_file* list_union_dir::OpenFileRW(const char16_t* name, bool shared) {
  return FirstAnswer<rio_file>([&](i_dir& member) -> rio_file* {
    rio_dir* rio = RioSide(member);
    return rio != nullptr ? rio->OpenFileRW(name, shared) : nullptr;
  });
}

rio_file* list_union_dir::OpenFileRW(i_dir::iterator* entry, bool shared) {
  return RouteIterator<rio_file>(entry, [&](i_dir& member, i_dir::iterator* e) -> rio_file* {
    rio_dir* rio = RioSide(member);
    return rio != nullptr ? rio->OpenFileRW(e, shared) : nullptr;
  });
}

rio_file* list_union_dir::OpenFileRW(const file_identifier* id, bool shared) {
  return RouteIdentifier<rio_file>(id, [&](i_dir& member, const file_identifier* i) -> rio_file* {
    rio_dir* rio = RioSide(member);
    return rio != nullptr ? rio->OpenFileRW(i, shared) : nullptr;
  });
}

// The new file is made before any old one is removed: when the first member cannot create it,
// the copies in the other members are all still there.
rio_file* list_union_dir::CreateFileRW(const char16_t* name, bool shared,
                                       const FileAttributes* attributes) {
  StoreNotFound(kTagCreate);
  i_dir* first = FirstMember();
  if (first == nullptr) return nullptr;
  // The stored defaults apply only when the caller passes no attributes. The flag tells whether
  // the union was given any at construction.
  if (attributes == nullptr && has_file_attributes_) attributes = &file_attributes_;
  rio_dir* rio = RioSide(*first);
  rio_file* file = rio != nullptr ? rio->CreateFileRW(name, shared, attributes) : nullptr;
  MoveError(*first);
  if (file == nullptr) return nullptr;
  // Saved because the unlinking below overwrites the error, and usually ends in "not found" since
  // no other member has the name.
  const Common::Error created = GetError();
  // Removes copies in the other members. Enumeration does not merge equal names, so an old copy
  // would appear as a second entry beside the new file.
  UnlinkFromMembers(name, first);
  SetError(created);
  return file;
}

// Changes

void list_union_dir::Unlink(const char16_t* name) { UnlinkFromMembers(name, nullptr); }

// A name with a separator whose leading part opens as one of the members themselves is removed by
// its last component; any other name goes to the members as it is. Every member is asked, and the
// union ends without error when at least one of them removed the name. `skip`, and any member that
// is the same directory as `skip`, is left alone.
void list_union_dir::UnlinkFromMembers(const char16_t* name, i_dir* skip) {
  StoreNotFound(kTagUnlink);
  // A null or empty name removes nothing and ends as "not found".
  if (list_ == nullptr || name == nullptr || name[0] == u'\0') return;

  const char16_t* target = name;
  const char16_t* last_separator = nullptr;
  for (const char16_t* c = name; *c != u'\0'; ++c) {
    if (IsSeparator(*c)) last_separator = c;
  }
  if (last_separator != nullptr) {
    std::u16string prefix;
    try {
      // Takes the part before the last separator, without the separator. With '/' as separator,
      // "sub/a.txt" gives "sub"; the target stays "sub/a.txt" unless a member compares equal to
      // that directory, and then becomes "a.txt".
      prefix.assign(name, last_separator);
    } catch (const std::bad_alloc&) {
      // The exception is turned into an error here, before anything has been removed.
      SetError(MakeFileError(kTagUnlinkMemory, FileErrNoMemory, FileMsgNoMemory));
      return;
    }
    rio_dir* parent = OpenDir(prefix.c_str());
    // If the leading part opens nowhere, no member is asked to unlink, and the error from OpenDir
    // is what the caller sees.
    if (parent == nullptr) return;
    for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
      if (node->dir != nullptr && CompareQuietly(*node->dir, parent) == 0) {
        target = last_separator + 1;
        break;
      }
    }
    delete parent;
    // OpenDir succeeded and changed the union's error. Without this second preset, an unlink that
    // fails in every member would look like a success.
    StoreNotFound(kTagUnlink);
  }

  for (DirList::Node* node = list_->Head(); node != nullptr; node = node->next) {
    if (node->dir == nullptr || node->dir == skip) continue;
    // The same directory may be in the list as two different objects, which the pointer test
    // misses. Without this check CreateFileRW would delete the file it has just made.
    if (skip != nullptr && CompareQuietly(*skip, node->dir) == 0) continue;
    o_dir* write = WriteSide(*node->dir);
    if (write != nullptr) write->Unlink(target);
    const Common::Error removed = TakeError(*node->dir);
    if (removed.Code() == 0) {
      // Later failures never touch the union's error, so one success is enough: "not found",
      // removed, "not found" ends without error. If every member fails, the preset "not found"
      // remains, whatever reasons they gave.
      ClearError();
    } else {
      // One member that removes the name is enough; the others' errors (most often "not found")
      // are dropped.
      Common::DiscardError(removed);
    }
  }
}

void list_union_dir::Rename(const char16_t* old_name, const char16_t* new_name) {
  // Both names go to the same member, so a rename does not move anything from one member to
  // another.
  FirstChange([&](i_dir& member) {
    if (o_dir* write = WriteSide(member)) write->Rename(old_name, new_name);
  });
}

void list_union_dir::Link(const char16_t* name, const char16_t* target) {
  FirstChange([&](i_dir& member) {
    if (o_dir* write = WriteSide(member)) write->Link(name, target);
  });
}

void list_union_dir::Symlink(const char16_t* name, const char16_t* target, uint32_t kind,
                             uint32_t reserved) {
  // Unlike MakeDir, this and Link are not tied to the first member; the first one that accepts the
  // change gets the new name.
  FirstChange([&](i_dir& member) {
    if (o_dir* write = WriteSide(member)) write->Symlink(name, target, kind, reserved);
  });
}

// Only the first member: a directory made elsewhere would not be where the union puts new files.
void list_union_dir::MakeDir(const char16_t* name, const FileAttributes* attributes) {
  StoreNotFound(kTagMakeDir);
  i_dir* first = FirstMember();
  if (first == nullptr) return;
  if (attributes == nullptr && has_dir_attributes_) attributes = &dir_attributes_;
  if (o_dir* write = WriteSide(*first)) write->MakeDir(name, attributes);
  // Also runs when the member has no write side, and then carries its "not supported" into the
  // union.
  MoveError(*first);
}

void list_union_dir::RemoveDir(const char16_t* name) {
  // Stops at the first member that removes the directory. Unlike Unlink, a directory of the same
  // name in a later member stays.
  FirstChange([&](i_dir& member) {
    if (o_dir* write = WriteSide(member)) write->RemoveDir(name);
  });
}

void list_union_dir::SetAttributes(const char16_t* name, const FileAttributes* attributes) {
  FirstChange([&](i_dir& member) {
    if (o_dir* write = WriteSide(member)) write->SetAttributes(name, attributes);
  });
}

void list_union_dir::SetAttributes(const char16_t* name, uint32_t attributes) {
  FirstChange([&](i_dir& member) {
    if (o_dir* write = WriteSide(member)) write->SetAttributes(name, attributes);
  });
}

// list_union_dir_object

list_union_dir_object::list_union_dir_object(DirList::Node* node, DirList* list) noexcept
    : node_(node), list_(list) {
  // The reference keeps node_ valid, because nodes live as long as their list. Iterators and
  // identifiers can therefore outlive the union that made them.
  if (list_ != nullptr) list_->AddRef();
}

list_union_dir_object::~list_union_dir_object() {
  if (list_ != nullptr) list_->Release();
}

// list_union_dir_iter

list_union_dir_iter::list_union_dir_iter(DirList* list) noexcept
    : list_union_dir_object(nullptr, list) {}

// The inner iterator is deleted here, before the base destructor releases the list, because that
// release may delete the directory it belongs to.
list_union_dir_iter::~list_union_dir_iter() { delete member_; }

// The walk starts at the head on the first Next. The position never moves past the last node or
// onto a null member, and a member whose Enumerate failed is left behind, so that once the walk
// has ended every further Next leaves it ended instead of starting over.
void list_union_dir_iter::Next() {
  SetError(NotFound(kTagIterNext));
  if (member_ != nullptr) {
    member_->Next();
    SetError(TakeError(*member_));
  }
  // Runs until an entry is found or the list ends, so empty and unreadable members are passed over
  // within one call. With A holding one entry, B none and C one, the first Next lands in A, the
  // second goes through B to C, and the third ends the walk.
  while (member_ == nullptr || AtEnd(*this)) {
    DirList::Node* next =
        node_ != nullptr ? node_->next : (list_ != nullptr ? list_->Head() : nullptr);
    // Returns with node_ unchanged and the last error still set, which marks the end. A null
    // member stops the walk here, whereas the other list loops skip it.
    if (next == nullptr || next->dir == nullptr) return;
    node_ = next;
    delete member_;
    // A new iterator already stands on its first entry, so Next must not be called on it here or
    // that entry would be lost.
    member_ = node_->dir->Enumerate();
    if (member_ != nullptr) {
      SetError(TakeError(*member_));
    } else {
      // Without an iterator the reason is held by the directory. Taking it also leaves the member
      // without a stale error, and it survives only if no further member follows.
      SetError(TakeError(*node_->dir));
    }
  }
}

file_identifier* list_union_dir_iter::GetIdentifier() {
  if (member_ == nullptr) return nullptr;
  file_identifier* inner = member_->GetIdentifier();
  if (inner == nullptr) return nullptr;
  // The new identifier takes ownership of the inner one; if it cannot be allocated, the inner one
  // has to be deleted here.
  auto* id = new (std::nothrow) list_union_dir_id(node_, list_, inner);
  if (id == nullptr) delete inner;
  return id;
}

// This and the accessors below answer with null, zero or false while there is no inner iterator,
// which happens when the list has nothing to enumerate or the last Enumerate failed.
const char16_t* list_union_dir_iter::GetName() {
  return member_ != nullptr ? member_->GetName() : nullptr;
}

uint32_t list_union_dir_iter::QueryExtra1() {
  return member_ != nullptr ? member_->QueryExtra1() : 0;
}

const char16_t* list_union_dir_iter::GetName2() {
  return member_ != nullptr ? member_->GetName2() : nullptr;
}

uint64_t list_union_dir_iter::GetSize() { return member_ != nullptr ? member_->GetSize() : 0; }

uint64_t list_union_dir_iter::GetAllocatedSize() {
  return member_ != nullptr ? member_->GetAllocatedSize() : 0;
}

uint32_t list_union_dir_iter::GetType() { return member_ != nullptr ? member_->GetType() : 0; }

uint64_t list_union_dir_iter::GetMTime() { return member_ != nullptr ? member_->GetMTime() : 0; }

uint64_t list_union_dir_iter::GetCreationTime() {
  return member_ != nullptr ? member_->GetCreationTime() : 0;
}

uint64_t list_union_dir_iter::GetATime() { return member_ != nullptr ? member_->GetATime() : 0; }

uint32_t list_union_dir_iter::GetAttributes() {
  return member_ != nullptr ? member_->GetAttributes() : 0;
}

uint32_t list_union_dir_iter::GetMode() { return member_ != nullptr ? member_->GetMode() : 0; }

bool list_union_dir_iter::IsHidden() { return member_ != nullptr && member_->IsHidden(); }

uint32_t list_union_dir_iter::GetUid() { return member_ != nullptr ? member_->GetUid() : 0; }

uint32_t list_union_dir_iter::GetGid() { return member_ != nullptr ? member_->GetGid() : 0; }

uint32_t list_union_dir_iter::QueryExtra3() {
  return member_ != nullptr ? member_->QueryExtra3() : 0;
}

uint32_t list_union_dir_iter::GetLinkCount() {
  return member_ != nullptr ? member_->GetLinkCount() : 0;
}

uint32_t list_union_dir_iter::GetDeviceMajor() {
  return member_ != nullptr ? member_->GetDeviceMajor() : 0;
}

uint32_t list_union_dir_iter::GetDeviceMinor() {
  return member_ != nullptr ? member_->GetDeviceMinor() : 0;
}

uint32_t list_union_dir_iter::QueryExtra4() {
  return member_ != nullptr ? member_->QueryExtra4() : 0;
}

// list_union_dir_id

list_union_dir_id::list_union_dir_id(DirList::Node* node, DirList* list,
                                     file_identifier* member) noexcept
    : list_union_dir_object(node, list), member_(member) {}

// As with the iterator, the inner identifier goes before the base class gives up the list.
list_union_dir_id::~list_union_dir_id() { delete member_; }

file_identifier* list_union_dir_id::Clone() const {
  file_identifier* inner = nullptr;
  if (member_ != nullptr) {
    inner = member_->Clone();
    // A failed inner copy fails the whole clone. An identifier without its inner part would be
    // taken as valid but could only be routed to "not found".
    if (inner == nullptr) return nullptr;
  }
  // The inner identifier is copied, while the node is shared and protected by a list reference of
  // the clone's own.
  auto* clone = new (std::nothrow) list_union_dir_id(node_, list_, inner);
  if (clone == nullptr) delete inner;
  return clone;
}

// union_dir_notification

union_dir_notification::union_dir_notification(list_union_dir* owner) : owner_(owner) {
  InitRecursiveMutex(&mutex_);
}

union_dir_notification::~union_dir_notification() { MutexDestroy(&mutex_); }

// Holding the own mutex through the delivery keeps the owner alive: its destructor detaches under
// the same mutex.
void union_dir_notification::OnChange(i_dir* /*changed*/) {
  // The lock order is this mutex first, then the union's inside DeliverChange. Code that holds the
  // union's mutex must not call into the relay, or two threads could block each other.
  ScopedLock guard(&mutex_);
  if (owner_ != nullptr) owner_->DeliverChange();
}

// Waits for a delivery running on another thread to finish. Afterwards OnChange does nothing, so
// the relay can outlive its union while others still hold references to it.
void union_dir_notification::Detach() {
  ScopedLock guard(&mutex_);
  owner_ = nullptr;
}
