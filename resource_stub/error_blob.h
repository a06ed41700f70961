#pragma once
/* The serialized error blob in which the resource library reports a member's error. */
#include <stddef.h>
#include <stdint.h>

/* One error of a member handle; code 0 means none. */
typedef struct ResourceError {
  uint32_t code;
  uint64_t tag;         /* where the error was made */
  char message[256];    /* ASCII, NUL-terminated */
  int64_t zip_error;    /* the archive reader's error code; 0 when it gave none */
  int64_t system_error; /* errno; 0 when none */
} ResourceError;

/* Writes `error` as a one-record blob into `buffer` of `capacity` bytes, with the 8-bit fields
 * "member" and "archive" and the number fields "zip_error" and "system_error" when they are not 0.
 * Never writes past `capacity`: a field that does not fit is left out and the message is cut.
 * Returns the number of bytes written, or 0 when not even an empty record fits. */
size_t SerializeResourceError(const ResourceError* error, const char* member, const char* archive,
                              unsigned char* buffer, size_t capacity);
