/*
 * Builds, copies, reads and frees the reference-counted records that hold errors. A record is one
 * byte block: a header, for some kinds one or two text slots, then the texts themselves. A slot
 * holds 0 for no text, an offset into the block, or the address of a catalog text that is not
 * copied. The builders measure the texts, allocate, fill the header and then place the texts, in
 * that order, and fall back to a static record when memory runs out. Reading goes through the
 * table of functions that the header's kind points to.
 */
#include "framework/error_record.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "framework/atomic.h"
#include "framework/message_catalog.h"

namespace Common {

namespace {

// Size of the buffer for the system text of an errno value; glibc's longest is well below it.
constexpr size_t kErrnoTextCapacity = 256;

const char kNoFieldNames[] = "";

// strerror_r comes in two forms: the XSI one returns 0 and fills the buffer, the GNU one returns
// the text, which may or may not be the buffer. Overloads pick the right reading for the one the
// C library declares.
[[maybe_unused]] const char* StrerrorText(int result, const char* buffer) {
  // A failed XSI call becomes null, which WidenInto turns into an empty message.
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* StrerrorText(const char* result, const char* /*buffer*/) {
  return result;
}

void WidenInto(std::u16string& out, const char* text) {
  out.clear();
  if (text == nullptr) return;
  // Reading as unsigned char maps bytes 0x80 to 0xFF to U+0080 to U+00FF, with no sign extension.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    out.push_back(static_cast<char16_t>(*p));
  }
}

// The NUL is counted, so u"abc" takes 8 bytes; a null text takes 0, an empty one 2.
size_t WideBytes(const char16_t* text) {
  return text == nullptr ? 0 : (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
}

size_t AnsiBytes(const char* text) { return text == nullptr ? 0 : std::strlen(text) + 1; }

// The cast relies on the header being the first member of the larger record; AsTokenRecord does
// too.
const ErrorTextRecord* AsTextRecord(const ErrorRecord* record) {
  return reinterpret_cast<const ErrorTextRecord*>(record);
}

const ErrorTokenRecord* AsTokenRecord(const ErrorRecord* record) {
  return reinterpret_cast<const ErrorTokenRecord*>(record);
}

// A record of one of the two text kinds, whose message of `message_bytes` (its NUL included)
// follows the header.
ErrorRecord* NewTextRecord(const ErrorRecordKind* kind, uint64_t tag, uint32_t code,
                           const void* message, size_t message_bytes) {
  // On i386 the fixed part is 32 bytes, so a copied u"abc" makes a record of 40 bytes with 32 in
  // its message slot. A catalog text adds nothing to the size.
  const size_t size = sizeof(ErrorTextRecord) + MeasureErrorText(message, message_bytes);
  unsigned char* bytes = AllocateErrorRecord(size);
  if (bytes == nullptr) return OutOfMemoryRecord();
  auto* record = reinterpret_cast<ErrorTextRecord*>(bytes);
  InitErrorRecord(&record->header, kind, code, tag, static_cast<uint32_t>(size));
  size_t offset = sizeof(ErrorTextRecord);
  record->message = PlaceErrorText(&record->header, &offset, message, message_bytes);
  return &record->header;
}

// Operations shared by the kinds that have no fields.

int64_t NoNumberField(const ErrorRecord*, const char*) { return 0; }
const char* NoAnsiField(const ErrorRecord*, const char*) { return nullptr; }
const char16_t* NoWideField(const ErrorRecord*, const char*) { return nullptr; }
const char* NoFieldNames(const ErrorRecord*) { return kNoFieldNames; }

bool IsName(const char* name, const char* expected) {
  return name != nullptr && std::strcmp(name, expected) == 0;
}

// The 8-bit text kind.

void AnsiTextMessage(std::u16string& out, const ErrorRecord* record) {
  WidenInto(out, static_cast<const char*>(ResolveErrorText(record, AsTextRecord(record)->message)));
}

// The no-text kind.

void NoTextMessage(std::u16string& out, const ErrorRecord*) { out.clear(); }

// The errno kind keeps the errno value in the size word, so its clone copies the fixed header.

int ErrnoValue(const ErrorRecord* record) { return static_cast<int>(record->size); }

// ErrorRecordClone would take the errno value for a length: for errno 2 it would allocate and copy
// 2 bytes.
ErrorRecord* ErrnoClone(const ErrorRecord* record) {
  unsigned char* bytes = AllocateErrorRecord(sizeof(ErrorRecord));
  if (bytes == nullptr) return nullptr;
  std::memcpy(bytes, record, sizeof(ErrorRecord));
  ErrorRecord* clone = reinterpret_cast<ErrorRecord*>(bytes);
  clone->count = 1;
  clone->cause = nullptr;
  return clone;
}

void ErrnoMessage(std::u16string& out, const ErrorRecord* record) {
  // strerror itself may share one buffer among threads; strerror_r does not.
  char buffer[kErrnoTextCapacity] = {};
  // The return type of strerror_r selects the StrerrorText overload at compile time.
  WidenInto(out, StrerrorText(strerror_r(ErrnoValue(record), buffer, sizeof buffer), buffer));
}

int64_t ErrnoNumberField(const ErrorRecord* record, const char* name) {
  if (!IsName(name, "code")) return 0;
  // The step through uint32_t keeps the result from being negative: an errno value of -1 reads as
  // 4294967295.
  return static_cast<int64_t>(static_cast<uint32_t>(ErrnoValue(record)));
}

const char* ErrnoFieldNames(const ErrorRecord*) { return "code"; }

// The token kind.

const char16_t* TokenWideField(const ErrorRecord* record, const char* name) {
  if (!IsName(name, "token")) return nullptr;
  const void* token = ResolveErrorText(record, AsTokenRecord(record)->token);
  // Null would mean that there is no wide field of this name, and FormatField would go on to print
  // a number. An empty text keeps a missing token a text field.
  return token == nullptr ? u"" : static_cast<const char16_t*>(token);
}

const char* TokenFieldNames(const ErrorRecord*) { return "token"; }

// The static out-of-memory record: constant-initialised, so it exists before any initialiser runs.
ErrorRecord g_out_of_memory = {1, ErrOutOfMemory,     nullptr, &kNoTextRecordKind, 0,
                               0, sizeof(ErrorRecord)};

}  // namespace

// The initialisers are positional: destroy, clone, message, number field, 8-bit field, wide field,
// field names. Each table must keep this order.
const ErrorRecordKind kWideTextRecordKind = {
    ErrorRecordDestroy, ErrorRecordClone, ErrorRecordMessage, NoNumberField,
    NoAnsiField,        NoWideField,      NoFieldNames};
const ErrorRecordKind kAnsiTextRecordKind = {ErrorRecordDestroy, ErrorRecordClone, AnsiTextMessage,
                                             NoNumberField,      NoAnsiField,      NoWideField,
                                             NoFieldNames};
const ErrorRecordKind kNoTextRecordKind = {ErrorRecordDestroy, ErrorRecordClone, NoTextMessage,
                                           NoNumberField,      NoAnsiField,      NoWideField,
                                           NoFieldNames};
const ErrorRecordKind kErrnoRecordKind = {ErrorRecordDestroy, ErrnoClone,  ErrnoMessage,
                                          ErrnoNumberField,   NoAnsiField, NoWideField,
                                          ErrnoFieldNames};
// ErrorRecordMessage reads the slot through ErrorTextRecord, so a token record must keep its
// message slot at the same place as a text record.
const ErrorRecordKind kTokenRecordKind = {ErrorRecordDestroy, ErrorRecordClone, ErrorRecordMessage,
                                          NoNumberField,      NoAnsiField,      TokenWideField,
                                          TokenFieldNames};

// Its count starts at 1, not at the 0 of a new record, so balanced retains and releases do not
// bring it to 0. It must not reach ErrorRecordDestroy, since its storage did not come from new[].
ErrorRecord* OutOfMemoryRecord() { return &g_out_of_memory; }

unsigned char* AllocateErrorRecord(size_t size) {
  // The header keeps the size in 32 bits; a larger request counts as a failed allocation instead
  // of being cut short.
  if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
  return new (std::nothrow) unsigned char[size];
}

void InitErrorRecord(ErrorRecord* record, const ErrorRecordKind* kind, uint32_t code, uint64_t tag,
                     uint32_t size) {
  // A new record has no holder yet; whoever takes it adds the first reference. DeserializeError
  // sets 1 itself when it links a record as a cause.
  record->count = 0;
  record->code = code;
  record->cause = nullptr;
  record->kind = kind;
  // The tag is split into halves: 0x100001D2A is stored as low word 0x1D2A and high word 1.
  record->tag_low = static_cast<uint32_t>(tag);
  record->tag_high = static_cast<uint32_t>(tag >> 32);
  record->size = size;
}

// Must skip the same texts as PlaceErrorText. If it returned 0 for a text that is copied there,
// the copy would run past the end of the block.
size_t MeasureErrorText(const void* text, size_t bytes_with_nul) {
  if (text == nullptr || IsCatalogText(text)) return 0;
  return bytes_with_nul;
}

uintptr_t PlaceErrorText(ErrorRecord* record, size_t* offset, const void* text,
                         size_t bytes_with_nul) {
  // 0 is free to mean no text, because offsets start behind the fixed part of the record.
  if (text == nullptr) return 0;
  if (IsCatalogText(text)) return reinterpret_cast<uintptr_t>(text);
  // With an offset of 32 and 8 bytes of text, the slot gets 32 and the next text goes to 40.
  const size_t at = *offset;
  std::memcpy(reinterpret_cast<unsigned char*>(record) + at, text, bytes_with_nul);
  *offset += bytes_with_nul;
  return at;
}

const void* ResolveErrorText(const ErrorRecord* record, uintptr_t slot) {
  if (slot == 0) return nullptr;
  // Offsets are smaller than the record's size, so a larger value is taken as a catalog address.
  // The size word must therefore be the true byte size, and an errno record must not be passed
  // here.
  if (slot < record->size) return reinterpret_cast<const unsigned char*>(record) + slot;
  return reinterpret_cast<const void*>(slot);
}

// Frees this block only; the cause is not touched. The cast back to unsigned char matches the
// new[] in AllocateErrorRecord.
void ErrorRecordDestroy(ErrorRecord* record) { delete[] reinterpret_cast<unsigned char*>(record); }

ErrorRecord* ErrorRecordClone(const ErrorRecord* record) {
  unsigned char* bytes = AllocateErrorRecord(record->size);
  if (bytes == nullptr) return nullptr;
  // A plain byte copy is enough, since offsets stay right in the new block and catalog addresses
  // are shared.
  std::memcpy(bytes, record, record->size);
  ErrorRecord* clone = reinterpret_cast<ErrorRecord*>(bytes);
  // The copied count belongs to the holders of the original; the clone starts with one reference,
  // for the caller. The cause is cleared because no reference was taken on it. On failure a clone
  // is null, unlike the New functions, which return the static record.
  clone->count = 1;
  clone->cause = nullptr;
  return clone;
}

void ErrorRecordMessage(std::u16string& out, const ErrorRecord* record) {
  const void* text = ResolveErrorText(record, AsTextRecord(record)->message);
  if (text == nullptr) {
    out.clear();
    return;
  }
  out.assign(static_cast<const char16_t*>(text));
}

ErrorRecord* NewWideTextRecord(uint64_t tag, uint32_t code, const char16_t* message) {
  return NewTextRecord(&kWideTextRecordKind, tag, code, message, WideBytes(message));
}

ErrorRecord* NewAnsiTextRecord(uint64_t tag, uint32_t code, const char* message) {
  return NewTextRecord(&kAnsiTextRecordKind, tag, code, message, AnsiBytes(message));
}

ErrorRecord* NewNoTextRecord(uint64_t tag, uint32_t code) {
  unsigned char* bytes = AllocateErrorRecord(sizeof(ErrorRecord));
  if (bytes == nullptr) return OutOfMemoryRecord();
  auto* record = reinterpret_cast<ErrorRecord*>(bytes);
  InitErrorRecord(record, &kNoTextRecordKind, code, tag, sizeof(ErrorRecord));
  return record;
}

ErrorRecord* NewErrnoRecord(uint64_t tag, int errno_value) {
  unsigned char* bytes = AllocateErrorRecord(sizeof(ErrorRecord));
  if (bytes == nullptr) return OutOfMemoryRecord();
  auto* record = reinterpret_cast<ErrorRecord*>(bytes);
  // The errno value goes into the size word, where ErrnoValue reads it back; the code is the same
  // for all errno records.
  InitErrorRecord(record, &kErrnoRecordKind, ErrErrnoRecord, tag,
                  static_cast<uint32_t>(errno_value));
  return record;
}

ErrorRecord* NewTokenRecord(uint64_t tag, uint32_t code, const char16_t* message,
                            const char16_t* token) {
  const size_t message_bytes = WideBytes(message);
  const size_t token_bytes = WideBytes(token);
  const size_t size = sizeof(ErrorTokenRecord) + MeasureErrorText(message, message_bytes) +
                      MeasureErrorText(token, token_bytes);
  unsigned char* bytes = AllocateErrorRecord(size);
  if (bytes == nullptr) return OutOfMemoryRecord();
  auto* record = reinterpret_cast<ErrorTokenRecord*>(bytes);
  InitErrorRecord(&record->header, &kTokenRecordKind, code, tag, static_cast<uint32_t>(size));
  size_t offset = sizeof(ErrorTokenRecord);
  record->message = PlaceErrorText(&record->header, &offset, message, message_bytes);
  // A wide text takes an even number of bytes with its NUL, so the token after a copied message is
  // still aligned for char16_t.
  record->token = PlaceErrorText(&record->header, &offset, token, token_bytes);
  return &record->header;
}

// The increment is atomic, so threads that share a record can each add a reference. Null stands
// for no record and is ignored.
void RetainErrorRecord(ErrorRecord* record) {
  if (record != nullptr) Processor::AtomicIncrement(&record->count);
}

}  // namespace Common
