#include "framework/string.h"

namespace Processor {

String::String(const char16_t* text) {
  if (text != nullptr) setTo(text, -1);
}

String::String(const char16_t* text, int32_t length) : icu::UnicodeString(text, length) {}

String::String(const char* text) {
  if (text == nullptr) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    append(static_cast<char16_t>(*p));
  }
}

String::~String() = default;

}  // namespace Processor
