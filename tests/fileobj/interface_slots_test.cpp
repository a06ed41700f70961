// The file-object interfaces are a binary interface with the host: each virtual operation must sit
// at the virtual-table slot that its place in the declaration order gives. A destructor takes two
// slots (the complete-object destructor, then the deleting one), so an operation after it sits one
// slot further than its order.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/request_block.h"
#include "tests/fileobj/minimal_objects.h"

namespace {

using halvane_test::g_minimal_destroyed;
using halvane_test::MinimalFile;
using halvane_test::MinimalIdentifier;
using halvane_test::MinimalIterator;
using halvane_test::MinimalNotification;
using halvane_test::MinimalRiDir;
using halvane_test::MinimalRioDir;
using iterator = i_dir::iterator;
using u16 = char16_t;

// The slot of a pointer to a virtual member function. In the C++ ABI of both targets such a pointer
// is {1 + byte offset in the virtual table, this-adjustment}.
template <typename Pmf>
long SlotOf(Pmf pmf) {
  // Mirrors the two words of a member function pointer so they can be read as numbers. They are
  // copied with memcpy because a cast cannot turn a member pointer into an integer.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(Pmf) == sizeof(raw), "two-word member pointers");
  std::memcpy(&raw, &pmf, sizeof raw);
  // For a non-virtual function the first word is the function's address, which is even on these
  // targets, so the low bit tells the two kinds apart. The negative results match no expected
  // slot, so such a row fails its check.
  if ((raw.ptr & 1) == 0) return -1;  // not virtual
  if (raw.adj != 0) return -2;        // reached through another base's table
  // With 8-byte pointers, the fourth entry lies at byte offset 24 and is stored as 25; (25 - 1) /
  // 8 gives slot 3.
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

// The slot of the operation at 1-based `order` in a table whose destructor stands at `dtor_order`.
long SlotOfOrder(int order, int dtor_order) { return order <= dtor_order ? order - 1 : order; }

// One operation to check: slot is measured from the compiled class, order is the 1-based place
// that the interface lays down.
struct Row {
  const char* name;
  long slot;
  int order;
};

// Compares the measured slot of the given rows with the one their order yields. The check is not
// fatal, so one run names all misplaced operations. A table may list just some of its operations;
// what is left out is not checked.
void CheckTable(const char* table, int dtor_order, std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(row.slot, SlotOfOrder(row.order, dtor_order))
        << table << "::" << row.name << " (order " << row.order << ")";
  }
}

// Signature is a function type, so MemberPointer<i_dir, void(RequestBlock*)> means void
// (i_dir::*)(RequestBlock*). Casting &Class::Op to it selects the overload, and for an inherited
// operation converts the pointer to Class. That conversion adds the base's offset to the
// adjustment word, so a base that does not start the object is caught by SlotOf. SLOT takes the
// signature as variadic arguments because its parameter list may contain commas.
template <typename Class, typename Signature>
using MemberPointer = Signature Class::*;

// SLOT(class, operation, order, signature): the row of one operation; the signature names the
// overload.
#define SLOT(Class, Op, order, ...) \
  Row { #Op, SlotOf(static_cast <MemberPointer <Class, __VA_ARGS__>>(&Class::Op)), order }

// The destructor is declared first and fills slots 0 and 1, so Control sits at slot 2.
TEST(InterfaceSlots, FileObject) {
  CheckTable("file_object", 1, {SLOT(file_object, Control, 2, void(RequestBlock*))});
}

TEST(InterfaceSlots, IDirTable) {
  // The destructor comes after these 29 operations, so their slots are order - 1: the first
  // OpenFile is at 0, Reserved3 at 28. Overloads have rows of their own, since exchanging two of
  // them would keep the names in place and still call the wrong one.
  CheckTable(
      "i_dir", 30,
      {
          SLOT(i_dir, OpenFile, 1, ri_file * (const u16*, bool)),
          SLOT(i_dir, OpenFile, 2, ri_file * (iterator*, bool)),
          SLOT(i_dir, OpenFile, 3, ri_file * (const file_identifier*, bool)),
          SLOT(i_dir, OpenDir, 4, i_dir * (const u16*)),
          SLOT(i_dir, OpenDir, 5, i_dir * (iterator*)),
          SLOT(i_dir, OpenDir, 6, i_dir * (const file_identifier*)),
          SLOT(i_dir, OpenParent, 7, i_dir * (const u16**)),
          SLOT(i_dir, Clone, 8, i_dir * ()),
          SLOT(i_dir, OpenKnownDir, 9, i_dir * (uint32_t)),
          SLOT(i_dir, Enumerate, 10, iterator * ()),
          SLOT(i_dir, Stat, 11, iterator * (const u16*)),
          SLOT(i_dir, Stat, 12, iterator * (const file_identifier*)),
          SLOT(i_dir, StatSelf, 13, iterator * ()),
          SLOT(i_dir, GetPath, 14, const u16*()),
          SLOT(i_dir, Compare, 15, uint32_t(i_dir*)),
          SLOT(i_dir, CompareIdentifiers, 16,
               int32_t(const file_identifier*, const file_identifier*)),
          SLOT(i_dir, GetFlags, 17, uint32_t()),
          SLOT(i_dir, GetSpace, 18, void(uint64_t*, uint64_t*, uint64_t*)),
          SLOT(i_dir, GetLabel, 19, void(u16*, uint32_t)),
          SLOT(i_dir, IsSeparator, 20, bool(u16)),
          SLOT(i_dir, GetSeparator, 21, u16()),
          SLOT(i_dir, QueryFlag, 22, bool()),
          SLOT(i_dir, Control, 23, void(RequestBlock*)),
          SLOT(i_dir, SetNotification, 24, void(i_dir::notification*)),
          SLOT(i_dir, Rearm, 25, void()),
          SLOT(i_dir, ResolveIdentifier, 26, ResolvedIdentifier(const file_identifier*, uint32_t)),
          SLOT(i_dir, Reserved1, 27, uint32_t(uint32_t, bool)),
          SLOT(i_dir, Reserved2, 28, ReservedPair()),
          SLOT(i_dir, Reserved3, 29, uint32_t()),
      });
}

// si_dir and ri_dir re-declare OpenKnownDir with their own result type in i_dir's place, and add
// nothing else.
TEST(InterfaceSlots, SiDirAndRiDirKeepTheIDirTable) {
  // Reserved3 is the last operation before the destructor. Finding it still at slot 28 shows that
  // the re-declared OpenKnownDir took over the old slot and pushed nothing along.
  CheckTable("si_dir", 30,
             {SLOT(si_dir, OpenKnownDir, 9, si_dir * (uint32_t)),
              SLOT(si_dir, Reserved3, 29, uint32_t())});
  CheckTable("ri_dir", 30,
             {SLOT(ri_dir, OpenKnownDir, 9, ri_dir * (uint32_t)),
              SLOT(ri_dir, OpenFile, 1, ri_file * (const u16*, bool)),
              SLOT(ri_dir, Reserved3, 29, uint32_t())});
}

TEST(InterfaceSlots, ODirTable) {
  // Sixteen operations precede the destructor and fill slots 0 to 15. The destructor pair takes 16
  // and 17.
  CheckTable(
      "o_dir", 17,
      {
          SLOT(o_dir, OpenFileForWrite, 1, ro_file * (const u16*, bool)),
          SLOT(o_dir, Unlink, 2, void(const u16*)),
          SLOT(o_dir, Rename, 3, void(const u16*, const u16*)),
          SLOT(o_dir, Link, 4, void(const u16*, const u16*)),
          SLOT(o_dir, Symlink, 5, void(const u16*, const u16*, uint32_t, uint32_t)),
          SLOT(o_dir, MakeDir, 6, void(const u16*, const FileAttributes*)),
          SLOT(o_dir, RemoveDir, 7, void(const u16*)),
          SLOT(o_dir, SetAttributes, 8, void(const u16*, const FileAttributes*)),
          SLOT(o_dir, SetAttributes, 9, void(const u16*, uint32_t)),
          SLOT(o_dir, Chmod, 10, void(const u16*, uint32_t)),
          SLOT(o_dir, Chown, 11, void(const u16*, uint32_t, uint32_t)),
          SLOT(o_dir, MakeNode, 12, void(const u16*, uint32_t, uint32_t, uint32_t, uint32_t)),
          SLOT(o_dir, Control, 13, void(RequestBlock*)),
          SLOT(o_dir, CreateFileForWrite, 14, ro_file * (const u16*, bool, const FileAttributes*)),
          SLOT(o_dir, OpenDirForWrite, 15, ro_dir * (const u16*)),
          SLOT(o_dir, OpenParentForWrite, 16, ro_dir * (const u16**)),
      });
  // The first and the last operation stand where o_dir has them, so ro_dir inserts nothing between
  // them.
  CheckTable("ro_dir", 17,
             {SLOT(ro_dir, OpenFileForWrite, 1, ro_file * (const u16*, bool)),
              SLOT(ro_dir, OpenParentForWrite, 16, ro_dir * (const u16**))});
}

// rio_dir keeps i_dir's table, overriding in place, and continues it after the destructor.
TEST(InterfaceSlots, RioDirTable) {
  // Overrides that return rio_dir* keep the slots of the i_dir operations they replace. In this
  // ABI an override whose result needs a pointer adjustment would get an extra slot, so these rows
  // also depend on the i_dir side starting the object. New operations begin at order 31, after the
  // destructor pair in slots 29 and 30. OpenFileForWrite is thus at slot 31 here but at slot 0 in
  // o_dir's table: the two are called through different tables.
  CheckTable(
      "rio_dir", 30,
      {
          SLOT(rio_dir, OpenFile, 1, ri_file * (const u16*, bool)),
          SLOT(rio_dir, OpenDir, 4, rio_dir * (const u16*)),
          SLOT(rio_dir, OpenDir, 5, rio_dir * (iterator*)),
          SLOT(rio_dir, OpenDir, 6, rio_dir * (const file_identifier*)),
          SLOT(rio_dir, OpenParent, 7, rio_dir * (const u16**)),
          SLOT(rio_dir, Clone, 8, rio_dir * ()),
          SLOT(rio_dir, OpenKnownDir, 9, rio_dir * (uint32_t)),
          SLOT(rio_dir, Control, 23, void(RequestBlock*)),
          SLOT(rio_dir, Reserved3, 29, uint32_t()),
          SLOT(rio_dir, OpenFileForWrite, 31, ro_file * (const u16*, bool)),
          SLOT(rio_dir, OpenFileForWrite, 32, ro_file * (iterator*, bool)),
          SLOT(rio_dir, OpenFileForWrite, 33, ro_file * (const file_identifier*, bool)),
          SLOT(rio_dir, OpenFileRW, 34, rio_file * (const u16*, bool)),
          SLOT(rio_dir, OpenFileRW, 35, rio_file * (iterator*, bool)),
          SLOT(rio_dir, OpenFileRW, 36, rio_file * (const file_identifier*, bool)),
          SLOT(rio_dir, CreateFileRW, 37, rio_file * (const u16*, bool, const FileAttributes*)),
          SLOT(rio_dir, CreateFileForWrite, 38,
               ro_file * (const u16*, bool, const FileAttributes*)),
          SLOT(rio_dir, OpenDirForWrite, 39, ro_dir * (const u16*)),
          SLOT(rio_dir, OpenParentForWrite, 40, ro_dir * (const u16**)),
      });
}

TEST(InterfaceSlots, IteratorTable) {
  // The destructor comes first, so slot and order are the same number in all these rows, from Next
  // at 2 to GetLinkTarget at 26.
  CheckTable("i_dir::iterator", 1,
             {
                 SLOT(iterator, Next, 2, void()),
                 SLOT(iterator, GetIdentifier, 3, file_identifier * ()),
                 SLOT(iterator, GetName, 4, const u16*()),
                 SLOT(iterator, QueryExtra1, 5, uint32_t()),
                 SLOT(iterator, GetName2, 6, const u16*()),
                 SLOT(iterator, QueryExtra2, 7, uint32_t()),
                 SLOT(iterator, GetSize, 8, uint64_t()),
                 SLOT(iterator, GetAllocatedSize, 9, uint64_t()),
                 SLOT(iterator, GetType, 10, uint32_t()),
                 SLOT(iterator, GetMTime, 11, uint64_t()),
                 SLOT(iterator, GetCTime, 12, uint64_t()),
                 SLOT(iterator, GetCreationTime, 13, uint64_t()),
                 SLOT(iterator, GetATime, 14, uint64_t()),
                 SLOT(iterator, GetAttributes, 15, uint32_t()),
                 SLOT(iterator, GetMode, 16, uint32_t()),
                 SLOT(iterator, IsHidden, 17, bool()),
                 SLOT(iterator, GetUid, 18, uint32_t()),
                 SLOT(iterator, GetGid, 19, uint32_t()),
                 SLOT(iterator, QueryExtra3, 20, uint32_t()),
                 SLOT(iterator, GetLinkCount, 21, uint32_t()),
                 SLOT(iterator, GetDeviceMajor, 22, uint32_t()),
                 SLOT(iterator, GetDeviceMinor, 23, uint32_t()),
                 SLOT(iterator, QueryExtra4, 24, uint32_t()),
                 SLOT(iterator, GetInode, 25, uint64_t()),
                 SLOT(iterator, GetLinkTarget, 26, const u16*()),
             });
}

TEST(InterfaceSlots, IdentifierAndNotification) {
  // The const belongs to the signature: without it the cast would find no matching Clone and the
  // test would not compile.
  CheckTable("file_identifier", 1, {SLOT(file_identifier, Clone, 2, file_identifier * () const)});
  // Here the destructor comes second, so OnChange is at slot 0 and the destructor pair at 1 and 2.
  CheckTable("i_dir::notification", 2, {SLOT(i_dir::notification, OnChange, 1, void(i_dir*))});
}

TEST(InterfaceSlots, FileTables) {
  CheckTable("i_file", 2, {SLOT(i_file, Read, 1, void(void*, uint32_t, uint32_t&))});
  // Two operations come before the destructor, which takes slots 2 and 3.
  CheckTable("sized_file", 3,
             {SLOT(sized_file, Rewind, 1, void()), SLOT(sized_file, GetSize, 2, uint64_t())});
  // Continues sized_file's table: Rewind and GetSize stay at slots 0 and 1, and the added
  // operations start at slot 4, behind the destructor pair.
  CheckTable("raccess_file", 3,
             {
                 SLOT(raccess_file, Rewind, 1, void()),
                 SLOT(raccess_file, GetSize, 2, uint64_t()),
                 SLOT(raccess_file, SeekSet, 4, uint64_t(int64_t)),
                 SLOT(raccess_file, SeekCur, 5, uint64_t(int64_t)),
                 SLOT(raccess_file, SeekEnd, 6, uint64_t(int64_t)),
                 SLOT(raccess_file, Unlock, 7, void(uint64_t, uint64_t)),
             });
  CheckTable("si_file", 2, {SLOT(si_file, Read, 1, void(void*, uint32_t, uint32_t&))});
  // LockShared follows the destructor pair in slots 1 and 2, so its order and its slot are both 3.
  CheckTable("ri_file", 2,
             {SLOT(ri_file, Read, 1, void(void*, uint32_t, uint32_t&)),
              SLOT(ri_file, LockShared, 3, void(uint64_t, uint64_t, bool))});
  CheckTable("o_file", 3,
             {SLOT(o_file, Write, 1, void(const void*, uint32_t, uint32_t&)),
              SLOT(o_file, Flush, 2, void())});
  // Write and Flush keep the slots they have in o_file. SetSize and LockExclusive follow the
  // destructor pair at slots 4 and 5.
  CheckTable("ro_file", 3,
             {
                 SLOT(ro_file, Write, 1, void(const void*, uint32_t, uint32_t&)),
                 SLOT(ro_file, Flush, 2, void()),
                 SLOT(ro_file, SetSize, 4, void(uint64_t)),
                 SLOT(ro_file, LockExclusive, 5, void(uint64_t, uint64_t, bool)),
             });
  // rio_file's own table is ri_file's; nothing is added to it.
  CheckTable("rio_file", 2,
             {SLOT(rio_file, Read, 1, void(void*, uint32_t, uint32_t&)),
              SLOT(rio_file, LockShared, 3, void(uint64_t, uint64_t, bool))});
}

// The destructor's place cannot be named by a member pointer: call the deleting destructor found in
// the table of `object` (seen as `Interface`) at the slot after the complete-object destructor, and
// see that it destroys the object.
template <typename Interface>
bool DeletesThroughSlot(Interface* object, int dtor_order) {
  // An object with virtual functions starts with the pointer to its table. The argument has
  // already been converted to Interface*, so for a side that does not start the object this reads
  // that side's own table.
  void** table = *reinterpret_cast<void***>(object);
  using DeletingDestructor = void (*)(Interface*);
  const int before = g_minimal_destroyed;
  // For order 30 the complete-object destructor is at slot 29 and the deleting one at 30. The call
  // passes the object as the hidden this argument and frees it, so the caller must hand over an
  // object made with new and not touch it again.
  reinterpret_cast<DeletingDestructor>(table[SlotOfOrder(dtor_order, dtor_order) + 1])(object);
  // The counter has to rise by exactly one: another function in that slot would leave it
  // unchanged.
  return g_minimal_destroyed == before + 1;
}

TEST(InterfaceSlots, DestructorPlaces) {
  // The interface is spelled out because deduction would pick the concrete class and read its
  // first table. The same concrete object is passed under several interfaces, since each side may
  // have its destructor at a different place: a MinimalRioDir has it at order 30 as i_dir's kind
  // and at 17 as o_dir's.
  EXPECT_TRUE(DeletesThroughSlot<file_object>(new MinimalIterator(), 1));
  EXPECT_TRUE(DeletesThroughSlot<i_dir>(new MinimalRiDir(), 30));
  EXPECT_TRUE(DeletesThroughSlot<ri_dir>(new MinimalRiDir(), 30));
  EXPECT_TRUE(DeletesThroughSlot<rio_dir>(new MinimalRioDir(), 30));
  EXPECT_TRUE(DeletesThroughSlot<o_dir>(new MinimalRioDir(), 17));
  EXPECT_TRUE(DeletesThroughSlot<ro_dir>(new MinimalRioDir(), 17));
  EXPECT_TRUE(DeletesThroughSlot<iterator>(new MinimalIterator(), 1));
  EXPECT_TRUE(DeletesThroughSlot<file_identifier>(new MinimalIdentifier(), 1));
  EXPECT_TRUE(DeletesThroughSlot<i_dir::notification>(new MinimalNotification(), 2));
  EXPECT_TRUE(DeletesThroughSlot<i_file>(new MinimalFile(), 2));
  EXPECT_TRUE(DeletesThroughSlot<sized_file>(new MinimalFile(), 3));
  EXPECT_TRUE(DeletesThroughSlot<raccess_file>(new MinimalFile(), 3));
  EXPECT_TRUE(DeletesThroughSlot<si_file>(new MinimalFile(), 2));
  EXPECT_TRUE(DeletesThroughSlot<ri_file>(new MinimalFile(), 2));
  EXPECT_TRUE(DeletesThroughSlot<o_file>(new MinimalFile(), 3));
  EXPECT_TRUE(DeletesThroughSlot<ro_file>(new MinimalFile(), 3));
  EXPECT_TRUE(DeletesThroughSlot<rio_file>(new MinimalFile(), 2));
}

// The sides of a combined object: rio_dir starts with its ri_dir side, rio_file with its ri_file
// side, and every interface of one object shares one file_object (one error).
TEST(InterfaceSlots, CombinedObjectsShareOneFileObject) {
  MinimalRioDir dir;
  // The addresses are compared as void*, because comparing the typed pointers would first convert
  // one to the other's type and hold at whatever offset the side lies.
  EXPECT_EQ(static_cast<void*>(static_cast<ri_dir*>(&dir)), static_cast<void*>(&dir));
  // The two conversions meet at one address only if file_object is a shared base. With a copy for
  // each side, an error set while writing would not be seen through the reading interface.
  EXPECT_EQ(static_cast<file_object*>(static_cast<i_dir*>(&dir)),
            static_cast<file_object*>(static_cast<o_dir*>(&dir)));
  MinimalFile file;
  EXPECT_EQ(static_cast<void*>(static_cast<ri_file*>(&file)), static_cast<void*>(&file));
  // The size and position interfaces are shared in the same way, so the reading and the writing
  // side of a file lead to one sized_file and one raccess_file.
  EXPECT_EQ(static_cast<sized_file*>(static_cast<ri_file*>(&file)),
            static_cast<sized_file*>(static_cast<ro_file*>(&file)));
  EXPECT_EQ(static_cast<raccess_file*>(static_cast<ri_file*>(&file)),
            static_cast<raccess_file*>(static_cast<ro_file*>(&file)));
  EXPECT_EQ(static_cast<file_object*>(static_cast<i_file*>(&file)),
            static_cast<file_object*>(static_cast<o_file*>(&file)));
}

TEST(RequestBlocks, TagsSpellTheirNameInMemory) {
  const struct {
    uint32_t tag;
    const char* text;
  } kTags[] = {
      {kRequestSetFileTimes, "SFTM"}, {kRequestSetTimes, "STME"}, {kRequestDevicePath, "GSYP"},
      {kRequestBackup, "BKUP"},       {kRequestRestore, "RSTR"},  {kRequestIoctl, "UIOC"},
      {kRequestSector, "GSEC"},
  };
  for (const auto& entry : kTags) {
    // Compares the four bytes as they lie in memory, without the text's terminator, so the result
    // depends on the byte order of the target.
    EXPECT_EQ(std::memcmp(&entry.tag, entry.text, 4), 0) << entry.text;
  }
  // On a little-endian target the lowest byte comes first: 0x47, 0x53, 0x59, 0x50 are the letters
  // G, S, Y, P.
  EXPECT_EQ(kRequestDevicePath, 0x50595347u);
  EXPECT_EQ(kRequestSetTimes, 0x454D5453u);
}

TEST(RequestBlocks, StartWithTheirTagAndZeros) {
  // Creating the request is enough to set its tag; a caller fills in just the fields it needs and
  // the rest reads as zero or null.
  RequestSetTimes times;
  EXPECT_EQ(times.header.tag, kRequestSetTimes);
  EXPECT_EQ(times.name, nullptr);
  // Combining the fields with | gives zero only if all of them are zero, so one check covers the
  // three times.
  EXPECT_EQ(times.modification_time | times.creation_time | times.access_time, 0);
  RequestDevicePath device;
  // Control receives a pointer to the header alone, and RequestAs leads from there back to the
  // whole request, at the same address the caller started from.
  EXPECT_EQ(RequestAs<RequestDevicePath>(&device.header), &device);
  EXPECT_EQ(device.path, nullptr);
  EXPECT_EQ(device.device_major | device.device_minor | device.unused1 | device.unused2, 0u);
}

}  // namespace
