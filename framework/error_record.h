#pragma once
// Error records behind Common::Error, and the pieces from which a kind of record is built.
//
// A record is one byte array: a header that every kind starts with, then what the kind adds. It
// carries its behaviour in a table of seven functions (ErrorRecordKind), so a record can be copied
// and freed without knowing its kind. A record is created with count 0 and adopted by the handle
// that asked for it; it is changed only while its count is 1, and freed by its kind's Destroy when
// the count returns to 0.
//
// Text slots. A word that names a text holds either the offset of a copy inside the record (a
// value below the record size) or the address of a text outside it (any other value), or 0 for no
// text. Only texts of the loaded message catalog stay outside: they outlive every record. So a
// record is cloned by copying its bytes, and offsets survive the copy.
//
// Adding a kind (the enum-value record is one): define an ErrorRecordKind table, reusing
// ErrorRecordDestroy, ErrorRecordClone and ErrorRecordMessage where they fit; allocate the record
// with AllocateErrorRecord, fill its header with InitErrorRecord, place each text with
// MeasureErrorText and PlaceErrorText, and wrap it in a Common::Error, which adds the first
// reference. When the allocation fails, wrap OutOfMemoryRecord() instead.
#include <cstddef>
#include <cstdint>
#include <string>

#include "error_codes.h"

namespace Common {

struct ErrorRecordKind;

// Location tag of the errno records made by Common::Error::SetErrnoCause.
constexpr uint64_t kErrnoCauseTag = 0xbd28fdbd64edb8cdULL;

// Words 0 to 6, the header of every kind. Natural types: the words that hold pointers are
// pointer-sized, so the header is 28 bytes only on 32-bit hosts.
struct ErrorRecord {
  int32_t count;                // changed atomically only
  uint32_t code;                // never 0
  ErrorRecord* cause;           // holds one reference; null at the end of the chain
  const ErrorRecordKind* kind;  // the record's behaviour
  uint32_t tag_low;
  uint32_t tag_high;
  uint32_t size;  // bytes a clone copies; the errno kind keeps the errno value here
};

// Kinds with a message add word 7, a text slot. The header is the first member, so a pointer to
// the record and to its header convert into each other.
struct ErrorTextRecord {
  ErrorRecord header;
  uintptr_t message;
};

// The token kind adds word 8, the text slot of the token. The copied message follows, then the
// copied token.
struct ErrorTokenRecord {
  ErrorRecord header;
  uintptr_t message;
  uintptr_t token;
};

#if defined(__i386__)
// The layout of the platform the library is made for.
static_assert(sizeof(ErrorRecord) == 28, "header: words 0 to 6");
static_assert(offsetof(ErrorRecord, cause) == 8 && offsetof(ErrorRecord, kind) == 12 &&
                  offsetof(ErrorRecord, tag_low) == 16 && offsetof(ErrorRecord, size) == 24,
              "header word offsets");
static_assert(sizeof(ErrorTextRecord) == 32 && offsetof(ErrorTextRecord, message) == 28,
              "text kinds: word 7");
static_assert(sizeof(ErrorTokenRecord) == 36 && offsetof(ErrorTokenRecord, token) == 32,
              "token kind: word 8");
#endif

// The operations of one kind, in this order.
struct ErrorRecordKind {
  // Frees the record's memory.
  void (*Destroy)(ErrorRecord* record);
  // A byte copy of the record with count 1 and no cause; null when the memory cannot be had.
  ErrorRecord* (*Clone)(const ErrorRecord* record);
  // Replaces `out` with the message.
  void (*GetMessage)(std::u16string& out, const ErrorRecord* record);
  // The number field `name`; 0 when there is none.
  int64_t (*GetNumber)(const ErrorRecord* record, const char* name);
  // The 8-bit text field `name`; null when there is none.
  const char* (*GetAnsi)(const ErrorRecord* record, const char* name);
  // The UTF-16 text field `name`; null when there is none.
  const char16_t* (*GetWide)(const ErrorRecord* record, const char* name);
  // The field names separated by ',', "" when there are none.
  const char* (*GetFieldNames)(const ErrorRecord* record);
};

// The kinds of this file set.
extern const ErrorRecordKind kWideTextRecordKind;  // UTF-16 message, no fields
extern const ErrorRecordKind kAnsiTextRecordKind;  // 8-bit message widened byte by byte, no fields
extern const ErrorRecordKind kNoTextRecordKind;    // no message (no word 7), no fields
extern const ErrorRecordKind kErrnoRecordKind;     // system text of an errno value; field `code`
extern const ErrorRecordKind kTokenRecordKind;     // UTF-16 message; UTF-16 field `token`
extern const ErrorRecordKind kDeserializedRecordKind;  // rebuilt from a blob; any named fields

// The one static record of the no-text kind, code 0xFFF2, tag 0, no cause, which every record
// constructor yields when memory is lacking. Its count starts at 1 and is never given back, so it
// is never freed. Its fields are read-only like those of any shared record.
ErrorRecord* OutOfMemoryRecord();

// Constructors of the kinds. Each returns a new record with count 0, or OutOfMemoryRecord() when
// the memory cannot be had. The code must not be 0 (code 0 has no record). Texts follow the
// catalog rule; null texts are stored as 0 and read as empty.
ErrorRecord* NewWideTextRecord(uint64_t tag, uint32_t code, const char16_t* message);
ErrorRecord* NewAnsiTextRecord(uint64_t tag, uint32_t code, const char* message);
ErrorRecord* NewNoTextRecord(uint64_t tag, uint32_t code);
ErrorRecord* NewErrnoRecord(uint64_t tag, int errno_value);
ErrorRecord* NewTokenRecord(uint64_t tag, uint32_t code, const char16_t* message,
                            const char16_t* token);

// Adds one reference to `record` (nothing for null). Given back through
// Common::Error::ReleaseChain.
void RetainErrorRecord(ErrorRecord* record);

// Building blocks of a kind.

// A byte array of `size` bytes from the array allocator (nothrow); null when the memory cannot be
// had or the size does not fit the 32-bit size word. ErrorRecordDestroy gives it back.
unsigned char* AllocateErrorRecord(size_t size);
// Fills words 0 to 6: count 0, no cause.
void InitErrorRecord(ErrorRecord* record, const ErrorRecordKind* kind, uint32_t code, uint64_t tag,
                     uint32_t size);
// Bytes that `text` (of `bytes_with_nul` bytes, its NUL included) occupies in a record: 0 when it
// is null or lies inside the message catalog, which the record then references instead.
size_t MeasureErrorText(const void* text, size_t bytes_with_nul);
// Copies `text` to `*offset` of the record and advances the offset, or keeps its address, by the
// same rule as MeasureErrorText. Returns the slot value to store.
uintptr_t PlaceErrorText(ErrorRecord* record, size_t* offset, const void* text,
                         size_t bytes_with_nul);
// The text a slot names: null for 0, the copy inside the record for an offset, else the address.
const void* ResolveErrorText(const ErrorRecord* record, uintptr_t slot);

// Common operations: Destroy frees the byte array; Clone copies the record's size; Message reads
// word 7 as a UTF-16 slot.
void ErrorRecordDestroy(ErrorRecord* record);
ErrorRecord* ErrorRecordClone(const ErrorRecord* record);
void ErrorRecordMessage(std::u16string& out, const ErrorRecord* record);

// Field look-up in a deserialized record: the value (its type byte, followed by the payload) of the
// field whose name equals `name` exactly, or null.
const unsigned char* FindErrorField(const ErrorRecord* record, const char* name);

}  // namespace Common
