#pragma once
// The default sinks of the trace and the console line they build. The line is written only
// through the output hook, which starts as IdentityOutputHook (output disabled) and which nothing
// in the library changes; tests install a hook with SetDebugOutputHook.
//
// Line format: the level's letter, the event id (module << 16 | id) as eight upper-case hexadecimal
// digits, a colon, the text with its markup tags dropped, a line feed:
//   W001D019A:Copy file a<b
#include <cstdint>
#include <string>

#include "framework/string.h"
#include "framework/trace.h"

// The default text sink: ConsoleTraceText with its four arguments.
void DefaultTextSink(Common::EventLevel level, uint32_t module, uint32_t id, const char16_t* text);

// The default error sink: the plain-text form of the error chain to DefaultTextSink, with module
// EventIdHigh(code) and message id EventIdLow(code).
void DefaultErrorSink(Common::EventLevel level, const Common::Error& error);

// The plain-text form of the error chain (Processor::ErrorFormat::FormatText); empty when no error
// format can be made.
Processor::String FormatErrorText(const Common::Error& error);

// Converts the text to the code page of the process's locale and prints its console line. An empty
// or null text prints nothing; so does a text that cannot be converted (no converter for the code
// page, or a conversion that fails). Characters the code page cannot hold become the converter's
// substitution character.
void ConsoleTraceText(Common::EventLevel level, uint32_t module, uint32_t id, const char16_t* text);

// Builds the line (line feed and tag stripping on) and prints it with DebugPrintf("%s", line).
void ConsoleTraceLine(Common::EventLevel level, uint32_t module, uint32_t id, const char* text);

// Appends the line to `out` and returns the length of `out`. With `strip`, markup is dropped in one
// pass: '<' outside a tag opens one and is dropped, '<' inside a tag is kept as a literal '<' and
// closes it (so "<<" prints one '<'), '>' inside a tag closes it and is dropped, '>' outside is
// kept, other characters are kept only outside a tag. A line feed of the text, inside a tag or not,
// stays a line feed with `newline` and becomes a blank without it. With `newline`, a line feed ends
// the line.
int32_t FormatConsoleLine(std::string& out, int32_t level, uint32_t module, uint32_t id,
                          const char* text, bool newline, bool strip);

// 'D' for 1, 'I' for 2, 'W' for 3, 'E' for 4 and 5, '?' for anything else.
char LevelLetter(int32_t level);

// Formats with printf rules and passes the characters to the output hook. Returns the number of
// characters the hook took (OutputString), 0 when output is disabled, -1 when formatting fails.
int DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Passes each character of the NUL-terminated `text` to the output hook until the end or until the
// hook returns -1; returns the number of characters for which it did not return -1.
int OutputString(const char* text);

// The output hook type: takes a character (as an unsigned char value), returns -1 to stop.
using OutputHook = int (*)(int character);

// Returns its argument. While it is the hook, console output is disabled.
int IdentityOutputHook(int character);

// Whether the hook is something other than IdentityOutputHook.
bool IsOutputHookSet();

// Installs `hook` (null restores IdentityOutputHook) and returns the previous hook. For tests: the
// library itself never calls it.
OutputHook SetDebugOutputHook(OutputHook hook);
