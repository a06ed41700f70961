#pragma once
// The INF-syntax parser: driver INF files, txtsetup.oem and hwdb.txt are read into a read-only tree
// of sections, each a list of entries, each a key with comma-separated fields. Every text the tree
// hands out is a NUL-terminated UTF-16 array owned by the Inf and valid while the Inf lives.
//
// None of these classes is reference counted. The caller of ParseInf owns the Inf and deletes it
// through its virtual destructor; the Inf owns its sections and a section owns its entries.
//
// The tree's three interfaces and ParseInf are host-visible: the library's own tools read INF
// text through them.
#include <cstddef>
#include <cstdint>

#include "framework/export.h"

class ri_file;
class Inf;

// One line of a section: a key and at least one field. The virtual operations keep this order.
class HALVANE_EXPORT SectionEntry {
 public:
  virtual ~SectionEntry();

  // The key: the text before the first '=' outside quotation marks, trimmed; the empty string
  // (never null) for a line without '='.
  virtual const char16_t* GetKey() const = 0;
  // The number of fields, at least 1.
  virtual int32_t GetFieldCount() const = 0;
  // The index-th field, or null unless 0 <= index < GetFieldCount(). Constant time in any order
  // of calls; it changes nothing, so several threads may read one tree.
  virtual const char16_t* GetField(int32_t index) const = 0;
};

// A named section: its lines in file order. The virtual operations keep this order.
class HALVANE_EXPORT Section {
 public:
  virtual ~Section();

  // The name as it stood in the header, upper-cased with the root locale.
  virtual const char16_t* GetName() const = 0;
  virtual int32_t GetEntryCount() const = 0;
  // The index-th entry in file order, or null unless 0 <= index < GetEntryCount(). Constant time
  // in any order of calls, like GetField.
  virtual SectionEntry* GetEntry(int32_t index) const = 0;
  // The first entry whose key equals `key` ignoring case (ICU default case folding). A key of at
  // least 3 units that begins and ends with '%' is looked up without its two '%' signs. Null for a
  // null or empty key, or when nothing matches.
  virtual SectionEntry* FindEntry(const char16_t* key) const = 0;
  // The Inf that owns this section.
  virtual Inf* GetInf() const = 0;
};

// Supplies the replacement of a %token% that the file's [Strings] section does not define.
class ExternalVariables {
 public:
  virtual ~ExternalVariables();
  // `token` is the whole token with both '%' signs ("%10%"). Returns a non-null NUL-terminated
  // text: the replacement, or the token itself when there is none. Called twice per token within
  // one ExpandStrings call (to size, then to copy) and must return the same text both times.
  virtual const char16_t* Map(const char16_t* token) = 0;
};

// The longest result of one ExpandStrings call, in UTF-16 units. Windows' own INF strings hold at
// most 4,096 characters and no real INF expands a field to even that; a longer result is refused.
constexpr size_t InfMaxExpandedLength = 65536;

// The most UTF-16 units that all the ExpandStrings results of one parsed INF may hold together,
// counting only the results in which a token was replaced. Without it a field expanded again and
// again (a list naming one long string in each of 100,000 fields, or as many lines doing the same)
// builds without bound although each result stays under InfMaxExpandedLength. Expanding every
// field of the largest INF of the test corpus once gives about 9,000 units; the budget holds 256
// results of the longest length, room for any real INF installed for many devices in one call.
constexpr size_t InfMaxExpandedTotal = 256 * InfMaxExpandedLength;

// The parsed file. The virtual operations keep this order.
class HALVANE_EXPORT Inf {
 public:
  virtual ~Inf();

  // The section whose upper-cased name equals the upper-cased `name`; null for a null or empty
  // name or when there is none.
  virtual Section* FindSection(const char16_t* name) const = 0;
  // `text` with every %token% replaced: by field 0 of the token's entry in [Strings], else by
  // vars->Map(token) when `vars` is given, else left as it is; "%%" gives "%". Replacements are not
  // expanded again. Null for a null or empty text; `text` itself when it holds no pair of '%'.
  // Otherwise the result lives in one buffer shared by the whole process, valid until the next
  // ExpandStrings call on any Inf: copy it before expanding again (passing the result itself back
  // in is safe). Not thread-safe, and `vars` must not expand strings from within Map.
  // A result longer than InfMaxExpandedLength is refused: a Common::Error with ErrInfContent is
  // traced and thrown (a content error of the INF), and nothing is returned. So is a result with a
  // replaced token that would bring this Inf's results past InfMaxExpandedTotal. [Strings] look-ups
  // go through an index of the folded keys, so the work grows with the length of `text` and of
  // the result, never with the product of the text and [Strings].
  virtual const char16_t* ExpandStrings(const char16_t* text, ExternalVariables* vars) const = 0;
  // Field 0 of the entry ClassGuid of [Version]; null when the section, the entry or a non-empty
  // field 0 is missing.
  virtual const char16_t* GetClassGuid() const = 0;
  // The number of distinct sections (a repeated section name counts once).
  virtual int32_t GetSectionCount() const = 0;
  // The index-th section in ascending order of the upper-cased names' code units; null unless
  // 0 <= index < GetSectionCount().
  virtual Section* GetSection(int32_t index) const = 0;
  // Field 0 of the entry LayoutFile of [Version], as GetClassGuid.
  virtual const char16_t* GetLayoutFile() const = 0;
  // The stream checksum computed under InfParseChecksum, else 0.
  virtual uint32_t GetChecksum() const = 0;
};

// Called by ParseInf after each section of the file has been added to the tree; for a section
// name met again, with the merged section. Returning false rejects the whole file.
class ParserFilter {
 public:
  virtual ~ParserFilter();
  virtual bool OnSection(Inf* inf, Section* section) = 0;
};

// Status values of InfParseResult (2 is never produced).
constexpr int32_t InfStatusOk = 0;
constexpr int32_t InfStatusReadFailure = 1;
constexpr int32_t InfStatusSyntax = 3;
constexpr int32_t InfStatusFiltered = 4;

// Where and why a parse stopped.
struct InfParseResult {
  // 1-based number of the physical line being processed when the parse stopped; after a clean end,
  // the number of lines read.
  int32_t line = 0;
  // For a header without its closing ']', or a header while a continuation is pending: the number
  // of white-space units before the '['. Otherwise 0.
  int32_t column = 0;
  int32_t status = InfStatusOk;
};

// Parse flags (may be combined).
constexpr uint8_t InfParseHashComments = 0x1;  // '#' comment lines, no '\' continuation
constexpr uint8_t InfParseChecksum = 0x2;      // compute the checksum GetChecksum returns

// Reads `stream` from its start (its position is moved; the caller keeps it) into a new Inf owned
// by the caller. Files that begin with FF FE are UTF-16LE, all others 8-bit text whose bytes become
// the units of the same value. Returns null on every failure, the reason in `result` when given
// (a null stream writes nothing; a rejection by `filter` writes only the status). Never throws of
// its own; a failed allocation throws std::bad_alloc.
HALVANE_EXPORT Inf* ParseInf(ri_file* stream, ParserFilter* filter, InfParseResult* result,
                             uint8_t flags);

// The sum of the stream's bytes taken as little-endian 32-bit words from offset 0 (a final partial
// word padded with zero bytes), with wrap-around; 0 when the stream cannot be positioned or read.
uint32_t ComputeStreamChecksum(ri_file* stream);
