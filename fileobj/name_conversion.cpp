#include "fileobj/name_conversion.h"

#include <langinfo.h>
#include <pthread.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdlib>
#include <new>

#include "framework/atomic.h"
#include "framework/mutex.h"

namespace {

// Guards the converter: every conversion runs with it held. Statically initialised, so it is usable
// before any constructor of the library has run and needs no destruction.
pthread_mutex_t name_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The process-wide converter; null until the first conversion that needs it, never closed. Written
// only with the mutex held; read without it only to decide whether WideToNarrow's fast path
// applies.
UConverter* volatile name_converter = nullptr;

constexpr char16_t kByteMarkBase = 0xF800;

bool IsByteMark(char16_t unit) { return (unit & 0xFF80) == 0xF880; }

void NameToUnicodeCallback(const void* /*context*/, UConverterToUnicodeArgs* args,
                           const char* code_units, int32_t length, UConverterCallbackReason reason,
                           UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  for (int32_t i = 0; i < length && U_SUCCESS(*status); ++i) {
    const unsigned char byte = static_cast<unsigned char>(code_units[i]);
    const UChar unit = byte >= 0x80 ? static_cast<UChar>(kByteMarkBase | byte) : byte;
    ucnv_cbToUWriteUChars(args, &unit, 1, 0, status);
  }
}

void NameFromUnicodeCallback(const void* /*context*/, UConverterFromUnicodeArgs* args,
                             const UChar* /*code_units*/, int32_t /*length*/, UChar32 code_point,
                             UConverterCallbackReason reason, UErrorCode* status) {
  // Anything else keeps its error, so that the conversion fails.
  if (reason != UCNV_UNASSIGNED || (code_point & ~0x7F) != 0xF880) return;
  *status = U_ZERO_ERROR;
  const char byte = static_cast<char>(code_point & 0xFF);
  ucnv_cbFromUWriteBytes(args, &byte, 1, 0, status);
}

// Opens the converter of the locale's code page. ICU always reports UTF-8 as its own default on
// Linux, so the converter is opened by the codeset that the C library names (US-ASCII in the C
// locale). A library that cannot convert names cannot reach any file, so failure ends the process.
// Called with the mutex held and only while no converter exists.
void OpenNameConverter() {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(nl_langinfo(CODESET), &status);
  if (U_FAILURE(status) || converter == nullptr) abort();
  ucnv_setToUCallBack(converter, NameToUnicodeCallback, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter, NameFromUnicodeCallback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) abort();
  Processor::AtomicExchangePointer(&name_converter, converter);
}

UConverter* LockedConverter() {
  if (name_converter == nullptr) OpenNameConverter();
  return name_converter;
}

// Before the converter exists, a name made only of ASCII and byte marks is turned into bytes
// directly; such a name converts the same way through any ASCII-compatible code page.
char* FastWideToNarrow(const char16_t* name) {
  size_t length = 0;
  for (; name[length] != 0; ++length) {
    if (name[length] >= 0x80 && !IsByteMark(name[length])) return nullptr;
  }
  char* bytes = new (std::nothrow) char[length + 1];
  if (bytes == nullptr) return nullptr;
  for (size_t i = 0; i <= length; ++i) bytes[i] = static_cast<char>(name[i] & 0xFF);
  return bytes;
}

}  // namespace

char16_t* NarrowToWide(const char* bytes) {
  if (bytes == nullptr) return nullptr;
  ScopedLock guard(&name_mutex);
  UConverter* converter = LockedConverter();
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, nullptr, 0, bytes, -1, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
    return nullptr;
  }
  char16_t* wide = new (std::nothrow) char16_t[length + 1];
  if (wide == nullptr) return nullptr;
  status = U_ZERO_ERROR;
  ucnv_toUChars(converter, wide, length + 1, bytes, -1, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
    delete[] wide;
    return nullptr;
  }
  return wide;
}

char* WideToNarrow(const char16_t* name) {
  if (name == nullptr) return nullptr;
  if (Processor::AtomicLoadPointer(&name_converter) == nullptr) {
    if (char* bytes = FastWideToNarrow(name)) return bytes;
  }
  ScopedLock guard(&name_mutex);
  UConverter* converter = LockedConverter();
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, nullptr, 0, name, -1, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
    return nullptr;
  }
  char* bytes = new (std::nothrow) char[length + 1];
  if (bytes == nullptr) return nullptr;
  status = U_ZERO_ERROR;
  ucnv_fromUChars(converter, bytes, length + 1, name, -1, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
    delete[] bytes;
    return nullptr;
  }
  return bytes;
}
