#pragma once
// list_union_dir: an ordered list of member directories seen as one read-write directory.
//
// Reads look through the members in list order and take the first answer; most changes go to the
// first member that accepts them; an enumeration walks all members one after another, with no
// duplicate removal. The union hands out its own iterators and identifiers, which remember the
// member that produced an entry, so that a later operation on that entry reaches that member only.
// Change notifications of all members are fanned into one, delivered with the union itself.
//
// The first-answer rule: the union first stores 0x40011 ("The specified file does not exist."),
// then calls the operation on each non-null member in turn and moves the member's error into its
// own (the member is left without error), stopping at the first member that answers (a non-null
// result, or an empty error for a change). So after a failure of every member the union holds the
// last member's error; with no members it holds 0x40011.
//
// Members are i_dir objects. Operations that need a member's write side (rio_dir or o_dir) treat a
// member without one as answering 0x4000e.
//
// Apart from the delivery of notifications, a union is used by one thread at a time.
#include <pthread.h>

#include <cstdint>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"

// The shared member list of one or more unions, their iterators and identifiers. It is filled while
// its count is 0 (Add), then shared; the last Release frees the nodes and deletes the member
// directories through their virtual destructors. Made with new.
class DirList {
 public:
  struct Node {
    Node* next;
    Node* previous;
    i_dir* dir;  // owned by the list; may be null
  };

  DirList() = default;
  DirList(const DirList&) = delete;
  DirList& operator=(const DirList&) = delete;

  // Appends `dir` at the tail, taking ownership of it, but only while the list is not shared yet
  // (count 0) and a node can be allocated. Otherwise nothing happens and `dir` stays the caller's.
  DirList& Add(i_dir* dir);
  void AddRef() noexcept;
  // The last reference frees the list with its member directories.
  void Release() noexcept;

  Node* Head() const noexcept { return head_; }
  Node* Tail() const noexcept { return tail_; }

 private:
  ~DirList();

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  volatile int32_t count_ = 0;
};

class union_dir_notification;

class list_union_dir : public rio_dir {
 public:
  // Holds a reference on `list` (a null list stays null: every operation then answers 0x40011).
  // The records, copied here, are given to member creations when the caller gives none; null
  // records leave the member's default.
  list_union_dir(DirList* list, const FileAttributes* file_attributes,
                 const FileAttributes* dir_attributes);
  // Drops the user notification from the members, releases the list and detaches the union's own
  // notification, so that a member still holding it can fire it harmlessly.
  ~list_union_dir() override;
  list_union_dir(const list_union_dir&) = delete;
  list_union_dir& operator=(const list_union_dir&) = delete;

  // First answer. With a union iterator or identifier the operation is routed to the member that
  // produced the entry only; with a foreign one every member is offered it in turn.
  ri_file* OpenFile(const char16_t* name, bool shared) override;
  ri_file* OpenFile(i_dir::iterator* entry, bool shared) override;
  ri_file* OpenFile(const file_identifier* id, bool shared) override;
  // By name: the first member whose directory can be enumerated. Every result that is one of the
  // members itself becomes a new union over the same list (so OpenDir(".") gives a union); any
  // other is the member's own directory object.
  rio_dir* OpenDir(const char16_t* name) override;
  rio_dir* OpenDir(i_dir::iterator* entry) override;
  rio_dir* OpenDir(const file_identifier* id) override;
  rio_dir* OpenParent(const char16_t** path) override;
  rio_dir* OpenKnownDir(uint32_t id) override;
  // The entries of all members, concatenated in member order. The union's error is cleared.
  i_dir::iterator* Enumerate() override;
  i_dir::iterator* Stat(const char16_t* name) override;
  i_dir::iterator* Stat(const file_identifier* id) override;
  i_dir::iterator* StatSelf() override;
  const char16_t* GetPath() override;
  // 0 for a union over members that compare equal one by one; 1 when `other` lies inside a member;
  // 2 otherwise.
  uint32_t Compare(i_dir* other) override;
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  // The first member's answers (the interface's defaults without one).
  uint32_t GetFlags() override;
  void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
  void GetLabel(char16_t* buffer, uint32_t size) override;
  bool IsSeparator(char16_t c) override;
  char16_t GetSeparator() override;
  void Control(RequestBlock* request) override;
  // Installs `callback` on behalf of all members: a change in any member calls its OnChange with
  // the union. Null removes it.
  void SetNotification(notification* callback) override;
  void Rearm() override;

  ro_file* OpenFileForWrite(const char16_t* name, bool shared) override;
  ro_file* OpenFileForWrite(i_dir::iterator* entry, bool shared) override;
  ro_file* OpenFileForWrite(const file_identifier* id, bool shared) override;
  rio_file* OpenFileRW(const char16_t* name, bool shared) override;
  rio_file* OpenFileRW(i_dir::iterator* entry, bool shared) override;
  rio_file* OpenFileRW(const file_identifier* id, bool shared) override;
  // Creates (or truncates) the file in the first member only; once that succeeded, the name is
  // removed from the other members, so that the new file is the one the union shows. A failed
  // create removes nothing.
  rio_file* CreateFileRW(const char16_t* name, bool shared,
                         const FileAttributes* attributes) override;

  // The write operations, in this order. Unlink removes the name from every member; MakeDir goes
  // to the first member only; the others take the first answer.
  void Unlink(const char16_t* name) override;
  void Rename(const char16_t* old_name, const char16_t* new_name) override;
  void Link(const char16_t* name, const char16_t* target) override;
  void Symlink(const char16_t* name, const char16_t* target, uint32_t kind,
               uint32_t reserved) override;
  void MakeDir(const char16_t* name, const FileAttributes* attributes) override;
  void RemoveDir(const char16_t* name) override;
  void SetAttributes(const char16_t* name, const FileAttributes* attributes) override;
  void SetAttributes(const char16_t* name, uint32_t attributes) override;

  // A new union over the same list, without default records; null with 0x40006 without memory.
  virtual list_union_dir* CloneUnion();

  DirList* GetList() const noexcept { return list_; }

 private:
  friend class union_dir_notification;

  template <typename Result, typename Operation>
  Result* FirstAnswer(Operation operation);
  template <typename Result, typename Operation>
  Result* FirstAnswerRio(Operation operation);
  template <typename Operation>
  void FirstChange(Operation operation);
  template <typename Result, typename Operation>
  Result* RouteIterator(i_dir::iterator* entry, Operation operation);
  template <typename Result, typename Operation>
  Result* RouteIdentifier(const file_identifier* id, Operation operation);

  void StoreNotFound(uint64_t tag);
  // Takes the member's error into the union's.
  void MoveError(i_dir& member);
  i_dir* FirstMember() const noexcept;
  // The result replacement of every operation that returns a directory.
  rio_dir* ReplaceResult(i_dir* dir);
  // Removes `name` from every member but `skip` (and members that compare equal to it).
  void UnlinkFromMembers(const char16_t* name, i_dir* skip);
  void DropUserNotification();
  // Delivers a member's change to the user notification.
  void DeliverChange();

  DirList* list_;
  FileAttributes file_attributes_;
  FileAttributes dir_attributes_;
  bool has_file_attributes_;
  bool has_dir_attributes_;
  pthread_mutex_t mutex_;
  notification* user_notification_ = nullptr;
  union_dir_notification* own_notification_;
};

// The common part of the union's iterators and identifiers: a position in the member list, which
// is kept alive by one reference.
class list_union_dir_object {
 public:
  list_union_dir_object(DirList::Node* node, DirList* list) noexcept;
  virtual ~list_union_dir_object();
  list_union_dir_object(const list_union_dir_object&) = delete;
  list_union_dir_object& operator=(const list_union_dir_object&) = delete;

  DirList::Node* GetNode() const noexcept { return node_; }
  DirList* GetList() const noexcept { return list_; }

 protected:
  DirList::Node* node_;
  DirList* list_;
};

// The union's iterator: walks each member's own iterator in turn. Its error follows the member
// iterator's; past the last member it is 0x40002, or 0x40011 for a union without members.
class list_union_dir_iter : public i_dir::iterator, public list_union_dir_object {
 public:
  explicit list_union_dir_iter(DirList* list) noexcept;
  ~list_union_dir_iter() override;

  void Next() override;
  // A union identifier wrapping the member's identifier of the entry, or null.
  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override;
  uint32_t QueryExtra1() override;
  const char16_t* GetName2() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override;
  uint64_t GetMTime() override;
  uint64_t GetCreationTime() override;
  uint64_t GetATime() override;
  uint32_t GetAttributes() override;
  uint32_t GetMode() override;
  bool IsHidden() override;
  uint32_t GetUid() override;
  uint32_t GetGid() override;
  uint32_t QueryExtra3() override;
  uint32_t GetLinkCount() override;
  uint32_t GetDeviceMajor() override;
  uint32_t GetDeviceMinor() override;
  uint32_t QueryExtra4() override;

  // The current member's iterator, or null.
  i_dir::iterator* GetMemberIterator() const noexcept { return member_; }

 private:
  i_dir::iterator* member_ = nullptr;
};

// The union's identifier: the member's identifier of an entry and the member's position.
class list_union_dir_id : public file_identifier, public list_union_dir_object {
 public:
  // Takes ownership of `member`.
  list_union_dir_id(DirList::Node* node, DirList* list, file_identifier* member) noexcept;
  ~list_union_dir_id() override;

  // Null when the member's identifier cannot be cloned.
  file_identifier* Clone() const override;

  const file_identifier* GetMemberIdentifier() const noexcept { return member_; }

 private:
  file_identifier* member_;
};

// The union's own notification, installed on every member while a user notification is set.
// It outlives the union when a member still holds it; it is then detached and does nothing.
class union_dir_notification : public i_dir::notification {
 public:
  explicit union_dir_notification(list_union_dir* owner);
  ~union_dir_notification() override;

  void OnChange(i_dir* changed) override;
  // Forgets the owner; waits for a delivery that is under way.
  void Detach();

 private:
  list_union_dir* owner_;
  pthread_mutex_t mutex_;
};
