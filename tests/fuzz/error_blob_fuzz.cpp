// Fuzz target of the error-blob deserializer: whatever the bytes, DeserializeError must stay
// inside the blob, and the chain it builds must answer every query and survive cloning.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/error.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void TouchFields(const Common::Error& error) {
  const char* names = error.GetFieldNames();
  Check(names != nullptr);
  const std::string list(names);
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
    (void)error.GetNumberField(name.c_str());
    if (const char* a = error.GetAnsiField(name.c_str())) (void)std::strlen(a);
    if (const char16_t* w = error.GetWideField(name.c_str())) {
      Check(reinterpret_cast<uintptr_t>(w) % alignof(char16_t) == 0);
      (void)std::char_traits<char16_t>::length(w);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Common::Error error = Common::DeserializeError(data, size);
  if (size < 1 || data[0] != 1) Check(error.Code() == 0);
  for (Common::Error e = error; e.Code() != 0; e = e.GetCause()) {
    std::u16string message;
    e.GetMessage(message);
    TouchFields(e);
    // A shared record is cloned by a cause; the clone must read the same.
    Common::Error copy = e;
    copy.SetCause(Common::Error(1, 1));
    std::u16string copied;
    copy.GetMessage(copied);
    Check(copied == message && copy.Code() == e.Code() && copy.GetTag() == e.GetTag());
    TouchFields(copy);
  }
  return 0;
}
