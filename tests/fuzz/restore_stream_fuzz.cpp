// Fuzz target of the restore: whatever streams a sender hands over, the restore must stay inside
// each stream's bytes, allocate nothing a stored size asks for beyond the named limits, and leave
// the directory with at most the one entry, which a failure removes unless it is a directory.
//
// Input: a flags byte (bit 0: skip times; bit 1: answer "keep" to the final question), then
// streams, each a type byte, a u16 little-endian length and that many bytes (cut at the end of the
// input). Stream 7 goes through the extended-attribute record parser into memory, as the POSIX
// directory's processor does onto a path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileobj/dir_entry.h"
#include "fileobj/restore_stream.h"
#include "fileobj/xattr_stream.h"
#include "tests/fileobj/backup_fakes.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Takes every attribute value into memory.
class MemoryTarget final : public XAttrTarget {
 public:
  std::unique_ptr<o_file> OpenValue(const std::string& name, Common::Error&) override {
    Check(!name.empty() && name.find('\0') == std::string::npos);
    return std::unique_ptr<o_file>(new Value);
  }

 private:
  struct Value final : o_file {
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
      Check(size <= kMaxXAttrValueSize);
      const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
      value.assign(bytes, bytes + size);
      count = size;
    }
    std::vector<uint8_t> value;
  };
};

class FuzzProcessor final : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  FuzzProcessor(o_dir* dir, const char16_t* name) : CommonRestoreChunkProcessor(dir, name) {}

  Common::Error ProcessChunk(uint8_t type, std::unique_ptr<i_file>& input,
                             const RequestRestore& request) override {
    Common::Error error = CommonRestoreChunkProcessor::ProcessChunk(type, input, request);
    if (error.Code() != 0 || type != BackupStreamXAttrs) return error;
    MemoryTarget target;
    return RestoreXAttrRecords(*input, target, request.callback);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  halvane_test::MemorySource source;
  size_t at = 1;
  while (at + 3 <= size) {
    const uint8_t type = data[at];
    const size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    const size_t take = length < size - at ? length : size - at;
    source.Add(type, halvane_test::Bytes(data + at, data + at + take));
    at += take;
  }

  halvane_test::MemoryDir dir;
  halvane_test::RecordingCallback callback;
  callback.answer = (flags & 2) != 0 ? kBackupAnswerKeep : 0;
  RequestRestore request;
  request.source = &source;
  request.callback = &callback;
  request.flags = (flags & 1) != 0 ? RestoreFlagSkipTimes : 0;
  request.name = u"entry";
  Common::Error error;
  {
    FuzzProcessor processor(&dir, u"entry");
    error = processor.Restore(request);
  }
  Check(dir.entries().size() <= 1);
  Check(error.Code() == 0 || (error.Code() >> 16) == 4 || error.Code() == 0xFFF2);
  if (error.Code() != 0 && !dir.entries().empty()) {
    Check(dir.entries().begin()->second.kind == EntryTypeDirectory);
  }
  return 0;
}
