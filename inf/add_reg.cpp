/*
 * Carries out an AddReg section line by line: each line is resolved to a registry key, and its
 * flags then choose what happens to one value in that key. AddReg finds the section and passes its
 * entries to one AddRegRun, which holds the INF, the HKR context, the registry view and the
 * directory paths for the whole section. ApplyLine has ResolveRoot fill a LineKey, decodes the
 * flags and, unless the line is finished by then, writes through WriteValue or its two typed
 * helpers. Resolvers may report success with a null key, which ApplyLine then turns into an error.
 * Errors travel back as return values, with the section name in their text.
 */
#include "inf/add_reg.h"

#include <cstring>
#include <memory>
#include <vector>

#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "framework/variant.h"
#include "inf/engine_error.h"
#include "inf/syntax/inf.h"
#include "message_ids.h"
#include "registry/registry_key.h"
#include "registry/registry_text.h"
#include "registry/windows_registry.h"

using Processor::String;

namespace {

// The tags tell the failing steps apart in the returned errors. Some are shared: kTagContextParent
// covers each missing parent key of HKR, kTagHklmHive the missing hives of both HKLM and HKCR, and
// kTagValueWrite the string, multi-string and binary writes. For these, only the message text
// shows which case it was.
constexpr uint64_t kTagSectionMissing = 0x3a61c0e5d2b84f17ULL;
constexpr uint64_t kTagInvalidEntry = 0x8d05f2a4c1b7e369ULL;
constexpr uint64_t kTagNoContext = 0xc4e9a17b5f30d286ULL;
constexpr uint64_t kTagContextParent = 0x19b7d4e2a06cf85bULL;
constexpr uint64_t kTagClassGuidEmpty = 0x5f2c8e0b9a4d1376ULL;
constexpr uint64_t kTagClassGuidKey = 0xe70a3c5941f8b2d4ULL;
constexpr uint64_t kTagContextKey = 0x2be4906fd7c35a18ULL;
constexpr uint64_t kTagHkrSubkey = 0x96d13f7ae8025cb4ULL;
constexpr uint64_t kTagHklmHive = 0x4c8a25e1b9f7d063ULL;
constexpr uint64_t kTagHklmUnsupported = 0xa2f6410c8e3d97b5ULL;
constexpr uint64_t kTagHkcrClasses = 0x7e3b0d92c5a46f18ULL;
constexpr uint64_t kTagRootUnsupported = 0x0d59e8b7a36c21f4ULL;
constexpr uint64_t kTagKeyNotOpened = 0xb18c6f3e4a02d975ULL;
constexpr uint64_t kTagConvertFailed = 0x63e2b9a50f7d148cULL;
constexpr uint64_t kTagDeleteValue = 0xf0473ad8b26e95c1ULL;
constexpr uint64_t kTagCleanDefault = 0x28d9c54f1e0ba673ULL;
constexpr uint64_t kTagDefaultWithFlags = 0xd5a01e6c93b7f248ULL;
constexpr uint64_t kTagDwordFormat = 0x41bf7e2d08c6a935ULL;
constexpr uint64_t kTagDwordWrite = 0x8e6d23a7f5019bc4ULL;
constexpr uint64_t kTagAppendRead = 0x37c0f95be4a2d816ULL;
constexpr uint64_t kTagAppendReplace = 0xcb4e18d7a3f6025eULL;
constexpr uint64_t kTagBinaryFormat = 0x5a92d6e01c8b7f43ULL;
constexpr uint64_t kTagValueWrite = 0x9f17a3c4e6d2b580ULL;

// Flag bits of an AddReg line.
constexpr uint64_t kFlagBinary = 0x1;
constexpr uint64_t kFlagNoClobber = 0x2;
constexpr uint64_t kFlagDelete = 0x4;
// Read only by WriteMultiString; on a named value of another type it changes nothing.
constexpr uint64_t kFlagAppend = 0x8;
constexpr uint64_t kFlagKeyOnly = 0x10;
constexpr uint64_t kFlagOnlyExisting = 0x20;
constexpr uint64_t kFlagMultiString = 0x10000;
// Has two meanings: on a string it makes the value expandable, while together with kFlagBinary
// (0x20001) it makes WriteBinary store the bytes untyped.
constexpr uint64_t kFlagExpandString = 0x20000;
// This is the multi-string bit and the binary bit together, so it must be compared as a whole: a
// plain `flags & kFlagDword` is also non-zero for 0x10000 and for 0x1.
constexpr uint64_t kFlagDword = 0x10001;

// Field positions of an AddReg line.
constexpr int32_t kFieldRoot = 0;
constexpr int32_t kFieldSubkey = 1;
constexpr int32_t kFieldValueName = 2;
constexpr int32_t kFieldFlags = 3;
// The first data field. Strings and 32-bit numbers read this field alone; multi-strings and binary
// values read from here to the end of the line.
constexpr int32_t kFieldData = 4;

// The HKLM subkeys that select a hive, with the length of the prefix that is cut off.
constexpr char16_t kCurrentControlSetPrefix[] = u"System\\CurrentControlSet";
constexpr int kCurrentControlSetLength = 24;
constexpr char16_t kSystemPrefix[] = u"System\\";
constexpr int kSystemLength = 7;
constexpr char16_t kSoftwarePrefix[] = u"Software\\";
constexpr int kSoftwareLength = 9;

// sizeof counts the closing NUL, hence the + 1: the first prefix has 24 units and an array of 25.
// The lengths are used as offsets into the subkey, so a wrong one would cut a key name in the
// wrong place.
static_assert(sizeof kCurrentControlSetPrefix / sizeof(char16_t) == kCurrentControlSetLength + 1);
static_assert(sizeof kSystemPrefix / sizeof(char16_t) == kSystemLength + 1);
static_assert(sizeof kSoftwarePrefix / sizeof(char16_t) == kSoftwareLength + 1);

// Makes a catalog text usable as a pattern for Fail, which takes literal patterns in the same way.
String Catalog(uint32_t index) { return String(CatalogText(index)); }

// A value name as messages show it: the default value has the empty name.
Processor::Variant Shown(const char16_t* name) {
  return Processor::Variant(name != nullptr ? name : u"");
}

// A text of at least `length` units whose first `length` units equal `prefix` ignoring case.
bool StartsWith(const WString& text, const char16_t* prefix, int length) {
  // The size test comes first so that a text shorter than the prefix is refused before its units
  // are compared.
  return text.size() >= static_cast<size_t>(length) &&
         string_casecmp(text.c_str(), prefix, length) == 0;
}

// The directory variables of AddReg data: %10%, %11%, %12% and %17% as the installed system names
// the Windows, system32, drivers and inf directories. With no known system root the paths are
// written relative to %SystemRoot%, which the installed system resolves in expandable strings.
class MapWindowsDirectoy : public ExternalVariables {
 public:
  // Builds the four paths once. With the system root "C:\Windows" they are "C:\Windows",
  // "C:\Windows\system32", "C:\Windows\system32\drivers" and "C:\Windows\inf".
  explicit MapWindowsDirectoy(WindowsRegistry& registry) : registry_(&registry) {
    const char16_t* const root = registry_->GetSystemRoot();
    system_root_ = IsNullOrEmpty(root) ? WString(u"%SystemRoot%") : WString(root);
    system32_ = Join(system_root_, u"system32");
    drivers_ = Join(system32_, u"drivers");
    inf_ = Join(system_root_, u"inf");
  }

  // Tokens arrive with their percent signs. The returned paths point into this object, whose
  // strings do not change after construction, so they stay valid as long as it lives. An unknown
  // token is handed back as the same pointer.
  const char16_t* Map(const char16_t* token) override {
    if (EqualsIgnoringCase(token, u"%11%")) return system32_.c_str();
    if (EqualsIgnoringCase(token, u"%10%")) return system_root_.c_str();
    if (EqualsIgnoringCase(token, u"%12%")) return drivers_.c_str();
    if (EqualsIgnoringCase(token, u"%17%")) return inf_.c_str();
    return token;
  }

 private:
  static WString Join(const WString& base, const char16_t* name) {
    WString path = base;
    // Adds a separator only where none is there, so a base such as "D:\" does not get a second
    // one.
    if (path.empty() || path.back() != u'\\') path += u'\\';
    return path + name;
  }

  WindowsRegistry* registry_;
  WString system_root_;
  WString system32_;
  WString drivers_;
  WString inf_;
};

// The key that one line changes: either borrowed from the registry view or the context, or owned
// by the line, with the keys opened on the way there.
class LineKey {
 public:
  LineKey() = default;
  // A borrowed key is not entered in owned_, so the line never deletes it; it must outlive the
  // LineKey.
  explicit LineKey(RegistryKey* borrowed) : key_(borrowed) {}
  LineKey(const LineKey&) = delete;
  LineKey& operator=(const LineKey&) = delete;
  // Moving keeps key_ valid because owned_ holds pointers to the keys, not the keys themselves.
  // The resolvers rely on this when they assign a fresh LineKey to the caller's.
  LineKey(LineKey&&) = default;
  LineKey& operator=(LineKey&&) = default;

  // Takes `key` (may be null) as the line's key, keeping the previous one alive as its parent.
  void Descend(RegistryKey* key) {
    // A null key is stored as an empty pointer and get() then returns null, which is how a failed
    // open or create becomes visible. The parents stay owned until the whole LineKey goes.
    owned_.emplace_back(key);
    key_ = key;
  }
  RegistryKey* get() const { return key_; }

 private:
  std::vector<std::unique_ptr<RegistryKey>> owned_;
  RegistryKey* key_ = nullptr;
};

// The state shared by the lines of one section. The INF, section name, context and registry are
// borrowed and must outlive the run; the context may be null, which matters only to HKR lines.
// Nothing is carried from one line to the next except what has been written to the registry.
class AddRegRun {
 public:
  AddRegRun(Inf& inf, const char16_t* section_name, const AddRegContext* context,
            WindowsRegistry& registry)
      : inf_(inf),
        section_name_(section_name != nullptr ? section_name : u""),
        context_(context),
        registry_(registry),
        map_(registry) {}

  Common::Error ApplyLine(SectionEntry& entry);

 private:
  Common::Error ResolveRoot(SectionEntry& entry, LineKey& key);
  Common::Error ResolveHkr(const WString& subkey, LineKey& key);
  Common::Error ResolveContextParent(LineKey& key);
  Common::Error ResolveHklm(const WString& subkey, LineKey& key);
  Common::Error ResolveHkcr(const WString& subkey, LineKey& key);
  Common::Error WriteValue(SectionEntry& entry, RegistryKey& key, const char16_t* name,
                           uint64_t flags);
  Common::Error WriteMultiString(SectionEntry& entry, RegistryKey& key, const char16_t* name,
                                 uint64_t flags);
  Common::Error WriteBinary(SectionEntry& entry, RegistryKey& key, const char16_t* name,
                            uint64_t flags);

  // Field `index` with the [Strings] tokens expanded, and with the directory variables as well
  // when `vars` is given; empty for a missing field. The text is copied, since an expansion's
  // result lasts only until the next one.
  WString Expand(SectionEntry& entry, int32_t index, ExternalVariables* vars) const;

  Common::Error Fail(uint64_t tag, uint32_t code, const String& pattern) const;
  Common::Error Fail(uint64_t tag, uint32_t code, const String& pattern,
                     const Processor::Variant& arg1) const;
  Common::Error Fail(uint64_t tag, uint32_t code, const String& pattern,
                     const Processor::Variant& arg1, const Processor::Variant& arg2) const;

  Inf& inf_;
  const char16_t* section_name_;
  const AddRegContext* context_;
  WindowsRegistry& registry_;
  MapWindowsDirectoy map_;
};

// The three forms differ only in how many arguments follow the section name: {0} is the section,
// and arg1 and arg2 fill {1} and {2}.
Common::Error AddRegRun::Fail(uint64_t tag, uint32_t code, const String& pattern) const {
  return MakeTextError(tag, code,
                       Processor::FormatMessage1(pattern, Processor::Variant(section_name_)));
}

Common::Error AddRegRun::Fail(uint64_t tag, uint32_t code, const String& pattern,
                              const Processor::Variant& arg1) const {
  return MakeTextError(tag, code,
                       Processor::FormatMessage2(pattern, Processor::Variant(section_name_), arg1));
}

Common::Error AddRegRun::Fail(uint64_t tag, uint32_t code, const String& pattern,
                              const Processor::Variant& arg1,
                              const Processor::Variant& arg2) const {
  return MakeTextError(
      tag, code, Processor::FormatMessage3(pattern, Processor::Variant(section_name_), arg1, arg2));
}

WString AddRegRun::Expand(SectionEntry& entry, int32_t index, ExternalVariables* vars) const {
  const char16_t* const field = entry.GetField(index);
  // A missing field, an empty one and a null expansion all give empty text, so callers cannot tell
  // them apart.
  if (IsNullOrEmpty(field)) return WString();
  const char16_t* const expanded = inf_.ExpandStrings(field, vars);
  return expanded != nullptr ? WString(expanded) : WString();
}

// The key is resolved before the flags are read. A line that then fails on its flags, or is
// skipped by an existence test, may therefore already have created its key.
Common::Error AddRegRun::ApplyLine(SectionEntry& entry) {
  LineKey key;
  Common::Error error = ResolveRoot(entry, key);
  if (error.Code() != 0) return error;
  // The HKLM and HKCR resolvers do not check the last key they create, so this test must stay
  // ahead of the first use of the key.
  if (key.get() == nullptr) {
    return Fail(kTagKeyNotOpened, ErrRegistryAccess,
                "AddReg('{0}'): Key to change was not opened.");
  }

  uint64_t flags = 0;
  const WString flag_text = Expand(entry, kFieldFlags, nullptr);
  // An empty flags field leaves flags at 0, which writes a plain string.
  if (!flag_text.empty() && !ParseUInt64(flags, flag_text.c_str(), 10)) {
    return Fail(kTagConvertFailed, ErrInfContent, "AddReg('{0}'): Convert failed");
  }
  // ResolveRoot has already opened or created the key, so nothing is left to do, whatever other
  // flags are set.
  if (flags & kFlagKeyOnly) return Common::Error::kSuccess;

  const WString name_text = Expand(entry, kFieldValueName, nullptr);
  // From here on a null name stands for the default value. The pointer refers to name_text, which
  // must live until the write is done.
  const char16_t* const name = name_text.empty() ? nullptr : name_text.c_str();
  RegistryKey& target = *key.get();

  // Deletion has to come before the check for an empty name with flags: flags 0x4 without a name
  // clears the default value here, but would be refused as invalid below.
  if (flags & kFlagDelete) {
    if (name != nullptr) {
      if (!target.DeleteValue(name)) {
        return Fail(kTagDeleteValue, ErrRegistryAccess,
                    "AddReg('{0}'): Unable to delete value '{1}'.", Shown(name));
      }
    } else if (!target.SetString(nullptr, nullptr, false)) {
      return Fail(kTagCleanDefault, ErrRegistryAccess,
                  "AddReg('{0}'): Unable to clean default value of the key");
    }
    return Common::Error::kSuccess;
  }
  // A default value can only be written as a plain string, with no flags.
  if (name == nullptr && flags != 0) {
    return Fail(kTagDefaultWithFlags, ErrInfContent,
                "AddReg('{0}'): Invalid flags if value name empty.");
  }
  // Past the check above, a set flag implies a non-null name. The two tests are independent: with
  // both flags (0x22) an existing value is kept and a missing one is not created, so nothing is
  // written either way.
  if ((flags & kFlagNoClobber) && ValueExists(name, target)) return Common::Error::kSuccess;
  if ((flags & kFlagOnlyExisting) && !ValueExists(name, target)) return Common::Error::kSuccess;
  return WriteValue(entry, target, name, flags);
}

Common::Error AddRegRun::ResolveRoot(SectionEntry& entry, LineKey& key) {
  const char16_t* const root = entry.GetField(kFieldRoot);
  // The subkey has its [Strings] tokens expanded, while the root is compared as it is written in
  // the line.
  const WString subkey = Expand(entry, kFieldSubkey, nullptr);
  if (root != nullptr && EqualsIgnoringCase(root, u"HKR")) return ResolveHkr(subkey, key);
  if (root != nullptr && EqualsIgnoringCase(root, u"HKLM")) return ResolveHklm(subkey, key);
  if (root != nullptr && EqualsIgnoringCase(root, u"HKCR")) return ResolveHkcr(subkey, key);
  // Every other root ends here, a missing one included.
  return Fail(kTagRootUnsupported, ErrAddRegUnsupportedRoot, "AddReg('{0}'): Unsuported HKCU");
}

// Finds the key under which the context's name is looked up. It reads context_ unchecked, so
// ResolveHkr must rule out a null context first.
Common::Error AddRegRun::ResolveContextParent(LineKey& key) {
  switch (context_->kind) {
    case kAddRegContextClass:
      key = LineKey(registry_.Class());
      if (key.get() == nullptr) {
        return Fail(kTagContextParent, ErrRegistryAccess, Catalog(MessageId::kAddRegNoClassKey));
      }
      return Common::Error::kSuccess;
    case kAddRegContextService:
    case kAddRegContextEventLog:
      key = LineKey(registry_.Services());
      if (key.get() == nullptr) {
        return Fail(kTagContextParent, ErrRegistryAccess, Catalog(MessageId::kAddRegNoServicesKey));
      }
      return Common::Error::kSuccess;
    case kAddRegContextEnum:
      key = LineKey(registry_.Enum());
      if (key.get() == nullptr) {
        return Fail(kTagContextParent, ErrRegistryAccess, Catalog(MessageId::kAddRegNoEnumKey));
      }
      return Common::Error::kSuccess;
    // Kinds outside the four named ones continue below the switch, where the parent is the key of
    // the INF's own device class.
    default:
      break;
  }
  key = LineKey(registry_.Class());
  if (key.get() == nullptr) {
    return Fail(kTagContextParent, ErrRegistryAccess, Catalog(MessageId::kAddRegNoClassKey));
  }
  const char16_t* const guid = inf_.GetClassGuid();
  if (IsNullOrEmpty(guid)) {
    return Fail(kTagClassGuidEmpty, ErrRegistryAccess, Catalog(MessageId::kAddRegClassGuidEmpty));
  }
  // The class key is borrowed from the registry view; only the GUID key created here belongs to
  // the line.
  key.Descend(key.get()->CreateSubKey(guid));
  if (key.get() == nullptr) {
    return Fail(kTagClassGuidKey, ErrRegistryAccess, Catalog(MessageId::kAddRegCannotCreate),
                Processor::Variant("Classes"), Processor::Variant(guid));
  }
  return Common::Error::kSuccess;
}

Common::Error AddRegRun::ResolveHkr(const WString& subkey, LineKey& key) {
  if (context_ == nullptr) {
    return Fail(kTagNoContext, ErrInvalidArgument,
                "AddReg('{0}'): Invalid argument, no context specified.");
  }
  Common::Error error = ResolveContextParent(key);
  if (error.Code() != 0) return error;
  RegistryKey* const parent = key.get();
  // An Enum key is only opened, so the line fails if it does not exist; under the other parents
  // the key is created on demand. For a service context named "Foo" and the subkey "Parameters",
  // the line ends at Services\Foo\Parameters.
  key.Descend(context_->kind == kAddRegContextEnum ? parent->OpenSubKey(context_->name)
                                                   : parent->CreateSubKey(context_->name));
  if (key.get() == nullptr) {
    return Fail(kTagContextKey, ErrRegistryAccess, "AddReg('{0}'): Context subkey not created");
  }
  if (subkey.empty()) return Common::Error::kSuccess;
  key.Descend(key.get()->CreateSubKey(subkey.c_str()));
  if (key.get() == nullptr) {
    return Fail(kTagHkrSubkey, ErrRegistryAccess, "AddReg('{0}'): Subkey '{1}' not created",
                Processor::Variant(subkey.c_str()));
  }
  return Common::Error::kSuccess;
}

// The order of the tests matters: "System\CurrentControlSet\..." also starts with "System\", and
// the later branch would create a key literally named CurrentControlSet in the offline hive. There
// the control sets have numbered names, and the current one is a link that only a running Windows
// provides.
Common::Error AddRegRun::ResolveHklm(const WString& subkey, LineKey& key) {
  if (subkey.empty()) {
    key = LineKey(registry_.System());
    return Common::Error::kSuccess;
  }
  // The control set's prefix counts only as a whole component: "System\CurrentControlSetX" is a
  // key of its own below SYSTEM.
  if (StartsWith(subkey, kCurrentControlSetPrefix, kCurrentControlSetLength) &&
      (subkey.size() == kCurrentControlSetLength || subkey[kCurrentControlSetLength] == u'\\')) {
    key = LineKey(registry_.CurrentControlSet());
    if (key.get() == nullptr) {
      return Fail(kTagHklmHive, ErrRegistryAccess, Catalog(MessageId::kAddRegNoCurrentControlSet));
    }
    if (subkey.size() == kCurrentControlSetLength) return Common::Error::kSuccess;
    // The + 1 skips the backslash after the prefix: "System\CurrentControlSet\Services\Foo" is cut
    // at 25 and leaves "Services\Foo". A null result is passed on for ApplyLine to report.
    key.Descend(key.get()->CreateSubKey(subkey.c_str() + kCurrentControlSetLength + 1));
    return Common::Error::kSuccess;
  }
  if (StartsWith(subkey, kSystemPrefix, kSystemLength)) {
    key = LineKey(registry_.System());
    if (key.get() == nullptr) {
      return Fail(kTagHklmHive, ErrRegistryAccess, Catalog(MessageId::kAddRegNoSystemKey));
    }
    // This prefix includes its backslash, so no + 1 is needed: "System\Setup" is cut at 7 and
    // leaves "Setup".
    key.Descend(key.get()->CreateSubKey(subkey.c_str() + kSystemLength));
    return Common::Error::kSuccess;
  }
  if (StartsWith(subkey, kSoftwarePrefix, kSoftwareLength)) {
    key = LineKey(registry_.Software());
    if (key.get() == nullptr) {
      return Fail(kTagHklmHive, ErrRegistryAccess, Catalog(MessageId::kAddRegNoSoftwareKey));
    }
    key.Descend(key.get()->CreateSubKey(subkey.c_str() + kSoftwareLength));
    return Common::Error::kSuccess;
  }
  // The bare names "System" and "Software" end here too, since both prefixes require the
  // backslash.
  return Fail(kTagHklmUnsupported, ErrAddRegUnsupportedRoot,
              "AddReg('{0}'): Unsuported subkey of HKLM");
}

Common::Error AddRegRun::ResolveHkcr(const WString& subkey, LineKey& key) {
  RegistryKey* const software = registry_.Software();
  if (software == nullptr) {
    return Fail(kTagHklmHive, ErrRegistryAccess, Catalog(MessageId::kAddRegNoSoftwareKey));
  }
  // Classes is opened, not created, so a SOFTWARE hive without it fails the line. Only the subkey
  // below it is created on demand.
  key.Descend(software->OpenSubKey(u"Classes"));
  if (key.get() == nullptr) {
    return Fail(kTagHkcrClasses, ErrRegistryAccess, Catalog(MessageId::kAddRegCannotCreate),
                Processor::Variant("Software"), Processor::Variant("Classes"));
  }
  if (!subkey.empty()) key.Descend(key.get()->CreateSubKey(subkey.c_str()));
  return Common::Error::kSuccess;
}

Common::Error AddRegRun::WriteValue(SectionEntry& entry, RegistryKey& key, const char16_t* name,
                                    uint64_t flags) {
  // The order of the type tests matters. 0x10001 contains both the multi-string and the binary
  // bit, so it is tested first; 0x20001 contains the expandable bit, so binary is tested before
  // that bit is read as a string type.
  if ((flags & kFlagDword) == kFlagDword) {
    const WString text = Expand(entry, kFieldData, nullptr);
    uint64_t number = 0;
    if (text.empty() || !ParseUInt64(number, text.c_str(), 10)) {
      // The message shows the field as written in the INF, not its expansion, so that the reader
      // can find it there.
      const char16_t* const written = entry.GetField(kFieldData);
      return Fail(kTagDwordFormat, ErrInfContent,
                  "AddReg('{0}'): Invalid format in '{1}', for {2}.", Shown(name),
                  Processor::Variant(written != nullptr ? written : u""));
    }
    if (!key.SetDword(name, static_cast<uint32_t>(number))) {
      return Fail(kTagDwordWrite, ErrRegistryAccess,
                  "AddReg('{0}'): Unable to change value named '{1}'", Shown(name));
    }
    return Common::Error::kSuccess;
  }
  if (flags & kFlagMultiString) return WriteMultiString(entry, key, name, flags);
  if (flags & kFlagBinary) return WriteBinary(entry, key, name, flags);
  const bool expandable = (flags & kFlagExpandString) != 0;
  // Directory variables are replaced only in string and multi-string data; names, subkeys, flags
  // and numbers get the [Strings] expansion at most.
  const WString text = Expand(entry, kFieldData, &map_);
  if (!key.SetString(name, text.c_str(), expandable)) {
    return Fail(kTagValueWrite, ErrRegistryAccess, Catalog(MessageId::kAddRegSetValueFailed),
                Shown(name));
  }
  return Common::Error::kSuccess;
}

Common::Error AddRegRun::WriteMultiString(SectionEntry& entry, RegistryKey& key,
                                          const char16_t* name, uint64_t flags) {
  std::vector<WString> list;
  RegistryValueType type = RegistryValueBinary;
  uint32_t size = 0;
  // The existing value is queried only for an append. If there is none, the append becomes an
  // ordinary write; without the flag, the list starts empty and replaces the old value.
  if ((flags & kFlagAppend) && key.QueryValue(name, &type, nullptr, &size)) {
    if (type == RegistryValueMultiString) {
      // One unit more than the value needs, so an odd length still ends in a whole zero unit.
      const size_t units = size / sizeof(char16_t) + 1;
      std::vector<char16_t> block(units, 0);
      uint32_t read = size;
      // `read` goes in as the buffer size in bytes and comes back as the size of the value. A
      // result above `size` is refused because the unit count taken from it below could run past
      // the block.
      if (!key.QueryValue(name, &type, block.data(), &read) || read > size) {
        return Fail(kTagAppendRead, ErrRegistryAccess, "AddReg('{0}'): Failed to get '{1}'.",
                    Shown(name));
      }
      // The size is in bytes and the parser counts units, so an odd last byte is dropped: 7 bytes
      // give 3 units.
      ParseMultiSz(list, block.data(), read / sizeof(char16_t));
    } else if (!key.DeleteValue(name)) {
      // A value of another type is not converted. It is removed, and the list then holds only the
      // strings of this line.
      return Fail(kTagAppendReplace, ErrRegistryAccess,
                  "AddReg('{0}'): Unable to delete value '{1}', to replace", Shown(name));
    }
  }
  // Old strings stay in front: a value holding "a" and "b" with the data fields c and d becomes a,
  // b, c, d. Duplicates are kept, but empty fields disappear when the block is built, as an empty
  // string would end it early.
  for (int32_t index = kFieldData; index < entry.GetFieldCount(); ++index) {
    list.push_back(Expand(entry, index, &map_));
  }
  const std::unique_ptr<char16_t[]> block = BuildMultiSz(list);
  if (!key.SetMultiString(name, block.get())) {
    return Fail(kTagValueWrite, ErrRegistryAccess, Catalog(MessageId::kAddRegSetValueFailed),
                Shown(name));
  }
  return Common::Error::kSuccess;
}

Common::Error AddRegRun::WriteBinary(SectionEntry& entry, RegistryKey& key, const char16_t* name,
                                     uint64_t flags) {
  // All fields are converted before anything is written, so a malformed one leaves the existing
  // value as it was.
  std::vector<uint8_t> bytes;
  for (int32_t index = kFieldData; index < entry.GetFieldCount(); ++index) {
    const char16_t* const field = entry.GetField(index);
    uint64_t number = 0;
    // Each field is one byte in hexadecimal, so 0a,ff gives the bytes 10 and 255. Fields are read
    // unexpanded, so a %token% is not replaced here.
    if (field == nullptr || !ParseUInt64(number, field, 16)) {
      return Fail(kTagBinaryFormat, ErrInfContent,
                  "AddReg('{0}'): Invalid format '{1}', number expected.",
                  Processor::Variant(field != nullptr ? field : u""));
    }
    bytes.push_back(static_cast<uint8_t>(number));
  }
  const bool untyped = (flags & kFlagExpandString) != 0;
  // A line without data fields stores an empty value, which SetBinary does not write.
  const bool stored = bytes.empty() ? StoreEmptyBinary(key, name)
                                    : key.SetBinary(name, bytes.data(),
                                                    static_cast<uint32_t>(bytes.size()), untyped);
  if (!stored) {
    return Fail(kTagValueWrite, ErrRegistryAccess, Catalog(MessageId::kAddRegSetValueFailed),
                Shown(name));
  }
  return Common::Error::kSuccess;
}

}  // namespace

Common::Error AddReg(Inf& inf, const char16_t* section_name, const AddRegContext* context,
                     WindowsRegistry& registry) {
  const char16_t* const shown = section_name != nullptr ? section_name : u"";
  // The lookup gets the caller's name unchanged; `shown`, which is never null, serves the messages
  // and the run.
  Section* const section = inf.FindSection(section_name);
  if (section == nullptr) {
    return MakeTextError(kTagSectionMissing, ErrAddRegSectionMissing,
                         Processor::FormatMessage1(Catalog(MessageId::kAddRegSectionNotFound),
                                                   Processor::Variant(shown)));
  }
  LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, String("AddReg('{0}')"), shown);
  // One run serves the whole section, so the directory paths are worked out once.
  AddRegRun run(inf, shown, context, registry);
  const int32_t count = section->GetEntryCount();
  // Lines are applied in file order and each sees what the earlier ones wrote: a value set by one
  // line counts as existing for the no-clobber test of the next.
  for (int32_t index = 0; index < count; ++index) {
    SectionEntry* const entry = section->GetEntry(index);
    // An entry without fields is an error that ends the section, not a blank line to skip.
    if (entry == nullptr || entry->GetFieldCount() == 0) {
      return MakeTextError(kTagInvalidEntry, ErrInfContent,
                           Processor::FormatMessage1(Catalog(MessageId::kAddRegInvalidEntry),
                                                     Processor::Variant(shown)));
    }
    Common::Error error = run.ApplyLine(*entry);
    if (error.Code() != 0) return error;
  }
  return Common::Error::kSuccess;
}

bool ValueExists(const char16_t* name, RegistryKey& key) {
  RegistryValueType type = RegistryValueBinary;
  uint32_t size = 0;
  // With a null buffer the query asks only for type and size; both are discarded, and the success
  // of the query is the answer.
  return key.QueryValue(name, &type, nullptr, &size);
}

// `units` counts 16-bit units, not bytes; callers holding a registry size must halve it first.
void ParseMultiSz(std::vector<WString>& list, const char16_t* block, size_t units) {
  SplitRegistryList(block, units, list);
}

std::unique_ptr<char16_t[]> BuildMultiSz(const std::vector<WString>& list) {
  const std::u16string text = BuildRegistryList(list);
  // The text already contains its closing NULs, so its size is the full block: "A" and "B" give A,
  // NUL, B, NUL, NUL, which is 5 units or 10 bytes. The caller receives no length, so the final
  // empty string is what marks the end.
  std::unique_ptr<char16_t[]> block(new char16_t[text.size()]);
  std::memcpy(block.get(), text.data(), text.size() * sizeof(char16_t));
  return block;
}
