// The subformats "choice", "concord", "ellipsis" and "path_ellipsis".
#include "framework/choice_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/framework/catalog_texts.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::Format;
using Processor::Variant;

// Checks how the four subformats pick or shorten text, mostly through tables of a pattern, one
// value and the expected output that ExpectAll runs through Format. This constant fills the
// message catalog during static initialisation, before a test runs, because plural forms depend on
// the rule stored there. Choice compares the value with limits, concord compares a plural category
// with them, and the ellipsis formats cut to a length. One test swaps the plural rule for its own
// duration, and the last one pins the positions of virtual functions.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

// The value is passed as the only argument, so the patterns in these tables can refer to {0}
// alone.
struct Case {
  const char* pattern;
  Variant value;
  const char* expected;
};

void ExpectAll(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The message carries the index too, because many rows share one pattern. A failed row does
    // not stop the others.
    EXPECT_EQ(Format(cases[i].pattern, {cases[i].value}), cases[i].expected)
        << cases[i].pattern << " #" << i;
  }
}

TEST(SubformatChoiceTest, Options) {
  // Options are tried from left to right and the first that holds wins. The relation reads limit
  // first: 1<many holds when 1 is less than the value. So 5 passes over 0# and 1# and gives many,
  // while -1 meets none and gives an empty text.
  const char* three = "{0,choice,0#none|1#one|1<many}";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {three, Variant(0), "none"},
      {three, Variant(1), "one"},
      {three, Variant(5), "many"},
      {three, Variant(-1), ""},
      {three, Variant(uint64_t{7}), "many"},
      {three, Variant(""), "none"},  // a text counts by its length
      {three, Variant("a"), "one"},
      {three, Variant("abc"), "many"},
      {three, Variant(true), "one"},
      {three, Variant(nan), "none"},  // NaN compares as equal: the first '#' option
      {three, Variant(), "none"},     // a value without a number counts as 0
      {three, Variant(0.5), ""},      // equal to no limit, above only 0, which asks for '#'

      {"{0,choice,1>small|1#one}", Variant(0), "small"},
      {"{0,choice,1"
       "\xE2\x89\xA4"
       "one|2#two}",
       Variant(1), "one"},                          // U+2264 means equality
      {"{0,choice,1<#>any}", Variant(1), "any"},    // several relation characters: any may hold
      {"{0,choice,0#|0<many}", Variant(0), ""},     // an empty text still ends the search
      {"{0,choice,5#five}", Variant(5.9), ""},      // the value is not truncated
      {"{0,choice,5.9#five}", Variant(5), "five"},  // the limit is
      {"{0,choice,x#zero}", Variant(0), "zero"},    // a limit that is no number counts as 0
      {"{0,choice,1#<bold>}", Variant(1), "<bold>"},
      {"{0,choice,1# lead}", Variant(1), " lead"},  // a blank right after the relation is text
      {"{0,choice, 1 #x}", Variant(1), "x"},        // blanks in the limit are dropped
      {"{0,choice,|#bar}", Variant(0), "bar"},      // '|' in place of a limit is limit text
  };
  ExpectAll(cases, sizeof cases / sizeof cases[0]);
}

TEST(SubformatChoiceTest, BlanksAroundOptions) {
  // Argument 5 decides and argument 2 is shown inside the chosen option. This needs six arguments,
  // so the test calls FormatMessageArgs itself instead of using ExpectAll.
  const char* pattern = "{5, choice, 0#|0<Size: {2}}";
  const Variant zero[6] = {Variant(), Variant(), Variant("12 KB"),
                           Variant(), Variant(), Variant(0)};
  const Variant three[6] = {Variant(), Variant(), Variant("12 KB"),
                            Variant(), Variant(), Variant(3)};
  // With 0 the first option holds and its text is empty; with 3 the second holds and its nested
  // {2} is replaced in turn.
  EXPECT_EQ(halvane_test::Utf8(Processor::FormatMessageArgs(halvane_test::U(pattern), zero, 6)),
            "");
  EXPECT_EQ(halvane_test::Utf8(Processor::FormatMessageArgs(halvane_test::U(pattern), three, 6)),
            "Size: 12 KB");
}

TEST(SubformatChoiceTest, QuotingInsideOptions) {
  // A bar between quotes is text and does not end the option, while the one after the closing
  // quote does: 0 gives a|b and 1 still finds c.
  const Case cases[] = {
      {"{0,choice,0#" HALVANE_Q "a|b" HALVANE_Q "|1#c}", Variant(0), "a|b"},
      {"{0,choice,0#" HALVANE_Q "a|b" HALVANE_Q "|1#c}", Variant(1), "c"},
      // A quote right after the relation begins the text.
      {"{0,choice,0#" HALVANE_Q "#" HALVANE_Q "}", Variant(0), "#"},
  };
  ExpectAll(cases, sizeof cases / sizeof cases[0]);
}

TEST(SubformatChoiceTest, ValueOfEachTag) {
  EXPECT_EQ(Processor::ChoiceValue(Variant(Processor::Date(1500.0))), 1500.0);
  // The largest 32-bit number must stay positive and not turn into -1 on its way to double.
  EXPECT_EQ(Processor::ChoiceValue(Variant(uint32_t{0xFFFFFFFF})), 4294967295.0);
  EXPECT_EQ(Processor::ChoiceValue(Variant(int64_t{-2})), -2.0);
  // Gives 0 and not the length 3, so ChoiceValue cannot be relied on for the length rule that the
  // Options cases show.
  EXPECT_EQ(Processor::ChoiceValue(Variant(std::string("abc"))), 0.0);
  EXPECT_EQ(Processor::CompareChoiceValue(Variant(2), 1.0), 1);
  EXPECT_EQ(Processor::CompareChoiceValue(Variant(0), 1.0), -1);
  // NaN is neither below nor above the limit, which leaves 0, the result for equal. This is why
  // NaN takes the first # option.
  EXPECT_EQ(Processor::CompareChoiceValue(Variant(std::nan("")), 1.0), 0);
}

TEST(SubformatConcordTest, ShippedRuleOneAndOther) {
  // The limits are plural categories here, not values: under the shipped rule 1 has category 0 and
  // the other numbers in the table category 1. So 0 gives files, although a choice would have
  // matched 0#.
  const char* pattern = "{0,concord,0#file|1#files}";
  const Case cases[] = {
      {pattern, Variant(1), "file"},
      {pattern, Variant(0), "files"},
      {pattern, Variant(2), "files"},
      {pattern, Variant(1.5), "files"},
      {pattern, Variant(1.0), "file"},
      {"{0,concord,0#one}", Variant(3), "one"},  // none agrees: the last option's text
      {"{0,concord,5#a|6#b}", Variant(3), "b"},
      {"{0,concord,}", Variant(3), ""},
      {"{0,concord,0<file|1>files}", Variant(1), "file"},  // relations are not looked at
  };
  ExpectAll(cases, sizeof cases / sizeof cases[0]);
}

TEST(SubformatConcordTest, RuleZeroHasThreeForms) {
  // Has to live through all the checks below; its destructor puts the shipped rule back, so the
  // order of the tests does not matter.
  halvane_test::ScopedPluralRule rule("0");
  // The last digits decide: 21 ends in 1 and takes form 0, 24 takes form 1, 25 and 0 take form 2.
  // 11 and 111 end in 11 and take form 2 despite their last digit. The sign is ignored, so -21
  // counts as 21.
  const char* pattern = "{0,concord,0#file|1#files|2#of files}";
  const Case cases[] = {
      {pattern, Variant(1), "file"},       {pattern, Variant(21), "file"},
      {pattern, Variant(101), "file"},     {pattern, Variant(3), "files"},
      {pattern, Variant(24), "files"},     {pattern, Variant(11), "of files"},
      {pattern, Variant(25), "of files"},  {pattern, Variant(0), "of files"},
      {pattern, Variant(111), "of files"}, {pattern, Variant(-21), "file"},
      {pattern, Variant(2.5), "files"},  // not whole: the second form
  };
  ExpectAll(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ(Processor::PluralCategory(-2147483648.0), 2);  // |INT32_MIN| without overflow: ...48
  // Judged by its last digit 0 this would be form 2; a number of this size gets the second form
  // instead, as 2.5 does.
  EXPECT_EQ(Processor::PluralCategory(1e12), 1);
}

TEST(SubformatEllipsisTest, CutsAtWordBreaks) {
  // The three dots count towards the limit, so 10 leaves 7 characters. "Hello w" is cut back to
  // the blank, while a single long word is cut at 7. A limit of 3 has room for the dots only and
  // leaves the text whole. The number is cut after grouping: 9 characters and the dots make 12.
  const Case cases[] = {
      {"{0,ellipsis,10}", Variant("Hello wonderful world"), "Hello ..."},
      {"{0,ellipsis,10}", Variant("Supercalifragilistic"), "Superca..."},
      {"{0,ellipsis,10}", Variant("short"), "short"},
      {"{0,ellipsis,10}", Variant("exactly 10"), "exactly 10"},
      {"{0,ellipsis,3}", Variant("Hello wonderful world"), "Hello wonderful world"},
      {"{0,ellipsis}", Variant("Hello wonderful world"), "Hello wonderful world"},
      {"{0,ellipsis,12}", Variant(1234567890), "1,234,567..."},
      {"File {0,ellipsis,8} missing", Variant("abcdefghijk"), "File abcde... missing"},
  };
  ExpectAll(cases, sizeof cases / sizeof cases[0]);
  // An error object is not shortened as text; the exception reaches the caller of Format.
  EXPECT_THROW(Format("{0,ellipsis,8}", {Variant(Common::Error(1, 5))}), Variant::Error);
}

TEST(SubformatPathEllipsisTest, DropsMiddleComponents) {
  const Variant path("/usr/local/share/doc/readme.txt");
  // Candidates for this path have 29, 23 and 19 characters, and the longest that fits is taken: 23
  // for a limit of 25, 19 for 20. The last one is used even when it is too long, as with 10. A
  // limit of 100 still gives the 29-character form, not the full 31. A path as short as a/b has
  // nothing to drop.
  const Case cases[] = {
      {"{0,path_ellipsis,25}", path, "/usr/.../doc/readme.txt"},
      {"{0,path_ellipsis,20}", path, "/.../doc/readme.txt"},
      {"{0,path_ellipsis,10}", path, "/.../doc/readme.txt"},  // the last candidate
      {"{0,path_ellipsis,100}", path, "/usr/local/.../doc/readme.txt"},
      {"{0,path_ellipsis,5}", Variant("a/b"), "a/b"},
      {"{0,path_ellipsis,20}", Variant("/a/b/c"), "/a/.../c"},
      {"{0,path_ellipsis,20}", Variant("C:\\Windows\\System32\\drivers\\x.sys"),
       "C:\\...\\drivers\\x.sys"},
      {"File {0,path_ellipsis,1} missing", Variant("a/b/c/d"), "File a/.../d missing"},
  };
  ExpectAll(cases, sizeof cases / sizeof cases[0]);
  // Only the first ten separators count.
  EXPECT_EQ(Format("{0,path_ellipsis,1}", {Variant("/1/2/3/4/5/6/7/8/9/10/11/12")}),
            "/.../9/10/11/12");
}

TEST(SubformatChoiceTest, VirtualOperationOrder) {
  using halvane_test::VirtualSlot;
  // Putting a new virtual function ahead of these, or reordering them, changes the slots and fails
  // here. Both Matches functions must share slot 3.
  EXPECT_EQ(VirtualSlot(&Processor::SubformatBase::Format), 0u);
  EXPECT_EQ(VirtualSlot(&Processor::SubformatChoice::Matches), 3u);
  EXPECT_EQ(VirtualSlot(&Processor::SubformatConcord::Matches), 3u);
}

}  // namespace
