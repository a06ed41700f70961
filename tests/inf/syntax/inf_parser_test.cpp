/*
 * Pins down how INF text becomes a tree of sections, entries and fields, and how that tree is then
 * searched and expanded. Most tests pass bytes through Parse, which wraps them in a MemoryFile for
 * ParseInf, and compare the tree in the compact text form of Listing. Tests of failures start the
 * result record at 9, 9, 9, so a value the parser did not write stays visible. RecordingFilter and
 * CountingVariables stand in for the two callback interfaces and log what the parser and
 * ExpandStrings ask of them. The later groups cover size limits of expansion, the stream checksum
 * and the order of virtual methods.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "error_codes.h"
#include "inf/syntax/inf.h"
#include "inf/syntax/inf_lookup.h"
#include "inf/syntax/inf_tree.h"
#include "tests/framework/vtable_slot.h"
#include "tests/inf/syntax/inf_test_util.h"
#include "tests/inf/syntax/memory_file.h"
#include "tests/inf/syntax/trace_capture.h"

namespace {

using halvane_test::Listing;
using halvane_test::MemoryFile;
using halvane_test::Parse;
using halvane_test::Utf16LeFile;
using halvane_test::Utf8;

struct LineCase {
  // Put between a "[s]" header and a line end before parsing, so the case holds just the one
  // content line.
  const char* line;
  const char* listing;  // the entry as "key|field|field"
};

// In a listing, a leading '|' means the entry has no key, and a '|' at the end means the last
// field is empty. So "a, b," is an entry without a key and with the three fields a, b and an empty
// one, and "k=,," has three empty fields.
TEST(InfLines, KeysAndFieldsOfOneLine) {
  const LineCase cases[] = {
      {"Key = \"a,b\" , c ; note", "Key|a,b|c"},
      {"x = \"a;b\"", "x|a"},  // the ';' starts a comment even between quotation marks
      {"a, b,", "|a|b|"},
      {"k=", "k|"},
      {"\"k=1\" = v", "k=1|v"},
      {"k = \"a\"\"b\"", "k|a\"\"b"},  // nothing is unescaped
      {"k = \" padded \"", "k| padded "},
      {"k = \"y\" z", "k|y\" z"},  // quotation marks go only at the ends
      {"k = \"\"", "k|"},          // a field of two quotation marks is empty
      {"just some text", "|just some text"},
      {"\"a,b\", \"=\"", "|a,b|="},
      {"k = a\rb", "k|a\rb"},        // a lone CR is text
      {"k = v\r", "k|v"},            // and white space at the end
      {"k = v\xA0", "k|v\xC2\xA0"},  // in 8-bit text, 0xA0 is not white space
      {"k=,,", "k|||"},
      {"k = %x%\\y", "k|%x%\\y"},  // a '\' inside a line is text
  };
  for (const LineCase& c : cases) {
    const auto inf = Parse(std::string("[s]\n") + c.line + "\n");
    ASSERT_NE(inf, nullptr) << c.line;
    // The section was written as [s] but is listed as [S]: section names are upper-cased, while
    // keys such as "Key" keep their case.
    EXPECT_EQ(Listing(*inf), std::string("[S]\n") + c.listing + "\n") << c.line;
  }
}

// An '=' with nothing but blanks before it is an error, unlike a line with no '=' at all, which
// becomes an entry without a key.
TEST(InfLines, EntryWithAnEmptyKeyFailsTheParse) {
  for (const char* line : {"=v", "  = v", "\t="}) {
    InfParseResult result{9, 9, 9};
    EXPECT_EQ(Parse(std::string("[s]\na=1\n") + line + "\n", 0, &result), nullptr) << line;
    EXPECT_EQ(result.line, 3) << line;
    EXPECT_EQ(result.column, 0);
    // The status stays Ok although no tree is returned. A caller has to test the returned pointer,
    // because the status alone does not tell this failure from success.
    EXPECT_EQ(result.status, InfStatusOk);
  }
}

// A '\' at the end of a line pulls in the next one. A blank or comment line closes the entry
// instead: "a," followed by a blank line gives a and an empty field, and b then starts an entry of
// its own. With InfParseHashComments the '\' is plain text, so the last case keeps it as a field.
TEST(InfLines, ContinuationJoinsLinesUntilABlankOrCommentLine) {
  struct Case {
    const char* text;
    uint8_t flags;
    const char* listing;
  } cases[] = {
      {"a,\\\n  b\n", 0, "|a|b\n"},
      {"a,\\\n\nb\n", 0, "|a|\n|b\n"},
      {"a,\\\n ; note\nb\n", 0, "|a|\n|b\n"},
      {"k = a \\\n b, \\\n c\n", 0, "k|a b|c\n"},
      {"k = v ; comment ends in \\\nnext = 1\n", 0, "k|v\nnext|1\n"},
      {"a,\\", 0, "|a|\n"},  // an open continuation at the end keeps its text
      {"a,\\\n  b\n", InfParseHashComments, "|a|\\\n|b\n"},
  };
  for (const Case& c : cases) {
    const auto inf = Parse(std::string("[s]\n") + c.text, c.flags);
    ASSERT_NE(inf, nullptr) << c.text;
    EXPECT_EQ(Listing(*inf), std::string("[S]\n") + c.listing) << c.text;
  }
}

// With the flag, '#' opens a comment if only blanks stand before it; later in a line it is text.
// Without the flag it is text in both places.
TEST(InfLines, HashCommentsOnlyAtTheStartOfALine) {
  const std::string text = "[s]\n  # x\na # b\n";
  const auto hashed = Parse(text, InfParseHashComments);
  ASSERT_NE(hashed, nullptr);
  EXPECT_EQ(Listing(*hashed), "[S]\n|a # b\n");
  const auto plain = Parse(text);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Listing(*plain), "[S]\n|# x\n|a # b\n");
}

// The longer value spans several read blocks, in 8-bit and in UTF-16 form. The entry "next" after
// it shows that the rest of a long line is neither cut off nor taken for a new line.
TEST(InfLines, LongLinesAreReadWhole) {
  for (size_t length : {size_t{5000}, size_t{150000}}) {
    const std::string value(length, 'x');
    const auto narrow = Parse("[s]\nk = " + value + "\nnext = 1\n");
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(Listing(*narrow), "[S]\nk|" + value + "\nnext|1\n");
    // This text has no line end after "next = 1", so the last line must also be delivered when the
    // file simply stops.
    const auto wide =
        Parse(Utf16LeFile(u"[s]\r\nk = " + std::u16string(length, u'y') + u"\r\nnext = 1"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(Listing(*wide), "[S]\nk|" + std::string(length, 'y') + "\nnext|1\n");
  }
}

// UTF-16 units take two bytes, so the extra 0x41 is half a unit. It must not show up as an 'A'
// after the value.
TEST(InfEncodings, AStrayByteAtTheEndOfUtf16IsDropped) {
  const auto inf = Parse(Utf16LeFile(u"[s]\r\nk = v") + "\x41");
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(Listing(*inf), "[S]\nk|v\n");
}

TEST(InfEncodings, MarksAndTextForms) {
  // In 8-bit text the byte 0xE9 becomes the unit U+00E9, which the listing shows as the UTF-8
  // bytes C3 A9.
  const std::string text = "[Version]\r\nClass = Net ; c\r\n[Strings]\r\nName = \"\xE9t\xE9\"";
  // The texts with a NUL are built with an explicit length, because a plain literal would end at
  // the NUL. For the 8-bit one, 21 bytes reach to the end of "next" and leave out the final line
  // end. The listings name STRINGS before VERSION because sections come out in name order, not
  // file order.
  struct Case {
    const char* what;
    std::string bytes;
    const char* listing;
  } cases[] = {
      {"8-bit, each byte one unit", text,
       "[STRINGS]\nName|\xC3\xA9t\xC3\xA9\n[VERSION]\nClass|Net\n"},
      {"UTF-16LE after FF FE",
       Utf16LeFile(u"[Version]\r\nClass = Net ; c\r\n[Strings]\r\nName = \"\u00E9t\u00E9\"\r\n"),
       "[STRINGS]\nName|\xC3\xA9t\xC3\xA9\n[VERSION]\nClass|Net\n"},
      // The UTF-8 mark is text: the first header is a content line, the lines below it join the
      // next section.
      {"UTF-8 mark", "\xEF\xBB\xBF[Version]\nClass=Net\n[Strings]\na=b\n",
       "[STRINGS]\n|\xC3\xAF\xC2\xBB\xC2\xBF[Version]\nClass|Net\na|b\n"},
      {"only FF FE", "\xFF\xFE", ""},
      {"only blank and comment lines", "\n  ; one\n\n", ""},
      {"no header", "k = v\nx\n", ""},
      {"a NUL ends the line", std::string("[s]\nk = v\0, junk\nnext\n", 21), "[S]\nk|v\n|next\n"},
      {"UTF-16 NUL", Utf16LeFile(std::u16string(u"[s]\nk = v\0w\nz", 13)), "[S]\nk|v\n|z\n"},
  };
  for (const Case& c : cases) {
    InfParseResult result{9, 9, 9};
    const auto inf = Parse(c.bytes, 0, &result);
    ASSERT_NE(inf, nullptr) << c.what;
    EXPECT_EQ(Listing(*inf), c.listing) << c.what;
    // Files without a section still parse with status Ok and give a tree with no sections; lines
    // that no header follows are dropped.
    EXPECT_EQ(result.status, InfStatusOk) << c.what;
  }
}

// 8-bit text knows only the C class of white space; UTF-16 text has ICU's, which also takes
// 0x1C-0x1F, U+0085 and U+00A0. The unit stands before a header, and around a key and its field.
TEST(InfEncodings, WhiteSpaceOf8BitAndUtf16Text) {
  struct Case {
    char16_t unit;
    // True if the unit counts as white space in 8-bit text. In UTF-16 text all ten units do, so
    // one expected listing serves for that half.
    bool blank_in_8bit;
  } cases[] = {
      {u' ', true},     {u'\t', true},    {u'\v', true},    {u'\f', true},    {u'\x1C', false},
      {u'\x1D', false}, {u'\x1E', false}, {u'\x1F', false}, {u'\x85', false}, {u'\xA0', false},
  };
  for (const Case& c : cases) {
    const std::u16string u(1, c.unit);
    const std::u16string text = u"[s]\n" + u + u"[t]\n" + u + u"k = v" + u + u"\n";
    std::string narrow;
    // Dropping the high byte loses nothing, since the units used here are all below 0x100.
    for (char16_t unit : text) narrow += static_cast<char>(unit);
    // The listing is UTF-8, so 0x85 and 0xA0 appear there as two bytes although the 8-bit file
    // holds one.
    const std::string shown = Utf8(u.c_str());
    const std::string blank = "[S]\n[T]\nk|v\n";
    const auto eight = Parse(narrow);
    ASSERT_NE(eight, nullptr) << int{c.unit};
    // Where the unit is not white space, the line with "[t]" no longer starts with a bracket. It
    // turns into an entry of [S] without a key, and the unit stays attached to the key and the
    // field of the next line.
    EXPECT_EQ(Listing(*eight),
              c.blank_in_8bit ? blank : "[S]\n|" + shown + "[t]\n" + shown + "k|v" + shown + "\n")
        << int{c.unit};
    const auto wide = Parse(Utf16LeFile(text));
    ASSERT_NE(wide, nullptr) << int{c.unit};
    EXPECT_EQ(Listing(*wide), blank) << int{c.unit};
  }
}

TEST(InfEncodings, Utf16WithoutMarkFailsAsAnOpenHeader) {
  InfParseResult result;
  EXPECT_EQ(Parse(Utf16LeFile(u"[Version]\r\nClass=Net\r\n", false), 0, &result), nullptr);
  EXPECT_EQ(result.line, 1);
  EXPECT_EQ(result.column, 0);
  EXPECT_EQ(result.status, InfStatusSyntax);
}

TEST(InfHeaders, NamesAndLimits) {
  // 255 characters and two brackets make 257 units, the longest header accepted. One more 'n'
  // makes 258.
  const std::string name255(255, 'n');
  struct Case {
    std::string text;
    std::string listing;  // empty: the parse fails with status 3 at `line`
    // Lines count from 1 and columns from 0. The column is that of the opening bracket: three
    // blanks before "[abc" give column 3.
    int32_t line;
    int32_t column;
  } cases[] = {
      // 257 units with the brackets are accepted, 258 are not.
      {"[" + name255 + "]\n", "[" + std::string(255, 'N') + "]\n", 0, 0},
      {"[" + name255 + "n]\n", "", 1, 0},
      {"[]\n", "", 1, 0},
      {"[abc\n", "", 1, 0},
      {"k=v\n   [abc ; x\n", "", 2, 3},
      {"[a] x\n", "", 1, 0},
      {"[a]\nk=v\n[" + name255 + "n]\n", "", 3, 0},
      {"[a]b]\n", "[A]B]\n", 0, 0},
      {"[ Foo ]\nk=v\n", "[ FOO ]\nk|v\n", 0, 0},
      {"  [a] ; note\n", "[A]\n", 0, 0},
      {"[a]\n[a]\n", "[A]\n", 0, 0},
  };
  // The accepted cases show that the last bracket closes the name, so "[a]b]" is named "A]B", and
  // that a comment may follow it, while other text such as the x in "[a] x" is a syntax error.
  for (const Case& c : cases) {
    InfParseResult result{9, 9, 9};
    const auto inf = Parse(c.text, 0, &result);
    if (!c.listing.empty()) {
      ASSERT_NE(inf, nullptr) << c.text;
      EXPECT_EQ(Listing(*inf), c.listing) << c.text;
      continue;
    }
    EXPECT_EQ(inf, nullptr) << c.text;
    EXPECT_EQ(result.status, InfStatusSyntax) << c.text;
    EXPECT_EQ(result.line, c.line) << c.text;
    EXPECT_EQ(result.column, c.column) << c.text;
  }
}

TEST(InfHeaders, HeaderWhileAContinuationIsPendingFails) {
  InfParseResult result;
  EXPECT_EQ(Parse("[s]\na,\\\n  [t]\n", 0, &result), nullptr);
  EXPECT_EQ(result.line, 3);
  EXPECT_EQ(result.column, 2);
  EXPECT_EQ(result.status, InfStatusSyntax);
}

// Neither the parser nor FindSection trims the name, so a lookup must give the same blanks. Only
// case is ignored.
TEST(InfHeaders, BlanksInsideTheBracketsArePartOfTheName) {
  const auto inf = Parse("[ Foo ]\nk=v\n");
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(inf->FindSection(u"Foo"), nullptr);
  EXPECT_NE(inf->FindSection(u" foo "), nullptr);
}

// Entries read before any header are held back and placed ahead of the first section's own
// entries. Without a later header they are lost, as the "no header" case above shows.
TEST(InfHeaders, LinesBeforeTheFirstHeaderJoinTheFirstSection) {
  const auto inf = Parse("k=v\n\n[s]\nx=1\n");
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(Listing(*inf), "[S]\nk|v\nx|1\n");
}

// Records each call: the section and its entry count at that moment.
class RecordingFilter : public ParserFilter {
 public:
  // `reject_at` is the 0-based number of the call to refuse; with -1 none is refused.
  explicit RecordingFilter(int reject_at = -1) : reject_at_(reject_at) {}
  bool OnSection(Inf* inf, Section* section) override {
    // The entry count is copied now because a later section of the same name can still add entries
    // to this object.
    calls.push_back({inf, section, section->GetEntryCount()});
    // The call is already stored, so size - 1 is its own number. Returning false makes the parser
    // give up and return no tree.
    return static_cast<int>(calls.size()) - 1 != reject_at_;
  }
  // Both pointers are borrowed from the tree, so compare them only while the parsed Inf is still
  // held.
  struct Call {
    Inf* inf;
    Section* section;
    int32_t entries;
  };
  std::vector<Call> calls;

 private:
  int reject_at_;
};

// The filter is called once a section's lines are read, and again for a repeated name. [version]
// comes back as the same Section object, now with 3 entries: a from the first part, b and c from
// the second.
TEST(InfSections, RepeatedNamesMergeAndTheFilterSeesTheMergedSection) {
  RecordingFilter filter;
  InfParseResult result;
  const auto inf =
      Parse("[Version]\na=1\n[Other]\nx=1\n[version]\nb=2\nc=3\n", 0, &result, &filter);
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(inf->GetSectionCount(), 2);
  EXPECT_EQ(Listing(*inf), "[OTHER]\nx|1\n[VERSION]\na|1\nb|2\nc|3\n");
  ASSERT_EQ(filter.calls.size(), 3u);
  EXPECT_EQ(filter.calls[0].section, filter.calls[2].section);
  EXPECT_EQ(filter.calls[0].section, inf->FindSection(u"VERSION"));
  EXPECT_EQ(filter.calls[0].entries, 1);
  EXPECT_EQ(filter.calls[2].entries, 3);
  EXPECT_EQ(filter.calls[1].inf, inf.get());
  EXPECT_EQ(result.line, 7);
}

// '_' is 0x5F, above 'Z' (0x5A) but below 'a' (0x61). It sorts last only because the names are
// upper-cased before they are compared.
TEST(InfSections, MapOrderIsTheCodeUnitOrderOfUpperCasedNames) {
  const auto inf = Parse("[b]\n[_x]\n[a]\n[Z]\n");
  ASSERT_NE(inf, nullptr);
  ASSERT_EQ(inf->GetSectionCount(), 4);
  std::string order;
  for (int32_t i = 0; i < 4; ++i) order += Utf8(inf->GetSection(i)->GetName()) + " ";
  EXPECT_EQ(order, "A B Z _X ");
  EXPECT_EQ(inf->GetSection(-1), nullptr);
  EXPECT_EQ(inf->GetSection(4), nullptr);
  EXPECT_EQ(inf->GetSection(0)->GetInf(), inf.get());
}

TEST(InfSections, NamesAreUpperCasedWithTheRootLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale saved = icu::Locale::getDefault();
  // Under Turkish rules 'i' upper-cases to a dotted capital I, so "strings" would not become
  // "STRINGS" if the parser used the default locale. The default is shared by the whole process.
  icu::Locale::setDefault(icu::Locale("tr_TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto inf = Parse("[strings]\nname = x\n[Version]\nClassGuid = {g}\n");
  std::string name;
  bool found = false;
  const char16_t* guid = nullptr;
  if (inf != nullptr) {
    name = Utf8(inf->GetSection(0)->GetName());
    found = inf->FindSection(u"Strings") != nullptr && inf->FindSection(u"STRINGS") != nullptr;
    guid = inf->GetClassGuid();
  }
  // Restored before any further ASSERT, because a failing ASSERT leaves the function at once and
  // would keep the Turkish locale for the tests that follow. That is why the results are first
  // gathered in variables.
  icu::Locale::setDefault(saved, status);
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(name, "STRINGS");
  EXPECT_TRUE(found);
  EXPECT_EQ(Utf8(guid), "{g}");
}

// A header and `count` - 1 entries, each line 16 bytes long.
std::string LinesOf16Bytes(int count) {
  std::string text = "[s]            \n";
  for (int i = 1; i < count; ++i) text += "k = vvvvvvvvvvv\n";
  return text;
}

TEST(InfResult, RecordOfEveryWayToStop) {
  struct Case {
    const char* what;
    std::string bytes;
    // Counted from 0. Read 0 fetches the byte-order mark, so 1 fails the first block of text and 2
    // the second.
    int failing_read;  // -1: none
    bool fail_seeks;
    bool parsed;
    InfParseResult expected;
  } cases[] = {
      {"empty file", "", -1, false, false, {0, 0, 1}},
      {"one byte", "[", -1, false, false, {0, 0, 1}},
      {"the first read fails", "[s]\n", 0, false, false, {0, 0, 1}},
      {"positioning fails", "[s]\n", -1, true, false, {0, 0, 1}},
      // Reads: the mark, then the text in blocks of 65536 bytes, here 4096 lines of 16 bytes.
      {"a read fails later", LinesOf16Bytes(5000), 2, false, false, {4096, 0, 1}},
      {"a read fails before the first header", "k=v\n[s]\n", 1, false, false, {0, 0, 1}},
      {"open header", "[s]\nk=v\n  [t\n", -1, false, false, {3, 2, 3}},
      {"clean end", "[s]\nk=v\n\n; c\n", -1, false, true, {4, 0, 0}},
      {"clean end without a last line end", "[s]\nk=v", -1, false, true, {2, 0, 0}},
      {"empty key in a section that a header ends",
       "[s]\nx=1\n=v\n\n[t]\n",
       -1,
       false,
       false,
       {3, 0, 0}},
  };
  for (const Case& c : cases) {
    MemoryFile file(c.bytes);
    if (c.failing_read >= 0) file.FailFromRead(c.failing_read);
    if (c.fail_seeks) file.FailSeeks();
    InfParseResult result{9, 9, 9};
    // Calls ParseInf directly, since Parse builds its own file and offers no way to make it fail.
    // The returned tree belongs to the caller.
    std::unique_ptr<Inf> inf(ParseInf(&file, nullptr, &result, 0));
    EXPECT_EQ(inf != nullptr, c.parsed) << c.what;
    EXPECT_EQ(result.line, c.expected.line) << c.what;
    EXPECT_EQ(result.column, c.expected.column) << c.what;
    EXPECT_EQ(result.status, c.expected.status) << c.what;
  }
}

TEST(InfResult, NullStreamAndRejectionWriteLittleOrNothing) {
  InfParseResult result{9, 9, 9};
  // With no stream the parser returns before it touches the record, so the 9s survive.
  EXPECT_EQ(ParseInf(nullptr, nullptr, &result, 0), nullptr);
  EXPECT_EQ(result.line, 9);
  EXPECT_EQ(result.status, 9);

  // Refuses the second section. [c] is then never offered to the filter, and only the status is
  // written: line and column keep their old values.
  RecordingFilter filter(1);
  EXPECT_EQ(Parse("[a]\n[b]\n[c]\n", 0, &result, &filter), nullptr);
  EXPECT_EQ(filter.calls.size(), 2u);
  EXPECT_EQ(result.line, 9);
  EXPECT_EQ(result.column, 9);
  EXPECT_EQ(result.status, InfStatusFiltered);
  RecordingFilter first(0);
  EXPECT_EQ(Parse("[a]\n", 0, nullptr, &first), nullptr);  // no record: nothing to write
}

TEST(InfLookup, EntriesByKeyIgnoringCaseAndByToken) {
  // The literal is split after \xDF because a hex escape takes in all hex digits that follow, and
  // the 'E' would become part of it.
  const auto inf = Parse(
      "[Strings]\nName = first\nname = second\nSTRA\xDF"
      "E = street\n%x% = literal\nplain\n");
  ASSERT_NE(inf, nullptr);
  const Section* strings = inf->FindSection(u"sTrInGs");
  ASSERT_NE(strings, nullptr);
  struct Case {
    const char16_t* key;
    const char* field;  // null: no entry
  } cases[] = {
      {u"NAME", "first"}, {u"%name%", "first"},   {u"%Name", nullptr}, {u"%%", nullptr},
      {u"%", nullptr},    {u"strasse", "street"}, {u"%x%", nullptr},   {u"x", nullptr},
      {u"", nullptr},     {nullptr, nullptr},     {u"nam", nullptr},   {u"%stra\u00DFe%", "street"},
  };
  // A pair of '%' around the key is stripped before the search, so "%name%" finds Name, while the
  // entry whose key is literally "%x%" cannot be reached. Of two entries with one key the first
  // wins. Case is folded in full, so "strasse" matches a key spelled with a sharp s. An empty key
  // finds nothing, even though "plain" is an entry with an empty key.
  for (const Case& c : cases) {
    const SectionEntry* entry = strings->FindEntry(c.key);
    if (c.field == nullptr) {
      EXPECT_EQ(entry, nullptr) << Utf8(c.key);
    } else {
      ASSERT_NE(entry, nullptr) << Utf8(c.key);
      EXPECT_EQ(Utf8(entry->GetField(0)), c.field) << Utf8(c.key);
    }
  }
  EXPECT_EQ(inf->FindSection(nullptr), nullptr);
  EXPECT_EQ(inf->FindSection(u""), nullptr);
  EXPECT_EQ(inf->FindSection(u"Version"), nullptr);
}

// Only [Strings] has an index of its keys; every other section is walked, ASCII pairs compared
// directly. Both must give the same entry for every key.
TEST(InfLookup, WalkedSectionsAgreeWithTheIndex) {
  const std::string lines =
      "Name = first\nname = second\nSTRA\xDF"
      "E = street\n%x% = literal\nplain\nnames = third\n";
  const auto inf = Parse("[Strings]\n" + lines + "[Other]\n" + lines);
  ASSERT_NE(inf, nullptr);
  const Section* indexed = inf->FindSection(u"Strings");
  const Section* walked = inf->FindSection(u"Other");
  ASSERT_NE(indexed, nullptr);
  ASSERT_NE(walked, nullptr);
  // The two sections hold separate entry objects, so results are compared by their index; -1
  // stands for no entry.
  const auto position = [](const Section* section, const SectionEntry* entry) {
    for (int32_t i = 0; i < section->GetEntryCount(); ++i) {
      if (section->GetEntry(i) == entry) return i;
    }
    return -1;
  };
  // Among the keys are near misses: "nam" is the start of a key, "NAMES!" is one character longer
  // than one, and "STRASS" and its sharp-s spelling stop one letter short of "strasse".
  for (const char16_t* key :
       {u"NAME", u"%name%", u"nam", u"names", u"NAMES!", u"strasse", u"STRASS", u"stra\u00DFe",
        u"%stra\u00DFe%", u"stra\u00DF", u"x", u"%x%", u"%", u"\u00E9", u""}) {
    EXPECT_EQ(position(walked, walked->FindEntry(key)), position(indexed, indexed->FindEntry(key)))
        << Utf8(key);
  }
  // Agreement alone would also hold if both searches failed, so one hit and one miss are fixed
  // here. Index 2 is the third line, after the two spellings of Name.
  EXPECT_EQ(position(walked, walked->FindEntry(u"strasse")), 2);
  EXPECT_EQ(walked->FindEntry(u"nam"), nullptr);
}

// FindSection upper-cases short ASCII names itself and hands the rest to ICU;
// FindUpperCasedSection takes the name upper-cased already.
TEST(InfLookup, SectionsByNameAndByUpperCasedName) {
  const std::string long_name(70, 'l');
  const auto inf = Parse(
      "[Version]\n[stra\xDF"
      "e]\n[" +
      long_name + "]\n[a.b]\n");
  ASSERT_NE(inf, nullptr);
  for (int32_t i = 0; i < inf->GetSectionCount(); ++i) {
    const Section* section = inf->GetSection(i);
    EXPECT_EQ(FindUpperCasedSection(*inf, section->GetName()), section) << Utf8(section->GetName());
    EXPECT_EQ(inf->FindSection(section->GetName()), section) << Utf8(section->GetName());
  }
  // Upper-casing turns the sharp s into SS, so the stored name is one unit longer than the name in
  // the file. Both spellings must lead to the same section.
  const Section* street = FindUpperCasedSection(*inf, u"STRASSE");
  ASSERT_NE(street, nullptr);
  EXPECT_EQ(inf->FindSection(u"Stra\u00DFe"), street);
  EXPECT_EQ(inf->FindSection(u"strasse"), street);
  EXPECT_NE(inf->FindSection(std::u16string(long_name.begin(), long_name.end()).c_str()), nullptr);
  EXPECT_EQ(inf->FindSection(u"A.B"), inf->FindSection(u"a.b"));
  // This function does no case conversion, so a mixed-case name misses. The next two names differ
  // from VERSION only in length, which shows that the whole name has to match.
  EXPECT_EQ(FindUpperCasedSection(*inf, u"Version"), nullptr);
  EXPECT_EQ(FindUpperCasedSection(*inf, u"VERSIO"), nullptr);
  EXPECT_EQ(FindUpperCasedSection(*inf, u"VERSIONS"), nullptr);
  EXPECT_EQ(FindUpperCasedSection(*inf, u""), nullptr);
  EXPECT_EQ(FindUpperCasedSection(*inf, nullptr), nullptr);
}

TEST(InfLookup, IndexedAccessInAnyOrder) {
  std::string text = "[s]\n";
  for (int i = 0; i < 10; ++i)
    text += "k" + std::to_string(i) + " = a" + std::to_string(i) + ", b\n";
  const auto inf = Parse(text);
  ASSERT_NE(inf, nullptr);
  const Section* section = inf->GetSection(0);
  ASSERT_EQ(section->GetEntryCount(), 10);
  // Goes forward, repeats, jumps and steps back, since the entry returned must not depend on which
  // one was asked for before.
  for (int i : {0, 1, 2, 2, 9, 3, 8, 7, 0, 5, 5, 4}) {
    const SectionEntry* entry = section->GetEntry(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Utf8(entry->GetKey()), "k" + std::to_string(i));
    EXPECT_EQ(Utf8(entry->GetField(1)), "b");
    EXPECT_EQ(Utf8(entry->GetField(0)), "a" + std::to_string(i));
    // An index outside the range gives null on either side, for fields as for entries.
    EXPECT_EQ(entry->GetField(2), nullptr);
    EXPECT_EQ(entry->GetField(-1), nullptr);
  }
  EXPECT_EQ(section->GetEntry(10), nullptr);
  EXPECT_EQ(section->GetEntry(-1), nullptr);
}

// Only the first field counts, so "layout.inf, x" gives "layout.inf". A missing section, a missing
// key and an empty value all give a null pointer, which Utf8 shows as "(null)".
TEST(InfLookup, ClassGuidAndLayoutFileFromVersion) {
  struct Case {
    const char* text;
    const char* guid;
    const char* layout;
  } cases[] = {
      {"[Version]\nClassGuid = {4d36e972}\nLayoutFile = layout.inf, x\n", "{4d36e972}",
       "layout.inf"},
      {"[version]\nclassguid = \"\"\nLAYOUTFILE =\n", "(null)", "(null)"},
      {"[Other]\nClassGuid = {g}\n", "(null)", "(null)"},
      {"[Version]\nSignature = x\n", "(null)", "(null)"},
  };
  for (const Case& c : cases) {
    const auto inf = Parse(c.text);
    ASSERT_NE(inf, nullptr) << c.text;
    EXPECT_EQ(Utf8(inf->GetClassGuid()), c.guid) << c.text;
    EXPECT_EQ(Utf8(inf->GetLayoutFile()), c.layout) << c.text;
  }
}

// Maps %11% and %12%, every other token to itself; counts the calls per token.
class CountingVariables : public ExternalVariables {
 public:
  const char16_t* Map(const char16_t* token) override {
    ++calls[Utf8(token)];
    const std::u16string t(token);
    if (t == u"%11%") return u"C:\\Windows\\System32";
    if (t == u"%12%") return u"drivers";
    // Handing back the token itself leaves it in the text as written, with its '%' signs.
    return token;
  }
  std::map<std::string, int> calls;
};

// Text is scanned from left to right. In "%pct%%" the token %pct% becomes "100%" and the last '%'
// has no partner, so it stays. In "%a%b%" the pair around a is an unknown token, kept as it is,
// and "b%" is plain text.
TEST(InfExpand, Table) {
  const auto inf =
      Parse("[Strings]\nName = \"Intel\"\nLoop = \"%Name%\"\nPct = 100%\nEmpty = \"\"\n");
  ASSERT_NE(inf, nullptr);
  CountingVariables vars;
  struct Case {
    const char16_t* text;
    bool with_vars;
    const char* expected;
  } cases[] = {
      {u"%%", false, "%"},
      {u"100%%", false, "100%"},
      {u"%name% %11%", false, "Intel %11%"},
      {u"%name% %11%", true, "Intel C:\\Windows\\System32"},
      {u"%11%\\%12%\\x.sys", true, "C:\\Windows\\System32\\drivers\\x.sys"},
      {u"%loop%", true, "%Name%"},  // not expanded again
      {u"a%%b%name%", false, "a%bIntel"},
      {u"%name%%NAME%", false, "IntelIntel"},
      {u"%unknown% x", true, "%unknown% x"},
      {u"%pct%%", false, "100%%"},
      {u"[%empty%]", false, "[]"},
      {u"%a%b%", false, "%a%b%"},
  };
  for (const Case& c : cases) {
    const char16_t* expanded = inf->ExpandStrings(c.text, c.with_vars ? &vars : nullptr);
    // Utf8 copies the result before the next round expands into the same buffer.
    EXPECT_EQ(Utf8(expanded), c.expected) << Utf8(c.text);
  }
  // Map is called twice for each place a token stands, so an implementation must not rely on being
  // asked once.
  EXPECT_EQ(vars.calls["%11%"], 4);  // twice for each of the two texts that name it
  // "%Name%" is the value of Loop. Had the inserted text been scanned again, this token would have
  // been looked up too.
  EXPECT_EQ(vars.calls.count("%Name%"), 0u);
}

TEST(InfExpand, TextWithoutAPairIsReturnedItself) {
  const auto inf = Parse("[s]\n");
  ASSERT_NE(inf, nullptr);
  for (const char16_t* text : {u"50%", u"plain", u"%"}) {
    // These are pointers, so the check is that the caller's own text comes back, not a copy with
    // equal content.
    EXPECT_EQ(inf->ExpandStrings(text, nullptr), text);
  }
  EXPECT_EQ(inf->ExpandStrings(nullptr, nullptr), nullptr);
  EXPECT_EQ(inf->ExpandStrings(u"", nullptr), nullptr);
  // Without [Strings] every token goes to the variables.
  CountingVariables vars;
  EXPECT_EQ(Utf8(inf->ExpandStrings(u"%12%", &vars)), "drivers");
}

TEST(InfExpand, AnEarlierResultCanBeExpandedAgain) {
  const std::string big(50000, 'x');
  const auto inf = Parse("[Strings]\nRef = %Big%\nBig = " + big + "\n");
  ASSERT_NE(inf, nullptr);
  // `first` points into the buffer that the next call writes to. That call has to read its input
  // and write 50,000 characters without destroying the input first.
  const char16_t* first = inf->ExpandStrings(u"%ref%", nullptr);
  EXPECT_EQ(Utf8(first), "%Big%");
  // The result lives in the shared buffer, which must grow for the second expansion.
  EXPECT_EQ(Utf8(inf->ExpandStrings(first, nullptr)), big);
}

// `count` times the token `%name%`.
std::u16string Tokens(const char16_t* name, size_t count) {
  std::u16string text;
  // Neighbouring tokens put "%%" between them, as in "%ab%%ab%". The first '%' there closes one
  // token and the second opens the next, so it is not read as an escaped percent sign.
  for (size_t i = 0; i < count; ++i) text += u"%" + std::u16string(name) + u"%";
  return text;
}

TEST(InfExpand, ResultsPastTheLimitAreRefusedAsAContentError) {
  const auto inf = Parse("[Strings]\nWide = " + std::string(65536, 'w') +
                         "\nBig = " + std::string(4000, 'b') + "\n");
  ASSERT_NE(inf, nullptr);
  // The lengths in the table are built around this value, so a changed limit stops the test here
  // instead of giving puzzling failures below.
  ASSERT_EQ(InfMaxExpandedLength, 65536u);
  struct Case {
    const char* what;
    std::u16string text;
    size_t length;  // 0: refused
  } cases[] = {
      {"at the limit", u"%wide%", 65536},
      {"one past it", u"x%wide%", 0},
      // 2^32 units: a 32-bit sum wraps to 0 and would give the empty text.
      {"65,536 times a string of 65,536", Tokens(u"wide", 65536), 0},
      {"100,000 times a string of 4,000", Tokens(u"BIG", 100000), 0},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the single warning expected below can only come from this
    // expansion.
    engine_test::TraceCapture traces;
    if (c.length != 0) {
      EXPECT_EQ(std::char_traits<char16_t>::length(inf->ExpandStrings(c.text.c_str(), nullptr)),
                c.length)
          << c.what;
      continue;
    }
    try {
      static_cast<void>(inf->ExpandStrings(c.text.c_str(), nullptr));
      // Reached only if the call did not throw.
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), ErrInfContent) << c.what;
    }
    ASSERT_EQ(traces.Errors().size(), 1u) << c.what;
    EXPECT_EQ(traces.Errors()[0].level, Common::EventLevelWarning);
    EXPECT_NE(traces.Errors()[0].message.find("longer than 65536"), std::string::npos);
  }
}

// Results that each stay under the limit still draw on one budget per parsed INF: the first
// expansion past it is refused, while texts that replace no token and other INFs are unaffected.
TEST(InfExpand, TheResultsOfOneInfShareABudget) {
  const std::string strings = "[Strings]\nBig = " + std::string(64000, 'b') + "\n";
  const auto inf = Parse(strings);
  const auto other = Parse(strings);
  ASSERT_NE(inf, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(InfMaxExpandedTotal, 256u * 65536u);
  // 16,777,216 / 64,000 is 262 with a remainder, so 262 expansions fit and use 16,768,000
  // characters. The 9,216 left are too few for the next one.
  const size_t fitting = InfMaxExpandedTotal / 64000;
  for (size_t i = 0; i < fitting; ++i) {
    ASSERT_NE(inf->ExpandStrings(u"%big%", nullptr), nullptr) << i;
  }
  engine_test::TraceCapture traces;
  try {
    static_cast<void>(inf->ExpandStrings(u"%big%", nullptr));
    ADD_FAILURE() << "not refused";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), ErrInfContent);
  }
  ASSERT_EQ(traces.Errors().size(), 1u);
  EXPECT_NE(traces.Errors()[0].message.find("past 16777216 characters in all"), std::string::npos)
      << traces.Errors()[0].message;
  CountingVariables vars;
  // Still works with the budget used up: the unknown token stays as it is, and folding "%%" into
  // "%" is not charged.
  EXPECT_EQ(Utf8(inf->ExpandStrings(u"100%% %unknown%", &vars)), "100% %unknown%");
  EXPECT_EQ(std::char_traits<char16_t>::length(other->ExpandStrings(u"%big%", nullptr)), 64000u);
}

// Each string is one unit of its own, so the result shows that every token found its own entry.
TEST(InfExpand, TwentyThousandStringsNamedOnceEach) {
  std::u16string strings = u"[Strings]\n";
  std::u16string text;
  std::u16string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    // The values run from 0x4E00 to 0x9C1F, below the surrogates, so each is a whole character.
    // They do not fit in 8-bit text, so the file is written as UTF-16.
    const char16_t value = static_cast<char16_t>(0x4E00 + i);
    strings += u"S" + std::u16string(n.begin(), n.end()) + u" = " + value + u"\n";
    // The token has a small 's' where the key has a capital one, so the lookups also depend on
    // case being ignored.
    text += u"%s" + std::u16string(n.begin(), n.end()) + u"%";
    expected += value;
  }
  const auto inf = Parse(Utf16LeFile(strings));
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(std::u16string(inf->ExpandStrings(text.c_str(), nullptr)), expected);
}

// AddWithin adds only if the sum stays within the limit. For kMax - 5 and 6 the plain sum wraps to
// 0, which would look like a small total, yet it must be refused.
TEST(InfExpand, SizesAreSummedWithoutWrapping) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  struct Case {
    size_t total, length, limit;
    bool added;
  } cases[] = {
      {0, 65536, 65536, true},
      {1, 65536, 65536, false},
      {kMax - 5, 5, kMax, true},
      {kMax - 5, 6, kMax, false},
      {65536u * 65535u, 65536, kMax, kMax > 0xFFFFFFFFu},  // 2^32 fits only in a 64-bit size
      {10, 0, 5, false},  // a total already past the limit stays refused
  };
  for (const Case& c : cases) {
    // A copy, because AddWithin changes its first argument. The last check shows that a refused
    // addition leaves it as it was.
    size_t total = c.total;
    EXPECT_EQ(inf_detail::AddWithin(total, c.length, c.limit), c.added)
        << c.total << "+" << c.length;
    EXPECT_EQ(total, c.added ? c.total + c.length : c.total);
  }
}

// Bytes are taken four at a time, lowest first, and a short last group counts as if filled with
// zeros: "abc" gives 0x00636261. Sums wrap at 32 bits, so 0xFFFFFFFF + 2 is 1.
TEST(InfChecksum, SumOfLittleEndianWords) {
  struct Case {
    std::string bytes;
    uint32_t sum;
  } cases[] = {
      {"abc", 0x636261},
      {"abcdefgh", 0x64636261u + 0x68676665u},
      {"", 0},
      {std::string("\xFF\xFF\xFF\xFF\x02", 5), 0x1},  // wraps around
  };
  for (const Case& c : cases) {
    MemoryFile file(c.bytes);
    EXPECT_EQ(ComputeStreamChecksum(&file), c.sum);
  }
  // Across the reads of a longer file: every word 0x01020304.
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "\x04\x03\x02\x01";
  MemoryFile long_file(words + "z");
  // 80,000 bytes of whole words, then 'z' alone as a short group. The unsigned product wraps in
  // the same way as the running sum.
  EXPECT_EQ(ComputeStreamChecksum(&long_file), 20000u * 0x01020304u + 'z');
  MemoryFile failing("abcd");
  failing.FailFromRead(0);
  // A failed read gives 0, the same value as an empty file, so the sum alone does not reveal the
  // failure.
  EXPECT_EQ(ComputeStreamChecksum(&failing), 0u);
}

TEST(InfChecksum, KeptByTheTreeOnlyWhenAsked) {
  const std::string text = "[s]\nk=v\n";
  MemoryFile file(text);
  const uint32_t sum = ComputeStreamChecksum(&file);
  const auto with = Parse(text, InfParseChecksum);
  const auto without = Parse(text);
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(with->GetChecksum(), sum);
  // Makes sure that the 0 below means the checksum was not kept, not that the text happens to sum
  // to 0.
  EXPECT_NE(sum, 0u);
  EXPECT_EQ(without->GetChecksum(), 0u);
  EXPECT_EQ(Listing(*with), Listing(*without));
}

// Code compiled against these interfaces calls methods by their position in the virtual table.
// Inserting, removing or moving a virtual method shifts those after it, and such callers would
// then reach the wrong method. In each interface the first method checked sits in slot 2, so a new
// method belongs after the last one.
TEST(InfInterfaces, SlotOrder) {
  using halvane_test::VirtualSlot;
  EXPECT_EQ(VirtualSlot(&Inf::FindSection), 2u);
  EXPECT_EQ(VirtualSlot(&Inf::ExpandStrings), 3u);
  EXPECT_EQ(VirtualSlot(&Inf::GetClassGuid), 4u);
  EXPECT_EQ(VirtualSlot(&Inf::GetSectionCount), 5u);
  EXPECT_EQ(VirtualSlot(&Inf::GetSection), 6u);
  EXPECT_EQ(VirtualSlot(&Inf::GetLayoutFile), 7u);
  EXPECT_EQ(VirtualSlot(&Inf::GetChecksum), 8u);
  EXPECT_EQ(VirtualSlot(&Section::GetName), 2u);
  EXPECT_EQ(VirtualSlot(&Section::GetEntryCount), 3u);
  EXPECT_EQ(VirtualSlot(&Section::GetEntry), 4u);
  EXPECT_EQ(VirtualSlot(&Section::FindEntry), 5u);
  EXPECT_EQ(VirtualSlot(&Section::GetInf), 6u);
  EXPECT_EQ(VirtualSlot(&SectionEntry::GetKey), 2u);
  EXPECT_EQ(VirtualSlot(&SectionEntry::GetFieldCount), 3u);
  EXPECT_EQ(VirtualSlot(&SectionEntry::GetField), 4u);
  EXPECT_EQ(VirtualSlot(&ParserFilter::OnSection), 2u);
  EXPECT_EQ(VirtualSlot(&ExternalVariables::Map), 2u);
}

}  // namespace
