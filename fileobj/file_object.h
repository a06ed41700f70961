#pragma once
// The root of every directory, file and iterator object, and the operations on its error.
//
// File objects never throw. An opening or creating operation returns a new object owned by the
// caller, or null; every other operation returns nothing or a plain value. The outcome of every
// operation stays in the object's own error until the next operation replaces it or the caller
// takes it out with TakeError.
#include "fileobj/request_block.h"
#include "framework/error.h"
#include "framework/export.h"

// Every directory, file and iterator interface derives from file_object as a virtual public base,
// so an object that implements several interfaces holds one file_object and one error. The layout
// (virtual table, then the error) and the order of the virtual operations are shared with the host:
//   1. destructor   2. Control
class HALVANE_EXPORT file_object {
 public:
  // Starts without an error.
  file_object() = default;
  file_object(const file_object&) = default;
  file_object& operator=(const file_object&) = default;

  virtual ~file_object();

  // Performs a request block. The default knows no request: it stores 0x4000e ("The operation is
  // not supported.") while the object holds no error, and leaves a pending error alone.
  virtual void Control(RequestBlock* request);

  // Whether the last operation left no error (code 0).
  bool good() const noexcept { return error_.Code() == 0; }
  // Whether the object holds an error (code not 0).
  bool failed() const noexcept { return error_.Code() != 0; }

  // The object's current error; empty after a successful operation.
  const Common::Error& GetError() const noexcept { return error_; }
  // Replaces the object's error. Implementations record the outcome of each operation here.
  void SetError(const Common::Error& error) noexcept { error_ = error; }
  // Resets the error to the shared success value.
  void ClearError() noexcept { error_ = Common::Error::kSuccess; }

 private:
  Common::Error error_;
};

// Returns a copy of the object's error and resets the object's error to the shared success value.
HALVANE_EXPORT Common::Error TakeError(file_object& object) noexcept;

// True exactly when the object's error is 0x40002, the normal end of an enumeration or a file.
HALVANE_EXPORT bool AtEnd(const file_object& object) noexcept;
