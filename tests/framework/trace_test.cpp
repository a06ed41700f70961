// Tracing: the threshold, the sink registry and its order, the LogMessage forms, the default sinks
// and the console line that they print through the output hook.
#include "framework/trace.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/auto_ref.h"
#include "framework/error_format.h"
#include "framework/message_format.h"
#include "framework/ref_object.h"
#include "framework/trace_console.h"
#include "framework/variant.h"
#include "tests/framework/catalog_texts.h"

namespace {

using Common::EventLevel;
using Processor::String;
using Processor::Variant;

// Runs before the first test body of this file, so messages that need catalog texts find them.
const bool kCatalogFilled = halvane_test::FillValueCatalog();

std::string Utf8(const char16_t* text) {
  std::string out;
  return icu::UnicodeString(text).toUTF8String(out);
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  return text.toUTF8String(out);
}

// What the sinks and the output hook saw, in order. The sinks stay registered for the whole
// program (the registry never removes one), so they record only while a test of the fixture runs.
bool recording = false;
// Shared by the sinks, the hook and the tests. SetUp empties it, and a test that looks at several
// steps clears it in between.
std::vector<std::string> events;
std::string console;  // the characters of the current console line

// Builds the form that the tests compare, with all numbers in decimal: module 0x1d and id 0x19a at
// level 3 read "A 3 29 410 text".
std::string Describe(const char* sink, EventLevel level, uint32_t module, uint32_t id,
                     const char16_t* text) {
  return std::string(sink) + " " + std::to_string(level) + " " + std::to_string(module) + " " +
         std::to_string(id) + " " + Utf8(text);
}

void SinkA(EventLevel level, uint32_t module, uint32_t id, const char16_t* text) {
  if (recording) events.push_back(Describe("A", level, module, id, text));
}
void SinkB(EventLevel level, uint32_t module, uint32_t id, const char16_t* text) {
  if (recording) events.push_back(Describe("B", level, module, id, text));
}
// The whole code is written as one decimal number, so 0x40006 appears as 262150. A text callback
// gets the same code split into module and id.
void ErrorA(EventLevel level, const Common::Error& error) {
  if (recording)
    events.push_back("A-error " + std::to_string(level) + " " + std::to_string(error.Code()));
}
void OtherErrorA(EventLevel level, const Common::Error& error) {
  if (recording)
    events.push_back("A-other " + std::to_string(level) + " " + std::to_string(error.Code()));
}
void UnusedEvent(EventLevel, uint32_t, uint32_t, const char16_t*, const EventField*, int32_t) {}

// Collects console characters; a line feed completes a console event.
int RecordingHook(int character) {
  console += static_cast<char>(character);
  // Because a line feed closes an event, a text with several lines arrives as several console
  // events.
  if (character == '\n') {
    events.push_back("console " + console);
    console.clear();
  }
  // Handing the character back tells the output routine to go on; a negative result would stop it.
  return character;
}

// The registry's order: ascending addresses of the text callbacks.
std::vector<std::string> InAddressOrder(const std::string& a, const std::string& b) {
  // The linker decides which function lies lower, so the expected order has to be worked out at
  // run time. The addresses are compared as integers because < on unrelated function pointers has
  // no specified result.
  if (reinterpret_cast<uintptr_t>(&SinkA) < reinterpret_cast<uintptr_t>(&SinkB)) return {a, b};
  return {b, a};
}

class TraceTest : public ::testing::Test {
 protected:
  // Registration happens once for the suite, not for each test, since the sinks stay for the whole
  // program. SinkB gets no error callback on purpose: it shows how an error reaches a sink that
  // knows only text.
  static void SetUpTestSuite() {
    RegisterTraceSink(&SinkA, &UnusedEvent, &ErrorA);
    RegisterTraceSink(&SinkB, nullptr, nullptr);
  }
  // The threshold and the hook are global, so both are saved here and put back in TearDown. Tests
  // may change the threshold freely and need not clean up themselves.
  void SetUp() override {
    saved_level_ = GetTraceLevel();
    previous_hook_ = SetDebugOutputHook(&RecordingHook);
    events.clear();
    console.clear();
    // Sinks are silent until this is set, so events of tests outside the fixture do not get into
    // the list.
    recording = true;
  }
  void TearDown() override {
    recording = false;
    SetDebugOutputHook(previous_hook_);
    SetTraceLevel(saved_level_);
  }

  int32_t saved_level_ = 0;
  OutputHook previous_hook_ = nullptr;
};

// Expects the untouched starting threshold, so any test that changes it must restore it. This one
// has no fixture and does so in its last line.
TEST(TraceThreshold, StartsAtInfoAndIsSetAsGiven) {
  EXPECT_EQ(GetTraceLevel(), 2);
  SetTraceLevel(TraceLevelShutdown);
  EXPECT_EQ(GetTraceLevel(), 6);
  SetTraceLevel(-3);
  EXPECT_EQ(GetTraceLevel(), -3);
  SetTraceLevel(kDefaultTraceLevel);
}

// An interface object that counts how often it is asked for an interface, which the default
// rendering of an interface argument does.
class QueryCounter : public Processor::Interface {
 public:
  Processor::InterfaceRef QueryInterface(uint32_t id) override {
    ++queries;
    return Interface::QueryInterface(id);
  }
  int queries = 0;
};

TEST_F(TraceTest, BelowTheThresholdNothingIsFormattedOrDispatched) {
  const Processor::AutoRef<QueryCounter> counter(new QueryCounter(), Processor::kAttachRef);
  // Rendering this argument calls QueryInterface, so a count of 0 proves that the message was
  // dropped before formatting, not merely before delivery.
  const Variant argument(Processor::InterfaceRef(counter.Get(), counter->GetMetaClass()));

  TraceMessage(Common::EventLevelDebug, 0x1d, 0, String(u"value {0}"), &argument, 1);
  LogMessage1(Common::EventLevelDebug, 0x1d, 0, 0, String(u"value {0}"), u"text");
  TraceError(Common::EventLevelDebug, Common::Error(1, 0x40006, u"No memory."));
  DispatchTraceText(Common::EventLevelDebug, 0x1d, 0, u"direct");
  DispatchTraceError(Common::EventLevelDebug, Common::Error(1, 0x40006, u"No memory."));
  EXPECT_EQ(counter->queries, 0);
  EXPECT_TRUE(events.empty());

  // A level equal to the threshold passes, so the same message is now formatted and delivered.
  SetTraceLevel(Common::EventLevelDebug);
  TraceMessage(Common::EventLevelDebug, 0x1d, 0, String(u"value {0}"), &argument, 1);
  EXPECT_GT(counter->queries, 0);
  EXPECT_EQ(events.size(), 3u) << "the default sink and both registered sinks";
}

TEST_F(TraceTest, TheThresholdComparesSigned) {
  // Compared as unsigned numbers, -1 would be the largest threshold and would block level 0. A
  // signed comparison lets it through.
  SetTraceLevel(-1);
  DispatchTraceText(static_cast<EventLevel>(0), 0x1d, 0, u"zero");
  EXPECT_EQ(events.size(), 3u);
  events.clear();
  SetTraceLevel(TraceLevelShutdown);
  for (int32_t level = 1; level <= 5; ++level) {
    DispatchTraceText(static_cast<EventLevel>(level), 0x1d, 0, u"text");
    TraceError(static_cast<EventLevel>(level), Common::Error(1, 0x40006, u"No memory."));
  }
  EXPECT_TRUE(events.empty());
  // The shutdown threshold of 6 blocks levels 1 to 5 but is not an absolute stop: 7 is above it
  // and is delivered.
  DispatchTraceText(static_cast<EventLevel>(7), 0x1d, 0, u"seven");
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(TraceTest, TextGoesToTheDefaultSinkThenToSinksInAddressOrder) {
  TraceMessage(Common::EventLevelWarning, 0x1d, 0x19a, String(u"Copy <b>{0}</b>"),
               std::vector<Variant>{Variant(u"file")}.data(), 1);
  // The console line drops the tags, while the registered sinks get the formatted text with them.
  // Module 0x1d and id 0x19a are joined in the line as 001D019A.
  std::vector<std::string> expected = {"console W001D019A:Copy file\n"};
  for (const std::string& sink :
       InAddressOrder("A 3 29 410 Copy <b>file</b>", "B 3 29 410 Copy <b>file</b>")) {
    expected.push_back(sink);
  }
  EXPECT_EQ(events, expected);
}

TEST_F(TraceTest, ACountOfZeroDeliversThePatternUnformatted) {
  // The apostrophe and the braces are pattern syntax and would change if the text went through the
  // formatter; a count of 0 must leave them alone.
  TraceMessage(Common::EventLevelInfo, 0x1d, 0, String(u"keep {0} and '{1}"), nullptr, 0);
  LogMessage0(Common::EventLevelInfo, 0x1d, 0, 0, String(u"also {0}"));
  ASSERT_EQ(events.size(), 6u);
  // Each message makes three events, the console first, so 1 and 4 are the first registered sink
  // of each message. Cutting two characters removes the sink's letter, which depends on the
  // address order.
  EXPECT_EQ(events[1].substr(2), "2 29 0 keep {0} and '{1}");
  EXPECT_EQ(events[4].substr(2), "2 29 0 also {0}");
}

TEST_F(TraceTest, ErrorsReachErrorCallbacksOrTextCallbacksAsModuleAndId) {
  Common::Error error(1, 0x40006, u"Not enough memory.");
  // The cause adds text of its own, so the checks below show that the whole chain reaches the
  // sinks and not only the outer message.
  error.SetCause(Common::Error(2, 0x40001, u"Read failed."));
  const std::string text = Utf8(FormatErrorText(error));
  ASSERT_NE(text.find("Not enough memory."), std::string::npos);
  ASSERT_NE(text.find("Read failed."), std::string::npos);

  TraceError(Common::EventLevelError, error);
  std::vector<std::string> expected = {"console E00040006:" + text + "\n"};
  // SinkA has an error callback and sees the code 0x40006 as 262150. SinkB has none and gets the
  // formatted text with the code split into its upper 16 bits, module 4, and its lower 16 bits, id
  // 6.
  for (const std::string& sink : InAddressOrder("A-error 4 262150", "B 4 4 6 " + text)) {
    expected.push_back(sink);
  }
  // The console line turns the text's line feeds into line breaks of its own.
  std::vector<std::string> console_lines;
  std::string seen;
  for (const std::string& event : events) {
    if (event.rfind("console ", 0) == 0) {
      // The text may hold line feeds, at which the hook cuts it into several events. Joining them
      // without the 8 characters of "console " gives the full output again.
      seen += event.substr(8);
    } else {
      // These are the events of the registered sinks, kept in the order of delivery.
      console_lines.push_back(event);
    }
  }
  EXPECT_EQ(seen, expected[0].substr(8));
  EXPECT_EQ(console_lines, std::vector<std::string>(expected.begin() + 1, expected.end()));
}

TEST_F(TraceTest, RegisteringATextCallbackAgainReplacesItsPair) {
  // The text callback is the key of an entry. Registering it again swaps the other two callbacks
  // and adds no second entry, so SinkA still reports one event.
  RegisterTraceSink(&SinkA, nullptr, &OtherErrorA);
  DispatchTraceError(Common::EventLevelSevere, Common::Error(1, 0x40006, u"No memory."));
  // The registry outlives the test, so the original pair has to be put back for the tests that
  // follow.
  RegisterTraceSink(&SinkA, &UnusedEvent, &ErrorA);
  int a_events = 0;
  for (const std::string& event : events) {
    if (event[0] == 'A') ++a_events;
  }
  EXPECT_EQ(a_events, 1);
  EXPECT_NE(std::find(events.begin(), events.end(), "A-other 5 262150"), events.end());

  // A null text callback registers nothing, whatever the others are.
  RegisterTraceSink(nullptr, &UnusedEvent, &OtherErrorA);
  events.clear();
  DispatchTraceError(Common::EventLevelSevere, Common::Error(1, 0x40006, u"No memory."));
  EXPECT_NE(std::find(events.begin(), events.end(), "A-error 5 262150"), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), "A-other 5 262150"), events.end());
}

// Each LogMessage argument becomes a Variant of its own type, in order.
TEST_F(TraceTest, LogMessageFormsMakeOneVariantPerArgument) {
  const String text16(u"wide");
  struct Case {
    const char* name;
    // A function pointer, so every case can make its own call with its own argument types; lambdas
    // without captures convert to it.
    void (*log)(const String& pattern);
    const char16_t* pattern;
    std::string expected;
  };
  // Patterns that name the arguments in reverse, such as {1}{0}, show that each one lands at its
  // own index. In the choice pattern true counts as more than 0 and so selects "yes".
  const Case cases[] = {
      {"UTF-16",
       [](const String& p) { LogMessage1(Common::EventLevelInfo, 29, 7, 0, p, u"x\u00e9"); },
       u"[{0}]", "[x\u00e9]"},
      {"8-bit", [](const String& p) { LogMessage1(Common::EventLevelInfo, 29, 7, 0, p, "\xe9"); },
       u"[{0}]", "[\u00e9]"},
      {"String",
       [](const String& p) { LogMessage1(Common::EventLevelInfo, 29, 7, 0, p, String(u"s")); },
       u"[{0}]", "[s]"},
      {"unsigned",
       [](const String& p) { LogMessage1(Common::EventLevelInfo, 29, 7, 0, p, 0xFFFFFFFEu); },
       u"[{0,number,hex}]", "[FFFFFFFE]"},
      {"error",
       [](const String& p) {
         LogMessage1(Common::EventLevelInfo, 29, 7, 0, p, Common::Error(1, 0x1d019d, u"m"));
       },
       u"[{0,error,code}]", "[0x1D019D]"},
      {"8-bit and UTF-16",
       [](const String& p) { LogMessage2(Common::EventLevelInfo, 29, 7, 0, p, "a", u"b"); },
       u"{1}{0}", "ba"},
      {"UTF-16 and signed",
       [](const String& p) { LogMessage2(Common::EventLevelInfo, 29, 7, 0, p, u"n", int32_t{-5}); },
       u"{0}={1}", "n=-5"},
      {"UTF-16, 8-bit and bool",
       [](const String& p) { LogMessage3(Common::EventLevelInfo, 29, 7, 0, p, u"a", "b", true); },
       u"{0}{1}{2,choice,0#no|0<yes}", "abyes"},
      {"three UTF-16",
       [](const String& p) { LogMessage3b(Common::EventLevelInfo, 29, 7, 0, p, u"1", u"2", u"3"); },
       u"{2}{1}{0}", "321"},
  };
  for (const Case& c : cases) {
    events.clear();
    c.log(String(c.pattern));
    ASSERT_EQ(events.size(), 3u) << c.name;
    EXPECT_EQ(events[1].substr(2), "2 29 7 " + c.expected) << c.name;
  }
}

TEST_F(TraceTest, AFormattingExceptionPassesOutAndNothingIsDispatched) {
  // The error subformat refuses a value that is not an error.
  const Variant argument(u"not an error");
  EXPECT_THROW(
      TraceMessage(Common::EventLevelSevere, 29, 0, String(u"{0,error,code}"), &argument, 1),
      Variant::Error);
  EXPECT_THROW(LogMessage1(Common::EventLevelSevere, 29, 0, 0, String(u"{0,error,code}"), 5),
               Variant::Error);
  // The list is empty, so not even the console got a line: formatting is finished before the first
  // sink is called.
  EXPECT_TRUE(events.empty());
}

TEST(ConsoleLine, FormatsLetterEventIdAndStrippedText) {
  struct Case {
    int32_t level;
    uint32_t module, id;
    const char* text;
    bool newline, strip;
    const char* expected;
  };
  // When stripping, << stands for one < and a lone > stays, but an unclosed tag swallows the rest
  // of the text. Line feeds inside a tag survive it: "x\n<y\nz>w" keeps both. With newline off
  // they become blanks and no final line feed is added, which gives "x  w".
  const Case cases[] = {
      {3, 0x1d, 0x19a, "Copy <b>file</b> a<<b", true, true, "W001D019A:Copy file a<b\n"},
      {3, 0x1d, 0x19a, "Copy <b>file</b> a<<b", true, false, "W001D019A:Copy <b>file</b> a<<b\n"},
      {1, 0xffff, 0xffff, "a>b", false, true, "DFFFFFFFF:a>b"},
      {2, 0, 0, "x\n<y\nz>w", true, true, "I00000000:x\n\nw\n"},
      {2, 0, 0, "x\n<y\nz>w", false, true, "I00000000:x  w"},
      {4, 4, 6, "<unclosed tag", true, true, "E00040006:\n"},
      {5, 0x1d, 0, "", true, true, "E001D0000:\n"},
      {0, 0x1d, 0, "t", true, true, "?001D0000:t\n"},
      {7, 0x1d, 0, "t", true, true, "?001D0000:t\n"},
  };
  for (const Case& c : cases) {
    // The line is appended to what the string holds, and the returned length covers the whole
    // string, prefix included.
    std::string out = "prefix|";
    const int32_t length =
        FormatConsoleLine(out, c.level, c.module, c.id, c.text, c.newline, c.strip);
    EXPECT_EQ(out, std::string("prefix|") + c.expected) << c.text;
    EXPECT_EQ(length, static_cast<int32_t>(out.size()));
  }
}

TEST(ConsoleLine, LevelLetters) {
  const std::string letters = {LevelLetter(-1), LevelLetter(0), LevelLetter(1),
                               LevelLetter(2),  LevelLetter(3), LevelLetter(4),
                               LevelLetter(5),  LevelLetter(6), LevelLetter(7)};
  // Levels 4 and 5 share the letter E, and everything outside 1 to 5, the shutdown level 6
  // included, gives a question mark.
  EXPECT_EQ(letters, "??DIWEE??");
}

TEST_F(TraceTest, TheConsoleLineOfTheExampleIsExact) {
  DispatchTraceText(Common::EventLevelWarning, 0x1d, 0x19a, u"Copy <b>file</b> a<<b");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "console W001D019A:Copy file a<b\n");
}

TEST_F(TraceTest, AnEmptyTextPrintsNoConsoleLine) {
  // The check for empty text lies in this function: FormatConsoleLine itself would still produce
  // the letter, the event id and a line feed.
  ConsoleTraceText(Common::EventLevelSevere, 0x1d, 0, u"");
  ConsoleTraceText(Common::EventLevelSevere, 0x1d, 0, nullptr);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(console.empty());
}

TEST_F(TraceTest, LongConsoleLinesPrintWhole) {
  // The line adds the letter, eight digits, the colon and the line feed to the text.
  for (size_t line_length : {size_t{199}, size_t{200}, size_t{201}, size_t{5000}}) {
    events.clear();
    std::u16string text;
    // Eleven characters of each line are not text: the letter, eight digits, the colon and the
    // line feed. For a line of 200 the text therefore has 189 units.
    for (size_t i = 0; text.size() < line_length - 11; ++i)
      text += static_cast<char16_t>(u'a' + i % 26);
    DispatchTraceText(Common::EventLevelInfo, 0x1d, 0, text.c_str());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "console I001D0000:" + Utf8(text.c_str()) + "\n");
    EXPECT_EQ(events[0].size() - 8, line_length);
  }
}

// Each formatting pass reads the arguments afresh, also when the line does not fit the stack.
TEST_F(TraceTest, DebugPrintfFormatsEveryArgumentOfALongLine) {
  const std::string long_part(300, 'x');
  // The result counts the characters printed: 300 + 1 + 2 + 1 + 3 + 1 = 308.
  EXPECT_EQ(DebugPrintf("%s|%d|%s\n", long_part.c_str(), 42, "end"), 308);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "console " + long_part + "|42|end\n");
}

// Takes two characters and refuses the third. The count is static and is not reset, so the hook
// stops the output once in the life of the program.
int StopAtThird(int character) {
  static int calls = 0;
  return ++calls == 3 ? -1 : character;
}

TEST(OutputHook, DisabledUntilSetAndStopsWhereTheHookSays) {
  // Needs the state in which no hook is set, so tests that install one must put the previous one
  // back, as the fixture does.
  ASSERT_FALSE(IsOutputHookSet());
  // Without a hook DebugPrintf gives up at once and returns 0, whereas OutputString still walks
  // through its text and counts the characters.
  EXPECT_EQ(DebugPrintf("%s", "never seen"), 0);
  EXPECT_EQ(OutputString("abcde"), 5) << "the identity hook takes every character";

  const OutputHook previous = SetDebugOutputHook(&StopAtThird);
  EXPECT_TRUE(IsOutputHookSet());
  // The refused character is not counted, and nothing after it is offered to the hook.
  EXPECT_EQ(OutputString("abcde"), 2);
  SetDebugOutputHook(previous);
  EXPECT_FALSE(IsOutputHookSet());
}

// The console text follows the locale's code page; what it cannot hold becomes the converter's
// substitution character.
TEST_F(TraceTest, ConsoleTextIsConvertedToTheLocalesCodePage) {
  DispatchTraceText(Common::EventLevelInfo, 0x1d, 0, u"caf\u00e9");
  ASSERT_FALSE(events.empty());
  // The program starts in the C locale, whose code page has no U+00E9, so the byte 0x1A stands in
  // its place.
  EXPECT_EQ(events[0], "console I001D0000:caf\x1a\n");

  // Copied into a string because the next setlocale call may overwrite the text that this pointer
  // refers to.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  events.clear();
  // Four bytes for a surrogate pair, three for each of a run of euro signs: more than three bytes
  // per unit would be needed by nothing here, but every byte must arrive.
  std::u16string text = u"\U0001F600";
  // The text has 102 units and takes 4 + 100 * 3 = 304 bytes, far more bytes than units, so a
  // buffer sized by units would be too small.
  for (int i = 0; i < 100; ++i) text += u'\u20ac';
  DispatchTraceText(Common::EventLevelInfo, 0x1d, 0, text.c_str());
  // Restored before the checks, since a failing ASSERT returns at once and would leave the UTF-8
  // locale to later tests.
  std::setlocale(LC_CTYPE, saved.c_str());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "console I001D0000:" + Utf8(text.c_str()) + "\n");
}

}  // namespace
