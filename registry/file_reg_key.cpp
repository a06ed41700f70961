/*
 * Presents a registry hive kept in a file as reference-counted key and value objects, converting
 * between the raw typed bytes of the hive handles and the framework's strings and Variants. A root
 * key owns the handle that holds the hive. Keys opened from it own handles of their own and refer
 * back to their parent, while values and iterators borrow the handle of the key they refer to.
 * CloseHive therefore works only on a root that nothing else refers to. A key without a handle
 * remains a valid object whose operations do nothing or return empty results.
 */
#include "registry/file_reg_key.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fileobj/dir.h"
#include "framework/atomic.h"
#include "framework/endian.h"
#include "framework/error.h"
#include "framework/message_catalog.h"
#include "registry/hive/file_reg.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/hive_types.h"

using Processor::AutoRef;
using Processor::Binary;
using Processor::InterfaceMetaClass;
using Processor::InterfaceRef;
using Processor::String;
using Processor::Variant;

using registry::kRegBinary;
using registry::kRegDword;
using registry::kRegExpandSz;
using registry::kRegMultiSz;
using registry::kRegQword;
using registry::kRegSz;

namespace {

// Zero bytes after the data read from the hive, so that a text without its NUL still ends inside
// the buffer.
constexpr uint32_t kReadPadding = 4;

WString ToWide(const String& text) {
  if (text.isBogus()) return WString();
  return WString(text.getBuffer(), static_cast<size_t>(text.length()));
}

// The number held by the first bytes of the data, `width` of them at most; bytes that a shorter
// value lacks read as 0.
uint64_t NumberOf(const uint8_t* bytes, uint32_t length, uint32_t width) {
  // Zero-filled so that a short value widens correctly and a long one is cut: a DWORD stored as
  // the two bytes 34 12 reads as 0x1234, and of six stored bytes only the first four count.
  uint8_t word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (length != 0) std::memcpy(word, bytes, std::min(length, width));
  return endian::Read64le(word);
}

// The text of `length` bytes of UTF-16LE data up to its first NUL. The buffer holds at least
// kReadPadding zero bytes after the data.
String TextOf(const uint8_t* bytes, uint32_t length) {
  // An odd last byte still counts as a unit, its high half taken from the zero padding: five bytes
  // give three units, and the third one reads one byte past the data.
  const uint32_t units = length / 2 + length % 2;
  String text;
  for (uint32_t i = 0; i < units; ++i) {
    const char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) break;
    text.append(unit);
  }
  return text;
}

// A TBinary Variant of a copy of the bytes; TEmpty for no bytes.
Variant BinaryOf(const uint8_t* bytes, uint32_t length) {
  // Empty binary data therefore looks the same to a reader as a value that could not be read.
  if (length == 0) return Variant();
  AutoRef<Binary> binary(new Binary(length), Processor::kAttachRef);
  std::memcpy(binary->GetData(), bytes, length);
  return Variant(binary);
}

// Stored data as a Variant, by the tables of the header; `kind` gets the typed read's kind.
Variant ToVariant(uint32_t type, const uint8_t* bytes, uint32_t length, bool typed,
                  uint32_t& kind) {
  switch (type) {
    case kRegSz:
      return Variant(TextOf(bytes, length));
    case kRegExpandSz:
      // A plain read decodes the text and leaves `kind` as the caller set it. A typed read keeps
      // the raw bytes, any NUL included, which is the form SetTyped writes under this type.
      if (!typed) return Variant(TextOf(bytes, length));
      kind = Processor::TypedRegValue::kKindExpandString;
      return BinaryOf(bytes, length);
    case kRegMultiSz:
      // Both reads return the raw bytes, because TextOf would stop at the first NUL and lose every
      // string but the first; only the typed read marks them as a list.
      if (typed) kind = Processor::TypedRegValue::kKindMultiString;
      return BinaryOf(bytes, length);
    case kRegDword:
      // DWORD data comes back unsigned and QWORD data signed: a TLong of -1 written by Set reads
      // as 4294967295, and a TULong64 with all bits set reads as -1.
      return Variant(static_cast<uint32_t>(NumberOf(bytes, length, 4)));
    case kRegQword:
      return Variant(static_cast<int64_t>(NumberOf(bytes, length, 8)));
    default:
      return BinaryOf(bytes, length);
  }
}

constexpr uint64_t kTagLastEntryUnreadable = 0x093053e9111a774fULL;
constexpr uint64_t kTagSearchEntryUnreadable = 0x093053e9111a775cULL;

// The key handles report a damaged subkey index by a status; the key objects raise it, as their
// callers expect, as ErrorHiveKeyNodeNotFound.
file_reg* CreateOrRaise(file_reg& handle, const WString& path) {
  registry::AddStatus status = registry::AddStatus::kAdded;
  file_reg* key = handle.CreateKey(path, status);
  // With any other status the key is returned as it is, null included. Wrap turns a null into an
  // empty reference, SubkeyIterator::Get into a key without a handle.
  if (status != registry::AddStatus::kLastEntryUnreadable &&
      status != registry::AddStatus::kSearchEntryUnreadable) {
    return key;
  }
  const uint64_t tag = status == registry::AddStatus::kLastEntryUnreadable
                           ? kTagLastEntryUnreadable
                           : kTagSearchEntryUnreadable;
  throw Common::Error(tag, ErrorHiveKeyNodeNotFound,
                      CatalogText(registry::kMessageKeyNodeNotFound));
}

}  // namespace

// FileRegKey

FileRegKey::FileRegKey(file_reg* handle, FileRegKey* parent) : handle_(handle), parent_(parent) {}

FileRegKey::~FileRegKey() {
  // The handle goes before the parent: a subkey handle borrows the hive that the root's owns.
  delete handle_;
  handle_ = nullptr;
}

AutoRef<Processor::RegKey> FileRegKey::Open(rio_dir* directory, const WString& name) {
  // Failure shows in the handle, not in the reference: a null directory still yields a key object,
  // so testing the returned reference does not tell whether a hive was opened.
  file_reg* handle = directory != nullptr ? file_reg::Open(directory, name, false) : nullptr;
  return AutoRef<Processor::RegKey>(new FileRegKey(handle, nullptr), Processor::kAttachRef);
}

AutoRef<Processor::RegKey> FileRegKey::Open(std::unique_ptr<registry::HiveFile> file) {
  file_reg* handle = file_reg::Open(std::move(file), false);
  return AutoRef<Processor::RegKey>(new FileRegKey(handle, nullptr), Processor::kAttachRef);
}

AutoRef<Processor::RegKey> FileRegKey::Wrap(file_reg* handle) {
  // Unlike Open, a null handle gives an empty reference here, so callers of OpenKey and CreateKey
  // can test the result. Otherwise the new key takes over the handle and gets this key as its
  // parent, which keeps the owner of the hive alive.
  if (handle == nullptr) return AutoRef<Processor::RegKey>();
  return AutoRef<Processor::RegKey>(new FileRegKey(handle, this), Processor::kAttachRef);
}

Processor::RegKey::Iterator* FileRegKey::Values() {
  // The caller gets a null pointer here, not an iterator over nothing, and must test for it before
  // the walk.
  if (handle_ == nullptr) return nullptr;
  return new Iterator(this, handle_);
}

Processor::RegKey::SubkeyIterator* FileRegKey::Subkeys() {
  if (handle_ == nullptr) return nullptr;
  return new SubkeyIterator(this, handle_);
}

String FileRegKey::GetName() {
  if (handle_ == nullptr) return String();
  const WString name = handle_->GetName();
  return String(name.data(), static_cast<int32_t>(name.size()));
}

AutoRef<Processor::RegValue> FileRegKey::OpenValue(const String& name) {
  if (handle_ == nullptr) return AutoRef<Processor::RegValue>();
  // The name is not looked up at this point, so a value that the key does not hold also gives an
  // object; only Read finds out, and returns an empty Variant.
  return AutoRef<Processor::RegValue>(new FileRegValue(this, handle_, name), Processor::kAttachRef);
}

AutoRef<Processor::RegValue> FileRegKey::OpenValue(const char16_t* name) {
  return OpenValue(String(name));
}

void FileRegKey::DeleteValue(const String& name) {
  // The interface returns nothing, so a delete that fails goes unreported, here and in DeleteKey.
  if (handle_ != nullptr) (void)handle_->DeleteValue(ToWide(name));
}

AutoRef<Processor::RegKey> FileRegKey::CreateKey(const String& path) {
  if (handle_ == nullptr) return AutoRef<Processor::RegKey>();
  return Wrap(CreateOrRaise(*handle_, ToWide(path)));
}

AutoRef<Processor::RegKey> FileRegKey::OpenKey(const String& path) {
  if (handle_ == nullptr) return AutoRef<Processor::RegKey>();
  return Wrap(handle_->OpenKey(ToWide(path)));
}

void FileRegKey::DeleteKey(const String& name) {
  if (handle_ != nullptr) (void)handle_->DeleteKey(ToWide(name));
}

InterfaceRef FileRegKey::QueryInterface(uint32_t id) {
  if (id == InterfaceIdFileRegKey) {
    return InterfaceMetaClass<FileRegKey>::Instance()->Cast(id, static_cast<FileRegKey*>(this));
  }
  return Processor::RegKey::QueryInterface(id);
}

Processor::MetaClass* FileRegKey::GetMetaClass() {
  return InterfaceMetaClass<FileRegKey>::Instance();
}

// The caller's own reference counts as one. The count is a snapshot, so the answer holds only
// while no other thread can take or drop a reference.
bool FileRegKey::HasOtherReferences() const { return Processor::AtomicLoad(&refcount_) > 1; }

bool FileRegKey::CloseHive() {
  // Refused for a subkey, whose handle only borrows the hive, and while anything else refers to
  // the root: a live subkey, value or iterator would go on using what is deleted below.
  if (handle_ == nullptr || parent_.Peek() != nullptr || HasOtherReferences()) return false;
  // The handle is dropped even when Close returns false, so the call cannot be repeated after a
  // failed write. False is also the answer to a refused close, which leaves the key open.
  const bool written = handle_->Close();
  delete handle_;
  handle_ = nullptr;
  return written;
}

// FileRegValue

FileRegValue::FileRegValue(FileRegKey* key, file_reg* handle, const String& name)
    : handle_(handle), key_(key), name_(name) {}

FileRegValue::~FileRegValue() = default;

Variant FileRegValue::Read(uint32_t& kind, bool typed) {
  kind = kKindPlain;
  if (handle_ == nullptr) return Variant();
  const WString name = ToWide(name_);
  uint32_t type = 0;
  // The first query passes no buffer and serves to learn the size; its result is ignored because
  // the second query decides whether the read succeeded.
  uint32_t count = 0;
  (void)handle_->QueryValue(name, nullptr, &count, &type);
  // The hive layer reports a length only after checking it against the value's storage.
  std::vector<uint8_t> bytes(uint64_t{count} + kReadPadding, 0);
  // The size offered leaves out the padding, so the zero bytes that TextOf relies on are not given
  // away to the query.
  uint32_t length = count;
  if (!handle_->QueryValue(name, bytes.data(), &length, &type)) return Variant();
  // The conversions trust `length` as the extent of the data, so it must not exceed the size the
  // buffer was made for.
  if (length > count) return Variant();
  return ToVariant(type, bytes.data(), length, typed, kind);
}

// A plain read loses the stored type: a multi-string arrives as TBinary, which Set would write
// back as kRegBinary. GetTyped and SetTyped carry the kind along and keep it.
Variant FileRegValue::Get(bool /*flag*/) {
  uint32_t kind = kKindPlain;
  return Read(kind, false);
}

Variant FileRegValue::GetTyped(uint32_t& kind, bool /*flag*/) { return Read(kind, true); }

bool FileRegValue::Store(const void* data, uint32_t count, uint32_t type) {
  // Uses the handle untested; Set and SetTyped have both ruled out null before they call this.
  return handle_->SetValue(ToWide(name_), data, &count, type);
}

bool FileRegValue::Set(const Variant& value) {
  if (handle_ == nullptr) return false;
  switch (value.GetType()) {
    case Variant::TLong:
      return handle_->SetDword(ToWide(name_), static_cast<uint32_t>(value.GetLong()));
    case Variant::TULong:
      return handle_->SetDword(ToWide(name_), value.GetULong());
    case Variant::TString:
      return handle_->SetString(ToWide(name_), ToWide(value.GetString()));
    case Variant::TLong64:
    case Variant::TULong64: {
      const uint64_t number = value.GetType() == Variant::TLong64
                                  ? static_cast<uint64_t>(value.GetLong64())
                                  : value.GetULong64();
      uint8_t bytes[8];
      // Writing the bytes in a fixed order keeps the stored form independent of the processor and
      // matches what NumberOf reads.
      endian::Write64le(bytes, number);
      return Store(bytes, sizeof bytes, kRegQword);
    }
    case Variant::TBinary: {
      const AutoRef<Binary> binary = value.GetBinary();
      return Store(binary->GetData(), binary->GetSize(), kRegBinary);
    }
    case Variant::TEmpty:
      // Nothing is written and the stored value stays as it was, so success here does not mean
      // that it was cleared.
      return true;
    default:
      return false;
  }
}

bool FileRegValue::SetTyped(uint32_t kind, const Variant& value) {
  if (handle_ == nullptr) return false;
  uint32_t type = 0;
  switch (kind) {
    case kKindPlain:
      return Set(value);
    case kKindExpandString:
      type = kRegExpandSz;
      break;
    case kKindMultiString:
      type = kRegMultiSz;
      break;
    default:
      return false;
  }
  // The caller supplies the stored form itself, such as UTF-16LE text for an expandable string;
  // nothing is converted here, in contrast to the TString case of Set.
  const AutoRef<Binary> binary = value.GetBinary();
  return Store(binary->GetData(), binary->GetSize(), type);
}

String FileRegValue::GetName() { return name_; }

InterfaceRef FileRegValue::QueryInterface(uint32_t id) {
  if (id == InterfaceIdFileRegValue) {
    return InterfaceMetaClass<FileRegValue>::Instance()->Cast(id, static_cast<FileRegValue*>(this));
  }
  return Processor::TypedRegValue::QueryInterface(id);
}

Processor::MetaClass* FileRegValue::GetMetaClass() {
  return InterfaceMetaClass<FileRegValue>::Instance();
}

// Iterators

namespace {

// The element as a pair with one reference, handed over to the caller.
template <typename T>
InterfaceRef HandOver(const AutoRef<T>& element) {
  if (element == nullptr) return InterfaceRef();
  return InterfaceMetaClass<T>::Instance()->Cast(Processor::InterfaceIdOf<T>(), element.Get());
}

}  // namespace

// The count is taken once, so values added or deleted during the walk do not move the end that
// IsValid tests, while Get asks for the name at the current index each time. SubkeyIterator works
// the same way.
FileRegKey::Iterator::Iterator(FileRegKey* key, file_reg* handle)
    : key_(key), handle_(handle), count_(handle != nullptr ? handle->GetValueCount() : 0) {}

FileRegKey::Iterator::~Iterator() = default;

Processor::Iterator& FileRegKey::Iterator::Prev() {
  --index_;
  return *this;
}

Processor::Iterator& FileRegKey::Iterator::Next() {
  ++index_;
  return *this;
}

bool FileRegKey::Iterator::IsValid() const { return index_ < count_; }

// Each call builds a new object through Get, so two calls at one position return two objects for
// the same value.
InterfaceRef FileRegKey::Iterator::Current() { return HandOver(Get()); }

AutoRef<Processor::RegValue> FileRegKey::Iterator::Get() {
  if (handle_ == nullptr) return AutoRef<Processor::RegValue>();
  // The index is resolved to a name now, and the value keeps that name; it does not change when
  // the iterator moves on.
  const WString name = handle_->GetValueName(index_);
  return AutoRef<Processor::RegValue>(
      new FileRegValue(key_.Peek(), handle_,
                       String(name.data(), static_cast<int32_t>(name.size()))),
      Processor::kAttachRef);
}

FileRegKey::SubkeyIterator::SubkeyIterator(FileRegKey* key, file_reg* handle)
    : key_(key), handle_(handle), count_(handle != nullptr ? handle->GetSubkeyCount() : 0) {}

FileRegKey::SubkeyIterator::~SubkeyIterator() = default;

Processor::Iterator& FileRegKey::SubkeyIterator::Prev() {
  --index_;
  return *this;
}

Processor::Iterator& FileRegKey::SubkeyIterator::Next() {
  ++index_;
  return *this;
}

bool FileRegKey::SubkeyIterator::IsValid() const { return index_ < count_; }

InterfaceRef FileRegKey::SubkeyIterator::Current() { return HandOver(Get()); }

AutoRef<Processor::RegKey> FileRegKey::SubkeyIterator::Get() {
  if (handle_ == nullptr) return AutoRef<Processor::RegKey>();
  const WString name = handle_->GetSubkeyName(index_);
  // The key is reached by its name as a path. A stored name holding a separator would walk, and
  // create, other keys, so it gives a key without a handle, as an unreadable name does.
  file_reg* subkey = nullptr;
  // Going through CreateOrRaise lets a damaged subkey index surface as an error in the middle of a
  // walk, so callers must expect Get and Current to throw.
  if (!name.empty() && name.find(u'\\') == WString::npos) subkey = CreateOrRaise(*handle_, name);
  return AutoRef<Processor::RegKey>(new FileRegKey(subkey, key_.Peek()), Processor::kAttachRef);
}
