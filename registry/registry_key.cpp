#include "registry/registry_key.h"

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "framework/endian.h"
#include "framework/ref_object.h"
#include "framework/variant.h"
#include "registry/hive/file_reg.h"

using Processor::AutoRef;
using Processor::Binary;
using Processor::RegKey;
using Processor::RegValue;
using Processor::String;
using Processor::TypedRegValue;
using Processor::Variant;

namespace {

size_t UnitLength(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Opens the '\'-separated `path` below `from` one component at a time, so that an empty component
// (a leading, doubled or trailing separator) opens nothing.
AutoRef<RegKey> OpenPath(const AutoRef<RegKey>& from, const char16_t* path, size_t length) {
  AutoRef<RegKey> current = from;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < length && path[end] != u'\\') ++end;
    AutoRef<RegKey> next =
        current->OpenKey(String(path + start, static_cast<int32_t>(end - start)));
    if (next == nullptr || end == length) return next;
    current = std::move(next);
    start = end + 1;
  }
}

// Windows keeps its registry trees at most this many levels deep. A deeper walk can only come from
// a subkey list that leads back to a key above it, which would otherwise be expanded for ever.
constexpr size_t kMaxTreeDepth = registry::kMaxKeyDepth;

// A key whose subkeys are still to be deleted or that is itself to be deleted: the child `name` of
// `parent`, `depth` levels below the key the deletion started from.
struct PendingKey {
  AutoRef<RegKey> parent;
  String name;
  size_t depth;
};

// Pairs ordered by the parent's identity, then by the name's code units.
struct PendingOrder {
  bool operator()(const std::pair<RegKey*, String>& a, const std::pair<RegKey*, String>& b) const {
    if (a.first != b.first) return std::less<RegKey*>()(a.first, b.first);
    return a.second < b.second;
  }
};

// The names of the key's direct subkeys, in iterator order; empty for a subkey whose name cannot
// be read. False when the key cannot list its subkeys.
bool SubkeyNames(RegKey& key, std::vector<String>& names) {
  std::unique_ptr<RegKey::SubkeyIterator> subkeys(key.Subkeys());
  if (subkeys == nullptr) return false;
  for (; subkeys->IsValid(); subkeys->Next()) {
    const AutoRef<RegKey> subkey = subkeys->Get();
    names.push_back(subkey != nullptr ? subkey->GetName() : String());
  }
  return true;
}

// Deletes the child `name` of `parent` with its subtree, deepest keys first. The hive layer deletes
// only keys without subkeys, so each key is expanded once, its subkeys are deleted, and then the
// key itself goes. Stops with false at the first key that cannot be opened and at a tree deeper
// than Windows makes them.
bool DeleteTree(const AutoRef<RegKey>& parent, const String& name) {
  std::vector<PendingKey> stack;
  std::set<std::pair<RegKey*, String>, PendingOrder> expanded;
  stack.push_back(PendingKey{parent, name, 0});
  while (!stack.empty()) {
    const std::pair<RegKey*, String> top(stack.back().parent.Get(), stack.back().name);
    if (expanded.count(top) == 0) {
      const size_t depth = stack.back().depth;
      AutoRef<RegKey> opened = stack.back().parent->OpenKey(top.second);
      if (opened == nullptr) return false;
      expanded.insert(top);
      std::vector<String> names;
      (void)SubkeyNames(*opened, names);
      if (!names.empty() && depth + 1 >= kMaxTreeDepth) return false;
      for (const String& subkey : names) stack.push_back(PendingKey{opened, subkey, depth + 1});
      if (!names.empty()) continue;
    }
    // Every subkey of the top key is gone, or it had none.
    expanded.erase(top);
    stack.back().parent->DeleteKey(top.second);
    stack.pop_back();
  }
  // The hive layer does not report a failed deletion; the key that is still there does.
  return parent->OpenKey(name) == nullptr;
}

}  // namespace

EnumKeyCallback::~EnumKeyCallback() = default;
RegistryKey::~RegistryKey() = default;

RegistryKeyLinuxImpl::RegistryKeyLinuxImpl(RegKey* key) : key_(key) {}

RegistryKeyLinuxImpl::~RegistryKeyLinuxImpl() = default;

RegistryKey* RegistryKeyLinuxImpl::OpenSubKey(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  const AutoRef<RegKey> key = OpenPath(key_, path, UnitLength(path));
  if (key == nullptr) return nullptr;
  return new RegistryKeyLinuxImpl(key.Get());
}

RegistryKey* RegistryKeyLinuxImpl::CreateSubKey(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  const AutoRef<RegKey> key = key_->CreateKey(String(name));
  if (key == nullptr) return nullptr;
  return new RegistryKeyLinuxImpl(key.Get());
}

bool RegistryKeyLinuxImpl::DeleteSubKey(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  // A relative path: the last component is deleted below the key that the rest names.
  const size_t length = UnitLength(name);
  size_t last = length;
  while (last > 0 && name[last - 1] != u'\\') --last;
  if (last == length) return false;  // a trailing separator names no key
  AutoRef<RegKey> parent = key_;
  if (last > 0) {
    if (last == 1) return false;  // a leading separator
    parent = OpenPath(key_, name, last - 1);
    if (parent == nullptr) return false;
  }
  return DeleteTree(parent, String(name + last, static_cast<int32_t>(length - last)));
}

bool RegistryKeyLinuxImpl::DeleteValue(const char16_t* name) {
  key_->DeleteValue(String(name));
  return true;
}

bool RegistryKeyLinuxImpl::EnumSubKeys(EnumKeyCallback* callback) {
  if (callback == nullptr) return false;
  // All names first: the callback may delete keys, which moves the positions of the others.
  std::vector<String> names;
  if (!SubkeyNames(*key_, names)) return false;
  for (String& name : names) (void)callback->OnKey(name.c_str());
  return true;
}

bool RegistryKeyLinuxImpl::SetDword(const char16_t* name, uint32_t value) {
  const AutoRef<RegValue> stored = key_->OpenValue(String(name));
  if (stored == nullptr) return false;
  return stored->Set(Variant(value));
}

bool RegistryKeyLinuxImpl::SetTypedBytes(const char16_t* name, uint32_t kind, const void* bytes,
                                         uint32_t count) {
  const AutoRef<RegValue> stored = key_->OpenValue(String(name));
  if (stored == nullptr) return false;
  const AutoRef<TypedRegValue> typed(stored.Get(), Processor::kCastRef);
  if (typed == nullptr) return false;
  const AutoRef<Binary> data(new Binary(count), Processor::kAttachRef);
  if (data->GetData() == nullptr) return false;
  std::memcpy(data->GetData(), bytes, count);
  return typed->SetTyped(kind, Variant(data));
}

bool RegistryKeyLinuxImpl::SetString(const char16_t* name, const char16_t* text, bool expandable) {
  if (text == nullptr) text = u"";
  if (!expandable) {
    const AutoRef<RegValue> stored = key_->OpenValue(String(name));
    if (stored == nullptr) return false;
    return stored->Set(Variant(String(text)));
  }
  const uint64_t bytes = (uint64_t{UnitLength(text)} + 1) * 2;
  if (bytes > UINT32_MAX) return false;
  return SetTypedBytes(name, TypedRegValue::kKindExpandString, text, static_cast<uint32_t>(bytes));
}

bool RegistryKeyLinuxImpl::SetMultiString(const char16_t* name, const char16_t* list) {
  static const char16_t kEmptyList[2] = {0, 0};
  uint64_t units = 0;
  if (list == nullptr || list[0] == 0) {
    list = kEmptyList;
    units = 2;
  } else {
    const char16_t* next = list;
    while (next[0] != 0) {
      const size_t length = UnitLength(next) + 1;
      units += length;
      next += length;
    }
    units += 1;
  }
  if (units * 2 > UINT32_MAX) return false;
  return SetTypedBytes(name, TypedRegValue::kKindMultiString, list,
                       static_cast<uint32_t>(units * 2));
}

bool RegistryKeyLinuxImpl::SetBinary(const char16_t* name, const void* data, uint32_t size,
                                     bool /*flag*/) {
  // No bytes is no value: nothing is written.
  if (data == nullptr || size == 0) return false;
  const AutoRef<RegValue> stored = key_->OpenValue(String(name));
  if (stored == nullptr) return false;
  const AutoRef<Binary> bytes(new Binary(size), Processor::kAttachRef);
  if (bytes->GetData() == nullptr) return false;
  std::memcpy(bytes->GetData(), data, size);
  return stored->Set(Variant(bytes));
}

bool StoreEmptyBinary(RegistryKey& key, const char16_t* name) {
  auto* const view = dynamic_cast<RegistryKeyLinuxImpl*>(&key);
  if (view == nullptr) return false;
  const AutoRef<RegValue> stored = view->GetKey()->OpenValue(String(name));
  if (stored == nullptr) return false;
  // The buffer of an empty Binary is null; the hive stores a value without data.
  const AutoRef<Binary> bytes(new Binary(0), Processor::kAttachRef);
  return stored->Set(Variant(bytes));
}

namespace {

// Fills the caller's words from a value read with GetTyped; false for a tag that has no registry
// form.
bool ReportValue(const Variant& value, uint32_t kind, RegistryValueType* type, void* data,
                 uint32_t* size) {
  uint8_t number[8];
  const uint8_t* bytes = number;
  uint64_t needed = 0;
  std::vector<uint8_t> text;
  switch (value.GetType()) {
    case Variant::TLong:
    case Variant::TULong: {
      const uint32_t dword = value.GetType() == Variant::TLong
                                 ? static_cast<uint32_t>(value.GetLong())
                                 : value.GetULong();
      endian::Write32le(number, dword);
      *type = RegistryValueDword;
      needed = 4;
      break;
    }
    case Variant::TLong64:
    case Variant::TULong64: {
      const uint64_t qword = value.GetType() == Variant::TLong64
                                 ? static_cast<uint64_t>(value.GetLong64())
                                 : value.GetULong64();
      endian::Write64le(number, qword);
      *type = RegistryValueBinary;
      needed = 8;
      break;
    }
    case Variant::TString: {
      const String& string = value.GetString();
      int32_t length = string.indexOf(char16_t{0});
      if (length < 0) length = string.length();
      text.assign((static_cast<size_t>(length) + 1) * 2, 0);
      for (int32_t i = 0; i < length; ++i) {
        text[2 * i] = static_cast<uint8_t>(string.charAt(i));
        text[2 * i + 1] = static_cast<uint8_t>(string.charAt(i) >> 8);
      }
      bytes = text.data();
      *type = RegistryValueString;
      needed = text.size();
      break;
    }
    case Variant::TBinary: {
      const AutoRef<Binary> binary = value.GetBinary();
      bytes = binary->GetData();
      needed = binary->GetSize();
      *type = kind == TypedRegValue::kKindExpandString  ? RegistryValueExpandString
              : kind == TypedRegValue::kKindMultiString ? RegistryValueMultiString
                                                        : RegistryValueBinary;
      // The Variant keeps the buffer alive for the copy below.
      if (data != nullptr && *size >= needed && needed != 0) std::memcpy(data, bytes, needed);
      *size = static_cast<uint32_t>(needed);
      return true;
    }
    case Variant::TEmpty:
      // The value exists but holds no data: an empty value. It is reported with no bytes, so
      // that asking for the size also tells whether the value exists.
      *type = kind == TypedRegValue::kKindExpandString  ? RegistryValueExpandString
              : kind == TypedRegValue::kKindMultiString ? RegistryValueMultiString
                                                        : RegistryValueBinary;
      *size = 0;
      return true;
    default:
      return false;
  }
  if (needed > UINT32_MAX) return false;
  if (data != nullptr && *size >= needed) std::memcpy(data, bytes, needed);
  *size = static_cast<uint32_t>(needed);
  return true;
}

}  // namespace

bool RegistryKeyLinuxImpl::QueryValue(const char16_t* name, RegistryValueType* type, void* data,
                                      uint32_t* size) {
  if (type == nullptr || size == nullptr) return false;
  std::unique_ptr<RegKey::Iterator> values(key_->Values());
  if (values == nullptr) return false;
  const WString wanted = name == nullptr ? WString() : WString(name);
  for (; values->IsValid(); values->Next()) {
    const AutoRef<RegValue> value = values->Get();
    if (value == nullptr) continue;
    const String stored = value->GetName();
    if (!file_reg::NamesMatch(wanted,
                              WString(stored.getBuffer(), static_cast<size_t>(stored.length())))) {
      continue;
    }
    const AutoRef<TypedRegValue> typed(value.Get(), Processor::kCastRef);
    if (typed == nullptr) return false;
    uint32_t kind = TypedRegValue::kKindPlain;
    const Variant read = typed->GetTyped(kind, false);
    RegistryValueType found = RegistryValueBinary;
    if (!ReportValue(read, kind, &found, data, size)) return false;
    *type = found;
    return true;
  }
  return false;
}
