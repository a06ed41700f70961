// Fuzz target of the message pattern scanner: the input, read as UTF-8, is a pattern formatted
// against arguments of every kind. Whatever the pattern, formatting must stay inside its buffers,
// end, and throw nothing but the value errors of a subformat that cannot read its argument; the
// buffer form must agree with the string form.
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/auto_ref.h"
#include "framework/error.h"
#include "framework/message_format.h"
#include "framework/ref_object.h"
#include "framework/string.h"
#include "framework/variant.h"
#include "tests/framework/catalog_texts.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const std::vector<Processor::Variant>& Arguments() {
  static const std::vector<Processor::Variant> args = [] {
    halvane_test::FillValueCatalog();
    Common::Error chain(0x1D2A, 0x40007, u"Cannot open.");
    chain.SetCause(Common::Error(0x1, 0x1d019d, "cause"));
    Processor::AutoRef<Processor::Binary> binary(new Processor::Binary(5), Processor::kAttachRef);
    for (uint32_t i = 0; i < 5; ++i) binary->GetData()[i] = static_cast<uint8_t>(i * 51);
    return std::vector<Processor::Variant>{
        Processor::Variant(u"Hello wonderful world"),
        Processor::Variant(0),
        Processor::Variant(1234567),
        Processor::Variant(-2.5),
        Processor::Variant(uint64_t{1536}),
        Processor::Variant(true),
        Processor::Variant(),
        Processor::Variant(chain),
        Processor::Variant(binary),
        Processor::Variant(std::string("identifier")),
        Processor::Variant(Processor::Date(1700000000000.0)),
        Processor::Variant(u"/usr/local/share/doc/readme.txt"),
    };
  }();
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Processor::Variant>& args = Arguments();
  const Processor::String pattern(icu::UnicodeString::fromUTF8(
      icu::StringPiece(reinterpret_cast<const char*>(data), static_cast<int32_t>(size))));
  const int32_t count = static_cast<int32_t>(args.size());
  Processor::MessageFormatImpl format;
  Processor::String out(u"prefix");
  int32_t length = 0;
  bool thrown = false;
  try {
    length = format.Format(out, pattern, args.data(), count);
  } catch (const Processor::Variant::Error& error) {
    Check(error.Code() == ErrorVariantConversion || error.Code() == ErrorVariantTypeMismatch);
    thrown = true;
  }
  Check(out.startsWith(icu::UnicodeString(u"prefix")));
  if (thrown) return 0;
  Check(length == out.length());

  // The buffer form formats into an empty string: the same text without the prefix.
  const int32_t text_length = length - 6;
  std::vector<char16_t> buffer(static_cast<size_t>(text_length) + 1, u'#');
  const int32_t copied = format.FormatToBuffer(buffer.data(), text_length, pattern.getBuffer(),
                                               pattern.length(), args.data(), count);
  Check(copied == text_length);
  Check(out.compare(6, text_length, buffer.data(), 0, text_length) == 0);
  Check(buffer[static_cast<size_t>(text_length)] == u'#');  // no room, no terminator
  return 0;
}
