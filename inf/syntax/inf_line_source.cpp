/*
 * Next assembles one line at a time in line_, consuming block_ from at_ to end_ and calling Refill
 * when less than one unit remains. A line may span blocks, so TakeNarrow and TakeWide append to
 * line_ and report whether they met its LF. Once done_ is set, the stream is not read again.
 */
#include "inf/syntax/inf_line_source.h"

#include <cstring>

#include "fileobj/file.h"
#include "framework/endian.h"

namespace inf_detail {

LineSource::LineSource(ri_file* file, bool utf16)
    : file_(file), utf16_(utf16), block_(new uint8_t[kBlockSize]) {
  line_.reserve(1024);
}

bool LineSource::Refill() {
  if (done_) return false;
  // A UTF-16 unit split between two blocks keeps its first byte.
  size_t kept = 0;
  // Only UTF-16 text can leave a byte here, as Next refills 8-bit text only when at_ equals end_.
  if (at_ < end_) {
    block_[0] = block_[at_];
    kept = 1;
  }
  uint32_t got = 0;
  file_->Read(block_.get() + kept, static_cast<uint32_t>(kBlockSize - kept), got);
  if (file_->failed() || got == 0) {
    done_ = true;
    at_ = end_ = 0;
    return false;
  }
  at_ = 0;
  end_ = kept + got;
  return true;
}

bool LineSource::TakeNarrow() {
  const uint8_t* from = block_.get() + at_;
  const size_t available = end_ - at_;
  const void* lf = std::memchr(from, '\n', available);
  const size_t count =
      lf != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - from) : available;
  const size_t old = line_.size();
  line_.resize(old + count);
  for (size_t i = 0; i < count; ++i) line_[old + i] = from[i];
  // Steps over the LF as well: for "ab\ncd", two units are copied and at_ advances by three.
  at_ += lf != nullptr ? count + 1 : count;
  return lf != nullptr;
}

bool LineSource::TakeWide() {
  while (end_ - at_ >= 2) {
    const char16_t unit = endian::Read16le(block_.get() + at_);
    at_ += 2;
    if (unit == u'\n') return true;
    line_.push_back(unit);
  }
  return false;
}

bool LineSource::Next(const char16_t*& line, size_t& length) {
  line_.clear();
  bool any = false;  // whether this line has begun
  bool ended = false;
  for (;;) {
    const size_t needed = utf16_ ? 2 : 1;
    if (end_ - at_ < needed && !Refill()) break;
    // Set only once bytes are available, so a bare LF yields an empty line but the end of the file
    // after an LF yields none.
    any = true;
    ended = utf16_ ? TakeWide() : TakeNarrow();
    if (ended) break;
  }
  if (!any) return false;
  // Tested on the assembled line because the CR may have arrived in an earlier block than its LF.
  if (ended && !line_.empty() && line_.back() == u'\r') line_.pop_back();
  size_t text = 0;
  while (text < line_.size() && line_[text] != 0) ++text;
  line_.resize(text);
  line_.push_back(0);
  line = line_.data();
  length = text;
  return true;
}

}  // namespace inf_detail
