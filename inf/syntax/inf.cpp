#include "inf/syntax/inf.h"

#include <memory>
#include <vector>

#include "fileobj/file.h"
#include "framework/endian.h"
#include "framework/string_util.h"
#include "inf/syntax/inf_syntax.h"
#include "inf/syntax/inf_tree.h"

SectionEntry::~SectionEntry() = default;
Section::~Section() = default;
ExternalVariables::~ExternalVariables() = default;
Inf::~Inf() = default;
ParserFilter::~ParserFilter() = default;

namespace {

using inf_detail::InfParser;
using inf_detail::RawSection;
using inf_detail::SectionImpl;

// The block size of the checksum's reads; a multiple of 4, so that only the last read of the
// file can end inside a group.
constexpr uint32_t kChecksumBlock = 32768;

void Report(InfParseResult* result, const InfParseResult& value) {
  if (result != nullptr) *result = value;
}

// Enters the lines of `raw` into the tree as entries of the section of its (upper-cased) name,
// after those of an earlier part of the same name. Null when a line has an empty key.
SectionImpl* AddSection(InfParser& inf, RawSection& raw, bool utf16) {
  WString name = raw.name;
  // Should ICU give no result, the name is kept as written.
  if (!ToUpperInPlace(name)) name = raw.name;
  SectionImpl* section = inf.SectionFor(std::move(name));
  std::vector<const char16_t*> fields;
  for (const inf_detail::LogicalLine& line : raw.lines) {
    const char16_t* key = nullptr;
    if (!inf_detail::SplitEntry(line, utf16, key, fields)) return nullptr;
    section->AddEntry(key, fields);
  }
  return section;
}

}  // namespace

Inf* ParseInf(ri_file* stream, ParserFilter* filter, InfParseResult* result, uint8_t flags) {
  if (stream == nullptr) return nullptr;
  const uint32_t checksum = (flags & InfParseChecksum) != 0 ? ComputeStreamChecksum(stream) : 0;
  auto inf = std::make_unique<InfParser>(checksum);

  stream->SeekSet(0);
  uint8_t mark[2] = {0, 0};
  if (stream->good()) ReadExact(*stream, mark, sizeof mark);
  if (stream->failed()) {
    Report(result, {0, 0, InfStatusReadFailure});
    return nullptr;
  }
  // FF FE marks UTF-16LE; everything else, other marks included, is 8-bit text from the start.
  const bool utf16 = mark[0] == 0xFF && mark[1] == 0xFE;
  if (!utf16) stream->SeekCur(-2);

  inf_detail::SectionReader reader(stream, utf16, flags, inf->lines());
  RawSection raw;
  for (;;) {
    reader.Read(raw);
    if (raw.result.status != InfStatusOk) {
      Report(result, raw.result);
      return nullptr;
    }
    if (raw.name.empty()) {
      inf->Finish();
      Report(result, raw.result);
      return inf.release();
    }
    SectionImpl* section = AddSection(*inf, raw, utf16);
    if (section == nullptr) {
      Report(result, raw.result);
      return nullptr;
    }
    if (filter != nullptr && !filter->OnSection(inf.get(), section)) {
      if (result != nullptr) result->status = InfStatusFiltered;
      return nullptr;
    }
  }
}

uint32_t ComputeStreamChecksum(ri_file* stream) {
  if (stream == nullptr) return 0;
  stream->SeekSet(0);
  if (stream->failed()) return 0;
  const std::unique_ptr<uint8_t[]> block(new uint8_t[kChecksumBlock]);
  uint32_t sum = 0;
  for (;;) {
    uint32_t got = 0;
    stream->Read(block.get(), kChecksumBlock, got);
    if (stream->failed()) return 0;
    uint32_t at = 0;
    for (; at + 4 <= got; at += 4) sum += endian::Read32le(block.get() + at);
    if (at < got) {
      // A last group of 1 to 3 bytes, its missing high bytes zero.
      uint32_t tail = 0;
      for (uint32_t i = 0; at + i < got; ++i) tail |= uint32_t{block[at + i]} << (8 * i);
      return sum + tail;
    }
    if (got == 0) return sum;
  }
}
