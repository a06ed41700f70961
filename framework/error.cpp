/*
 * Implements the error handle as a counted reference to a record. Constructors and copies take one
 * reference, and the destructor gives it back through ReleaseChain, which also frees causes nobody
 * else holds. Message and field queries go through the function table of the record's kind, so
 * each kind decides which names it answers. SetCause is the one method here that alters an
 * existing record, and it does so only while no one else holds it.
 */
#include "framework/error.h"

#include "framework/atomic.h"
#include "framework/error_record.h"

namespace Common {

const Error Error::kSuccess;

Error::Error(const Error& other) noexcept : record_(other.record_) { RetainErrorRecord(record_); }

Error::Error(uint64_t tag, uint32_t code, const char16_t* message) noexcept : record_(nullptr) {
  if (code == 0) return;
  record_ = NewWideTextRecord(tag, code, message);
  // This reference belongs to the handle and is the one its destructor releases.
  RetainErrorRecord(record_);
}

Error::Error(uint64_t tag, uint32_t code, const char* message) noexcept : record_(nullptr) {
  if (code == 0) return;
  record_ = NewAnsiTextRecord(tag, code, message);
  RetainErrorRecord(record_);
}

Error::Error(uint64_t tag, uint32_t code) noexcept : record_(nullptr) {
  if (code == 0) return;
  record_ = NewNoTextRecord(tag, code);
  RetainErrorRecord(record_);
}

Error::Error(uint64_t tag, uint32_t code, const char16_t* message, const char16_t* token) noexcept
    : record_(nullptr) {
  if (code == 0) return;
  record_ = NewTokenRecord(tag, code, message, token);
  RetainErrorRecord(record_);
}

Error::Error(ErrorRecord* record) noexcept : record_(record) { RetainErrorRecord(record_); }

Error::~Error() { ReleaseChain(record_); }

// With a single holder, self-assignment takes the count from 1 to 2 and back to 1; releasing first
// would destroy the record still in use.
Error& Error::operator=(const Error& other) noexcept {
  ErrorRecord* const incoming = other.record_;
  RetainErrorRecord(incoming);
  ReleaseChain(record_);
  record_ = incoming;
  return *this;
}

uint32_t Error::Code() const noexcept { return record_ == nullptr ? 0 : record_->code; }

uint32_t Error::GetCode() const noexcept { return Code(); }

uint64_t Error::GetTag() const noexcept {
  if (record_ == nullptr) return 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(record_->tag_high) << 32 | record_->tag_low;
}

void Error::GetMessage(std::u16string& out) const {
  if (record_ == nullptr) {
    out.clear();
    return;
  }
  record_->kind->GetMessage(out, record_);
}

int64_t Error::GetNumberField(const char* name) const {
  return record_ == nullptr ? 0 : record_->kind->GetNumber(record_, name);
}

const char* Error::GetAnsiField(const char* name) const {
  return record_ == nullptr ? nullptr : record_->kind->GetAnsi(record_, name);
}

const char16_t* Error::GetWideField(const char* name) const {
  return record_ == nullptr ? nullptr : record_->kind->GetWide(record_, name);
}

const char* Error::GetFieldNames() const {
  return record_ == nullptr ? nullptr : record_->kind->GetFieldNames(record_);
}

Error Error::GetCause() const noexcept {
  return Error(record_ == nullptr ? nullptr : record_->cause);
}

void Error::SetCause(const Error& cause) noexcept {
  // The reference is taken before this record's count is read: when the cause is this very
  // record, the count then shows it shared and the record is cloned rather than made its own cause.
  ErrorRecord* const new_cause = cause.record_;
  RetainErrorRecord(new_cause);
  // The reference taken above becomes this handle's own, so it is not released here.
  if (record_ == nullptr) {
    record_ = new_cause;
    return;
  }
  // A count of 1 means this handle is the sole holder, so the change in place is seen by nobody
  // else. Setting the same cause again is fine too, as its extra reference outlasts the release of
  // the old one.
  if (Processor::AtomicLoad(&record_->count) == 1) {
    ReleaseChain(record_->cause);
    record_->cause = new_cause;
    return;
  }
  ErrorRecord* const clone = record_->kind->Clone(record_);
  if (clone == nullptr) {
    // Gives back the reference taken at the top, which no record will now own.
    ReleaseChain(new_cause);
    return;
  }
  clone->cause = new_cause;
  // Drops only this handle's share; the other holders keep the old record with its old cause.
  ReleaseChain(record_);
  record_ = clone;
}

void Error::SetErrnoCause(int errno_value) noexcept {
  // The temporary handle releases its reference at the end of the statement, leaving the one
  // SetCause took.
  SetCause(Error(NewErrnoRecord(kErrnoCauseTag, errno_value)));
}

// For a chain A, B, C with counts 1, 2, 1, A is destroyed, B drops to 1 and the walk stops,
// leaving C to B's remaining holder.
void Error::ReleaseChain(ErrorRecord* record) noexcept {
  while (record != nullptr) {
    if (Processor::AtomicDecrement(&record->count) != 0) return;
    // Read before Destroy, after which the record must not be touched.
    ErrorRecord* const cause = record->cause;
    record->kind->Destroy(record);
    record = cause;
  }
}

}  // namespace Common
