/*
 * Supplies the fallback behaviour of the directory interfaces, so that an implementation overrides
 * just what its file system can do. Unsupported operations go through StoreNotSupported, which
 * leaves an error on the directory object itself, while plain queries return a fixed value and
 * leave the error alone. The read-write defaults are built from the virtual openings of the
 * concrete class, so they follow its overrides. Callers look at the object's error right after a
 * call, since the next operation may replace it.
 */
#include "fileobj/dir.h"

#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"

namespace {

// Location tags of the defaults that raise errors, one for each.
constexpr uint64_t kTagIDirOpenKnownDir = 0xb5509e45cde50518ULL;
// Each override level has its own tag, so an error shows which class's default was reached
// although code and message are the same.
constexpr uint64_t kTagSiDirOpenKnownDir = 0x2b4518f78408968fULL;
constexpr uint64_t kTagRiDirOpenKnownDir = 0x1c92af62592b288eULL;
constexpr uint64_t kTagRioDirOpenKnownDir = 0x53163c74cf6784ecULL;
constexpr uint64_t kTagGetSpace = 0xd9c381a39c3e0b95ULL;
constexpr uint64_t kTagGetLabel = 0x164b95f2f66a3c87ULL;
constexpr uint64_t kTagIDirControl = 0x700af1b6b87fffceULL;
constexpr uint64_t kTagODirControl = 0xfafd184b6a2d53d7ULL;
constexpr uint64_t kTagRioDirControl = 0x5f9a3bea022983aeULL;
constexpr uint64_t kTagSetNotification = 0x0dc736d40bb9c59dULL;
constexpr uint64_t kTagResolveIdentifier = 0x80effce7f12f4773ULL;
constexpr uint64_t kTagLink = 0x801446c58cc8d453ULL;
constexpr uint64_t kTagSymlink = 0xffc2fb9cc387047dULL;
constexpr uint64_t kTagSetAttributesRecord = 0xeb1ac6dac7678815ULL;
constexpr uint64_t kTagSetAttributesWord = 0xdb0a536addeeb322ULL;
constexpr uint64_t kTagChmod = 0x1e70b673753edfa6ULL;
constexpr uint64_t kTagChown = 0x115218d141d26fa0ULL;
constexpr uint64_t kTagMakeNode = 0x64432bfdd27c839aULL;

constexpr uint32_t kDefaultFlags = 137;

// The defaults of unsupported operations replace whatever error was pending.
void StoreNotSupported(file_object& object, uint64_t tag) {
  object.SetError(MakeFileError(tag, FileErrNotSupported, FileMsgNotSupported));
}

}  // namespace

// i_dir

i_dir* i_dir::Clone() { return nullptr; }

i_dir* i_dir::OpenKnownDir(uint32_t /*id*/) {
  StoreNotSupported(*this, kTagIDirOpenKnownDir);
  return nullptr;
}

const char16_t* i_dir::GetPath() { return nullptr; }

uint32_t i_dir::GetFlags() { return kDefaultFlags; }

// Each output may be null. The zeros are stored before the error, so a caller that ignores the
// failure still reads defined values.
void i_dir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
  if (total != nullptr) *total = 0;
  if (free != nullptr) *free = 0;
  if (available != nullptr) *available = 0;
  StoreNotSupported(*this, kTagGetSpace);
}

// The size is tested before the write: with size 0 not even the terminator fits, and with size 1
// the terminator fills the buffer.
void i_dir::GetLabel(char16_t* buffer, uint32_t size) {
  if (size != 0 && buffer != nullptr) buffer[0] = u'\0';
  StoreNotSupported(*this, kTagGetLabel);
}

// Accepts both kinds, so "a/b\c" has three components. An override must keep accepting whatever
// GetSeparator returns, or paths built with it would not split again.
bool i_dir::IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

char16_t i_dir::GetSeparator() { return u'\\'; }

bool i_dir::QueryFlag() { return false; }

void i_dir::Control(RequestBlock* /*request*/) { StoreNotSupported(*this, kTagIDirControl); }

// The callback is ignored and no reference to it is taken, so the caller's ownership is unchanged.
void i_dir::SetNotification(notification* /*callback*/) {
  StoreNotSupported(*this, kTagSetNotification);
}

void i_dir::Rearm() {}

ResolvedIdentifier i_dir::ResolveIdentifier(const file_identifier* id, uint32_t /*flags*/) {
  // The outcome of OpenDir lands in this object's error, which is what failed() tests next. With a
  // null id the result carries the directory and a null identifier.
  ResolvedIdentifier result{OpenDir(u"."), nullptr};
  if (failed() || id == nullptr) return result;
  result.identifier = id->Clone();
  if (result.identifier != nullptr) return result;
  // A directory without its identifier would be half a result, so it is released here and the
  // caller gets two nulls with nothing to delete.
  delete result.dir;
  SetError(MakeFileError(kTagResolveIdentifier, FileErrNoMemory, FileMsgNoMemory));
  return ResolvedIdentifier{nullptr, nullptr};
}

uint32_t i_dir::Reserved1(uint32_t /*value*/, bool /*flag*/) { return 0; }

ReservedPair i_dir::Reserved2() { return ReservedPair{nullptr, nullptr}; }

uint32_t i_dir::Reserved3() { return 0; }

i_dir::~i_dir() = default;

// si_dir, ri_dir

si_dir* si_dir::OpenKnownDir(uint32_t /*id*/) {
  StoreNotSupported(*this, kTagSiDirOpenKnownDir);
  return nullptr;
}

si_dir::~si_dir() = default;

ri_dir* ri_dir::OpenKnownDir(uint32_t /*id*/) {
  StoreNotSupported(*this, kTagRiDirOpenKnownDir);
  return nullptr;
}

ri_dir::~ri_dir() = default;

// o_dir, ro_dir

void o_dir::Link(const char16_t* /*name*/, const char16_t* /*target*/) {
  // With no return value, the stored error is the caller's one sign that no link was made.
  StoreNotSupported(*this, kTagLink);
}

void o_dir::Symlink(const char16_t* /*name*/, const char16_t* /*target*/, uint32_t /*kind*/,
                    uint32_t /*reserved*/) {
  StoreNotSupported(*this, kTagSymlink);
}

void o_dir::SetAttributes(const char16_t* /*name*/, const FileAttributes* /*attributes*/) {
  StoreNotSupported(*this, kTagSetAttributesRecord);
}

// Overloaded with the record form: a literal 0 as second argument converts equally well to both
// and does not compile, so pass a typed value.
void o_dir::SetAttributes(const char16_t* /*name*/, uint32_t /*attributes*/) {
  StoreNotSupported(*this, kTagSetAttributesWord);
}

void o_dir::Chmod(const char16_t* /*name*/, uint32_t /*mode*/) {
  StoreNotSupported(*this, kTagChmod);
}

void o_dir::Chown(const char16_t* /*name*/, uint32_t /*uid*/, uint32_t /*gid*/) {
  StoreNotSupported(*this, kTagChown);
}

void o_dir::MakeNode(const char16_t* /*name*/, uint32_t /*type*/, uint32_t /*mode*/,
                     uint32_t /*major*/, uint32_t /*minor*/) {
  StoreNotSupported(*this, kTagMakeNode);
}

void o_dir::Control(RequestBlock* /*request*/) { StoreNotSupported(*this, kTagODirControl); }

o_dir::~o_dir() = default;

ro_dir::~ro_dir() = default;

// rio_dir

rio_dir* rio_dir::Clone() { return OpenDir(u"."); }

rio_dir* rio_dir::OpenKnownDir(uint32_t /*id*/) {
  StoreNotSupported(*this, kTagRioDirOpenKnownDir);
  return nullptr;
}

// Both bases override Control of the shared virtual base, so without this override the class would
// have no unique final version and would not compile.
void rio_dir::Control(RequestBlock* /*request*/) { StoreNotSupported(*this, kTagRioDirControl); }

rio_dir::~rio_dir() = default;

ro_file* rio_dir::CreateFileForWrite(const char16_t* name, bool shared,
                                     const FileAttributes* attributes) {
  return CreateFileRW(name, shared, attributes);
}

ro_dir* rio_dir::OpenDirForWrite(const char16_t* name) { return OpenDir(name); }

// OpenParent advances *path itself, so the caller sees the entry's own name here too.
ro_dir* rio_dir::OpenParentForWrite(const char16_t** path) { return OpenParent(path); }

// Utilities

i_dir* OpenSelf(i_dir* dir) { return dir == nullptr ? nullptr : dir->OpenDir(u"."); }

rio_dir* OpenSelf(rio_dir* dir) { return dir == nullptr ? nullptr : dir->OpenDir(u"."); }

void ReleaseDir(i_dir* dir) { delete dir; }

void ReleaseDir(o_dir* dir) { delete dir; }

// A rio_dir converts equally well to i_dir and o_dir, so without this overload the call would be
// ambiguous.
void ReleaseDir(rio_dir* dir) { delete dir; }
