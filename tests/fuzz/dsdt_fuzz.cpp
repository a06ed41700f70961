// Fuzz target of the DSDT scanner: whatever table it is given, the scanner must stay inside the
// table, allocate nothing beyond its cap for a length that the source cannot hold, never throw,
// and make only well-formed records.
//
// Input: a whole table (header and body) read through a stream that cannot tell its size; the
// same bytes are also scanned as a bare body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "hwdetect/dsdt_parser.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class MemoryFile final : public i_file {
 public:
  MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    count = static_cast<uint32_t>(size < size_ - at_ ? size : size_ - at_);
    if (count != 0) std::memcpy(buffer, data_ + at_, count);
    at_ += count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Every record is "*" and an ID, or the two root-bridge IDs; an ID is text of the table, so no
// longer than it.
void CheckRecords(const std::list<Drovan::HwIdRank>& devices, size_t size) {
  for (const Drovan::HwIdRank& record : devices) {
    Check(record.ids.size() == 1 || record.ids.size() == 2);
    Check(!record.ids[0].empty() && record.ids[0][0] == '*');
    Check(record.ids[0].size() <= size + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::list<Drovan::HwIdRank> devices;
  {
    Drovan::DSDTParser parser;
    const std::unique_ptr<Drovan::DSDTParserEvents> detector = CreateAcpiHWDetector(devices);
    parser.Subscribe(detector.get());
    MemoryFile file(data, size);
    static_cast<void>(parser.Load(&file));
    static_cast<void>(parser.Parse(std::vector<uint8_t>(data, data + size)));
    parser.Unsubscribe(detector.get());
  }
  CheckRecords(devices, size);
  return 0;
}
