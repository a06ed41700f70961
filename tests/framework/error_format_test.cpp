// The error format (text and HTML) and the "error" subformat.
#include "framework/error_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/enum_names.h"
#include "framework/error.h"
#include "framework/error_record.h"
#include "tests/framework/catalog_texts.h"
#include "tests/framework/error_blob_writer.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::Format;
using halvane_test::Utf8;
using Processor::String;
using Processor::Variant;

// Initialized at namespace scope, so that the call is made before the test bodies run. The value
// itself is not used.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

// Three records: UTF-16 and number fields, an 8-bit field, no fields.
Common::Error ThreeRecordChain() {
  // The errno value of -1 exercises the unsigned printing of numbers, and the last record has
  // neither message nor fields.
  const std::vector<unsigned char> blob =
      halvane_test::ErrorBlobWriter()
          .Record(0x40007, 0x1D2A, "Cannot open.")
          .Wide("path", "a.txt")
          .Number("size", 3)
          .Record(0x1d019d, 0xABCDEF0123456789ULL, "Copy failed.")
          .Ansi("file", "x.sys")
          .Number("errno", -1)
          .Record(0xFFF1, 0, "")
          .Finish();
  return Common::DeserializeError(blob.data(), blob.size());
}

// Numbers appear as unsigned decimal and hexadecimal, so -1 becomes 2^64 - 1. A comma follows each
// field but the last of its record, and a line break separates records without following the final
// one. An empty message still leaves the space before the code.
const char kChainText[] =
    "Cannot open. (0x40007)\n"
    "    path = \"a.txt\",\n"
    "    size = 3 (0x3)\n"
    "    Tag = 0x1D2A\n"
    "Copy failed. (0x1D019D)\n"
    "    file = \"x.sys\",\n"
    "    errno = 18446744073709551615 (0xFFFFFFFFFFFFFFFF)\n"
    "    Tag = 0xABCDEF0123456789\n"
    " (0xFFF1)\n"
    "    Tag = 0x0";

TEST(ErrorFormatTest, ThreeRecordChainAsText) {
  const Common::Error chain = ThreeRecordChain();
  ASSERT_EQ(chain.GetCause().GetCause().Code(), 0xFFF1u);
  std::unique_ptr<Processor::ErrorFormat> format(Processor::ErrorFormat::Create());
  // The old content must be gone afterwards: FormatText replaces the string instead of appending,
  // which is why the returned length equals the length of the whole string.
  String out(u"old content");
  const int32_t length = format->FormatText(out, chain);
  EXPECT_EQ(Utf8(out), kChainText);
  EXPECT_EQ(length, out.length());
}

TEST(ErrorFormatTest, ThreeRecordChainAsHtml) {
  std::unique_ptr<Processor::ErrorFormat> format(Processor::ErrorFormat::Create());
  String out(u"old content");
  format->FormatHtml(out, ThreeRecordChain());
  // Each record yields three paragraphs: message with code, fields, tag. The field paragraph is
  // written even when there are no fields, as the empty one of the third record shows. The line
  // break between records stands outside the paragraphs and is absent after the last.
  EXPECT_EQ(Utf8(out),
            "<html><body>"
            "<p>Cannot open. (0x40007)</p>"
            "<p>\n    path = \"a.txt\",\n    size = 3 (0x3)</p>"
            "<p>\n    Tag = 0x1D2A</p>\n"
            "<p>Copy failed. (0x1D019D)</p>"
            "<p>\n    file = \"x.sys\",\n    errno = 18446744073709551615 (0xFFFFFFFFFFFFFFFF)</p>"
            "<p>\n    Tag = 0xABCDEF0123456789</p>\n"
            "<p> (0xFFF1)</p><p></p><p>\n    Tag = 0x0</p>"
            "</body></html>");
}

TEST(ErrorFormatTest, SuccessAndBareRecords) {
  std::unique_ptr<Processor::ErrorFormat> format(Processor::ErrorFormat::Create());
  String out;
  // Success has no record, yet it is printed like a single record with code 0 and tag 0 instead of
  // giving empty output.
  format->FormatText(out, Common::Error());
  EXPECT_EQ(Utf8(out), " (0x0)\n    Tag = 0x0");
  format->FormatText(out, Common::Error(0x5, 0x40007, u"Access denied."));
  EXPECT_EQ(Utf8(out), "Access denied. (0x40007)\n    Tag = 0x5");
  // An error without a message shows the text that its module registered, if any; an empty
  // fallback text and a module without one show none.
  Processor::RegisterErrorTextFallback(0x7e, [](const Common::Error& error) {
    // The key 0x7E is the upper half of the code: 0x7E0011 >> 16 is 0x7E, while 0x7D0011 belongs
    // to another module and finds no fallback. The registration is not undone here, so other tests
    // in this program should not expect codes of that module to lack a text.
    return error.Code() == 0x7e0011 ? std::u16string(u"Module text.") : std::u16string();
  });
  format->FormatText(out, Common::Error(0x5, 0x7e0011));
  EXPECT_EQ(Utf8(out), "Module text. (0x7E0011)\n    Tag = 0x5");
  format->FormatText(out, Common::Error(0x5, 0x7e0018));
  EXPECT_EQ(Utf8(out), " (0x7E0018)\n    Tag = 0x5");
  format->FormatText(out, Common::Error(0x5, 0x7d0011));
  EXPECT_EQ(Utf8(out), " (0x7D0011)\n    Tag = 0x5");
  // The message style of the subformat uses the same fallback as the full format.
  EXPECT_EQ(Format("{0,error,message}", {Variant(Common::Error(0x5, 0x7e0011))}), "Module text.");
  // An 8-bit message is widened byte by byte; markup is not escaped in HTML.
  format->FormatHtml(out, Common::Error(0x5, 0x10001, "a <b> & c"));
  EXPECT_EQ(Utf8(out),
            "<html><body><p>a <b> & c (0x10001)</p><p></p><p>\n    Tag = 0x5</p></body></html>");
  // The base format does nothing.
  Processor::ErrorFormat base;
  // Filled beforehand so that a base method that merely cleared the string would be noticed too.
  String untouched(u"keep");
  EXPECT_EQ(base.FormatText(untouched, Common::Error(1, 2)), 0);
  EXPECT_EQ(base.FormatHtml(untouched, Common::Error(1, 2)), 0);
  EXPECT_EQ(Utf8(untouched), "keep");
}

TEST(ErrorFormatTest, FieldNameListEdges) {
  // The enum record's fields are 8-bit texts.
  const Common::Error enum_error =
      Processor::MakeErrorRecord(0x22, 0x11, 0x10073, u"No name.", "14", "Type");
  // The first two arguments are the low and high halves of the tag: 0x11 << 32 | 0x22 gives
  // 0x1100000022.
  EXPECT_EQ(Utf8(Processor::ErrorFormatImpl::FormatTextChain(enum_error)),
            "No name. (0x10073)\n    ErrorValue = \"14\",\n    EnumTypeName = \"Type\"\n"
            "    Tag = 0x1100000022");
  // Empty names, a trailing comma and empty text fields.
  const std::vector<unsigned char> blob =
      halvane_test::ErrorBlobWriter().Record(0x7, 0x1, "m").Ansi("a", "").Wide("w", "").Finish();
  const Common::Error fields = Common::DeserializeError(blob.data(), blob.size());
  // An empty text is written without quotes, so nothing stands between the equals sign and the
  // comma or line break.
  EXPECT_EQ(Utf8(Processor::ErrorFormatImpl::FormatTextChain(fields)),
            "m (0x7)\n    a = ,\n    w = \n    Tag = 0x1");
  // A name that is found as neither text nor number is shown as the number 0, so a missing field
  // cannot be told from one that holds 0.
  EXPECT_EQ(Utf8(Processor::ErrorFormatImpl::FormatField(fields, "missing", true)), "0 (0x0)");
  EXPECT_EQ(Utf8(Processor::ErrorFormatImpl::FormatField(fields, "", true)), "0 (0x0)");
}

// A record kind whose name list has an empty name and a trailing comma.
const char* OddFieldNames(const Common::ErrorRecord*) { return "x,,y,"; }
// These three lookups find nothing for any name, so each listed field falls through to the number
// 0.
int64_t NoNumber(const Common::ErrorRecord*, const char*) { return 0; }
const char* NoAnsi(const Common::ErrorRecord*, const char*) { return nullptr; }
const char16_t* NoWide(const Common::ErrorRecord*, const char*) { return nullptr; }
// The entries are positional and must follow the member order of ErrorRecordKind. Destroying,
// cloning and reading the message use the stock functions, so a record of this kind needs the
// layout they expect, here ErrorTextRecord.
const Common::ErrorRecordKind kOddKind = {Common::ErrorRecordDestroy,
                                          Common::ErrorRecordClone,
                                          Common::ErrorRecordMessage,
                                          NoNumber,
                                          NoAnsi,
                                          NoWide,
                                          OddFieldNames};

TEST(ErrorFormatTest, EmptyNameAndTrailingComma) {
  unsigned char* bytes = Common::AllocateErrorRecord(sizeof(Common::ErrorTextRecord));
  ASSERT_NE(bytes, nullptr);
  auto* record = reinterpret_cast<Common::ErrorTextRecord*>(bytes);
  // The code comes before the tag here, the reverse of the Error constructors: 0x9 is printed as
  // the code and 0x3 as the tag.
  Common::InitErrorRecord(&record->header, &kOddKind, 0x9, 0x3, sizeof(Common::ErrorTextRecord));
  // A zero slot stands for no message, so the output starts with the bare space.
  record->message = 0;
  const Common::Error error(&record->header);
  // "x,,y," gives the three names x, empty and y. The trailing comma adds no fourth field, but it
  // does keep the comma behind the value of y.
  EXPECT_EQ(Utf8(Processor::ErrorFormatImpl::FormatTextChain(error)),
            " (0x9)\n    x = 0 (0x0),\n     = 0 (0x0),\n    y = 0 (0x0),\n    Tag = 0x3");
}

TEST(SubformatErrorTest, Styles) {
  const Common::Error chain = ThreeRecordChain();
  struct Case {
    const char* pattern;
    const char* expected;
  };
  // Style names are case-sensitive. A missing or unknown style produces no output and no
  // exception, which the brackets make visible.
  const Case cases[] = {
      {"{0,error,code}", "0x40007"},
      {"{0,error,tag}", "0x1D2A"},
      {"{0,error,message}", "Cannot open."},
      {"{0,error,field,path}", "a.txt"},  // without quotes
      {"{0,error,field,size}", "3 (0x3)"},
      {"{0,error,field,nothing}", "0 (0x0)"},
      {"{0,error,full}", kChainText},
      {"[{0,error}]", "[]"},
      {"[{0,error,Full}]", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.pattern, {Variant(chain)}), c.expected) << c.pattern;
  }
  // The constructor takes the tag first, so 0 is the tag and 0x1D0192 the code.
  EXPECT_EQ(Format("{0,error,code}", {Variant(Common::Error(0, 0x1D0192))}), "0x1D0192");
  EXPECT_EQ(Format("{0,error,tag}", {Variant(Common::Error(0, 0x1D0192))}), "0x0");
  EXPECT_EQ(Format("{0,error,code}", {Variant(Common::Error())}), "0x0");
}

TEST(SubformatErrorTest, NonErrorThrowsTypeErrorKeepingEarlierOutput) {
  std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::Create());
  String out(u">");
  // Argument 0 is valid and is written first; argument 1 is a number where the pattern demands an
  // error.
  const Variant args[2] = {Variant("before"), Variant(7)};
  try {
    format->Format(out, halvane_test::U("{0}: {1,error,full} after"), args, 2);
    FAIL() << "no type error";
  } catch (const Variant::Error& error) {
    EXPECT_EQ(error.Code(), 0xf0002u);
    std::u16string message;
    error.GetMessage(message);
    EXPECT_EQ(Utf8(icu::UnicodeString(message.data(), static_cast<int32_t>(message.size()))),
              "Failed to get value of type 'TError' from value TLong('7').");
  }
  // Format appends to the string and does not roll back on a throw: the initial ">", the first
  // argument and the literal ": " all remain.
  EXPECT_EQ(Utf8(out), ">before: ");
}

TEST(ErrorFormatTest, VirtualOperationOrder) {
  using halvane_test::VirtualSlot;
  // A virtual function declared ahead of these two would shift their slots and break callers that
  // rely on the table layout.
  EXPECT_EQ(VirtualSlot(&Processor::ErrorFormat::FormatText), 0u);
  EXPECT_EQ(VirtualSlot(&Processor::ErrorFormat::FormatHtml), 1u);
}

}  // namespace
