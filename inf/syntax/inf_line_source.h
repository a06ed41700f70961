#pragma once
// The physical lines of an INF-syntax file, read from the stream in large blocks. Private to the
// INF engine's sources.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ri_file;

namespace inf_detail {

// Lines end at LF or at CR LF; a lone CR is text. 8-bit text is widened byte by byte; UTF-16LE
// units are read as little-endian pairs, and a single byte left at the end of the file is dropped.
// A last line without a line end is a line. Lines have no length limit. The stream is read from
// its current position, so its position afterwards says nothing about the lines delivered.
class LineSource {
 public:
  LineSource(ri_file* file, bool utf16);
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line without its end, NUL-terminated at its first NUL unit (the text after a NUL is
  // not part of the line); valid until the next call. False at the end of the file and after a
  // failed read (the stream then holds the error); what was read of a line before the failure is
  // still delivered.
  bool Next(const char16_t*& line, size_t& length);

 private:
  // Reads the next block behind a leftover byte of an odd UTF-16 split; false when nothing came.
  bool Refill();
  // Moves the units up to the next LF (or the end of the block) into the line; true at the LF.
  bool TakeNarrow();
  bool TakeWide();

  static constexpr uint32_t kBlockSize = 65536;

  ri_file* file_;
  bool utf16_;
  bool done_ = false;  // the end of the file came, or a read failed
  std::unique_ptr<uint8_t[]> block_;
  size_t at_ = 0;
  size_t end_ = 0;
  std::vector<char16_t> line_;
};

}  // namespace inf_detail
