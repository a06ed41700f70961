#pragma once
// Common::Error, the one error value of the library: a handle to a shared, reference-counted error
// record that carries a 32-bit code, a 64-bit location tag, a message, named fields and an optional
// chain of causes. The empty handle means success.
//
// Errors are thrown by value inside the library, kept inside file objects, returned across the
// library's boundary and chained through causes. Records are copied on write: a record that another
// handle can see is never changed, so handles on different threads may share records without a
// lock. One handle must not be changed and read on two threads at once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/export.h"

namespace Common {

struct ErrorRecord;

// Exported like every HALVANE_EXPORT class; the visibility is spelt as a standard attribute here
// because GCC takes no GNU attribute between the class key and [[nodiscard]]. A returned error
// is never dropped silently: a deliberate discard goes through DiscardError.
class [[nodiscard, gnu::visibility("default")]] Error {
 public:
  // The empty handle (success). Constant-initialised, so it is usable from any static initialiser.
  constexpr Error() noexcept : record_(nullptr) {}
  // Shares the record (one reference added).
  Error(const Error& other) noexcept;

  // A record with a UTF-16 message; code 0 gives the empty handle. A message inside the loaded
  // message catalog is referenced, any other is copied; null reads as the empty message. When no
  // memory can be had the handle holds the out-of-memory record (code 0xFFF2) instead. Never throws.
  Error(uint64_t tag, uint32_t code, const char16_t* message) noexcept;
  // The same with an 8-bit message, each byte read as the UTF-16 unit of the same value.
  Error(uint64_t tag, uint32_t code, const char* message) noexcept;
  // The same without a message.
  Error(uint64_t tag, uint32_t code) noexcept;
  // A record with a message and a UTF-16 `token` field (catalog rule for both texts).
  Error(uint64_t tag, uint32_t code, const char16_t* message, const char16_t* token) noexcept;
  // Adopts `record` and adds a reference to it; null gives the empty handle.
  explicit Error(ErrorRecord* record) noexcept;

  // Releases this handle's reference and every record of the chain that nobody else shares.
  ~Error();

  // References the new record first, then releases the old chain, so self-assignment is safe.
  Error& operator=(const Error& other) noexcept;

  // The code; 0 for the empty handle. `Code` is the usual success test.
  uint32_t Code() const noexcept;
  uint32_t GetCode() const noexcept;
  // The location tag of the place that made the error; 0 for the empty handle.
  uint64_t GetTag() const noexcept;
  // Replaces `out` with the message; clears it for the empty handle.
  void GetMessage(std::u16string& out) const;

  // Named fields of the record. A number field that does not exist reads as 0, a text field as
  // null; the empty handle has no fields. Names are compared exactly (case-sensitive).
  int64_t GetNumberField(const char* name) const;
  const char* GetAnsiField(const char* name) const;
  const char16_t* GetWideField(const char* name) const;
  // The field names separated by ',' ("" when the record has none); null for the empty handle.
  // Valid while the record lives.
  const char* GetFieldNames() const;

  // A new handle sharing the cause (one reference added); empty when there is none.
  [[nodiscard]] Error GetCause() const noexcept;
  // Makes `cause` (with its own chain, shared) the cause of this error, replacing the old cause.
  // On the empty handle this error becomes the cause itself; a success cause removes the cause.
  // A shared record is cloned first; when the clone cannot be made the cause is dropped and this
  // error stays as it was.
  void SetCause(const Error& cause) noexcept;
  // Sets as the cause an errno record (code 0xFFF1) of `errno_value`: its message is the system
  // text of the number and its number field `code` the number.
  void SetErrnoCause(int errno_value) noexcept;

  // The record itself (null for success). For holders that keep a record without a handle; they
  // take their own reference (RetainErrorRecord) and give it back through ReleaseChain.
  ErrorRecord* Record() const noexcept { return record_; }

  // Releases one reference to `record`; a record whose count reaches 0 is destroyed and its cause
  // loses one reference in turn. Iterative: a chain of any depth needs constant stack.
  static void ReleaseChain(ErrorRecord* record) noexcept;

  // The shared success value, an empty handle that lives for the whole process. Code that resets
  // an error assigns it; an operation that succeeds returns a copy of it.
  static const Error kSuccess;

 private:
  ErrorRecord* record_;
};

// Rebuilds an error chain from the serialized blob in which the resource library reports its
// errors. Never fails: a malformed blob yields the records that could be built before the fault,
// possibly none (the empty error). Every length in the blob is checked against `length`.
[[nodiscard]] Error DeserializeError(const void* blob, size_t length);

// Drops an error on purpose. Every deliberate discard goes through here, so that a search for it
// finds each place where a failure is known and not acted on.
inline void DiscardError(const Error&) {}

}  // namespace Common
