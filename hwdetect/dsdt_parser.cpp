/*
 * Walks the AML byte code of an ACPI DSDT with a recursive descent over one cursor, `position`,
 * and turns the hardware IDs it meets into driver-search records. Load checks the header and hands
 * the body to Parse, where ParseTermList and ParseExtendedOp call each other for nested scopes and
 * devices while small readers consume names, lengths and data objects. The open devices are kept
 * on a stack, so OnName can tell listeners which one an ID belongs to. A detector at the end
 * listens for these events and appends a record for each new ID to a list that the caller owns.
 */
#include "hwdetect/dsdt_parser.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "fileobj/dir.h"
#include "framework/endian.h"
#include "framework/message_catalog.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "message_ids.h"

namespace Drovan {
namespace {

// The header tag covers a bad header and a length that is out of range; the body tag covers a body
// that cannot be read in full.
constexpr uint64_t kTagDsdtHeader = 0x8d3a61f0c25e94b7ULL;
constexpr uint64_t kTagDsdtBody = 0x2b7e05d9a4c1f368ULL;

// The ACPI table header: signature at 0, total length (header included) at 4.
constexpr uint32_t kHeaderSize = 36;
constexpr size_t kLengthOffset = 4;

// A table whose source cannot tell its size (the files of /proc report 0) may still claim at most
// this much; real DSDTs are well below a megabyte.
constexpr uint32_t kMaxUnsizedTableLength = 16u << 20;

// A name is at most 63 characters: a root prefix or parent prefixes and fifteen segments.
constexpr size_t kMaxNameLength = 63;
// AML stores a name in segments of exactly four characters and pads shorter ones with underscores,
// so LPC is stored as "LPC_".
constexpr size_t kSegmentLength = 4;
// Scopes and devices nest this deep at most; firmware tables stay far below it.
constexpr uint32_t kMaxNesting = 128;

// Opcodes.
constexpr uint8_t kAliasOp = 0x06;
constexpr uint8_t kNameOp = 0x08;
constexpr uint8_t kScopeOp = 0x10;
constexpr uint8_t kMethodOp = 0x14;
// The byte after this prefix belongs to a second set of codes: 0x01 is a mutex there, but the
// constant One where a data object is read.
constexpr uint8_t kExtOpPrefix = 0x5B;
constexpr uint8_t kCreateDWordFieldOp = 0x8A;
constexpr uint8_t kCreateWordFieldOp = 0x8B;
constexpr uint8_t kCreateByteFieldOp = 0x8C;
constexpr uint8_t kCreateBitFieldOp = 0x8D;
constexpr uint8_t kCreateQWordFieldOp = 0x8F;
// Extended opcodes (after kExtOpPrefix).
constexpr uint8_t kMutexOp = 0x01;
constexpr uint8_t kOpRegionOp = 0x80;
constexpr uint8_t kFieldOp = 0x81;
constexpr uint8_t kDeviceOp = 0x82;
constexpr uint8_t kProcessorOp = 0x83;
constexpr uint8_t kPowerResOp = 0x84;
constexpr uint8_t kThermalZoneOp = 0x85;
constexpr uint8_t kIndexFieldOp = 0x86;
// Data objects.
constexpr uint8_t kZeroOp = 0x00;
constexpr uint8_t kOneOp = 0x01;
constexpr uint8_t kBytePrefix = 0x0A;
constexpr uint8_t kWordPrefix = 0x0B;
constexpr uint8_t kDWordPrefix = 0x0C;
constexpr uint8_t kStringPrefix = 0x0D;
constexpr uint8_t kQWordPrefix = 0x0E;
constexpr uint8_t kBufferOp = 0x11;
constexpr uint8_t kPackageOp = 0x12;
constexpr uint8_t kOnesOp = 0xFF;
// Name prefixes.
constexpr uint8_t kRootChar = '\\';
constexpr uint8_t kParentPrefixChar = '^';
constexpr uint8_t kDualNamePrefix = 0x2E;
constexpr uint8_t kMultiNamePrefix = 0x2F;

// The compressed EISA vendor code of "PNP" in the low word of an EISAID.
constexpr uint32_t kEisaPnpVendor = 0xD041;

// Attaches whatever error the file holds as the cause, so that an I/O failure and a malformed
// table can share one path. It only traces; the caller still has to return false.
void TraceDsdtError(uint64_t tag, uint32_t message, i_file& file) {
  Common::Error error(tag, ErrorDsdtFormat, CatalogText(message));
  error.SetCause(TakeError(file));
  TraceError(Common::EventLevelWarning, error);
}

}  // namespace

DSDTParserEvents::~DSDTParserEvents() = default;

DSDTParser::DSDTParser() : position(0) {}
DSDTParser::~DSDTParser() = default;

namespace {

// The size of the table's source when the source can tell it; 0 when it cannot.
uint64_t KnownSourceSize(i_file& file) {
  // Size reporting is an optional interface of a file object, so a source without it counts as
  // unknown rather than as an error.
  sized_file* sized = dynamic_cast<sized_file*>(&file);
  if (sized == nullptr) return 0;
  const uint64_t size = sized->GetSize();
  if (sized->failed()) {
    Common::DiscardError(TakeError(*sized));  // an unknown size falls back to the fixed cap
    return 0;
  }
  return size;
}

}  // namespace

// Works in two reads, the fixed header first, because only the header tells how long the body is.
// The file must be positioned at the start of the table.
bool DSDTParser::Load(i_file* file) {
  if (file == nullptr) return false;
  uint8_t header[kHeaderSize];
  uint32_t count = 0;
  file->Read(header, sizeof header, count);
  if (file->failed() || count != sizeof header || std::memcmp(header, "DSDT", 4) != 0) {
    TraceDsdtError(kTagDsdtHeader, MessageId::kDsdtUnknownFormat, *file);
    return false;
  }
  // The buffer is sized only from a length that the source can hold.
  const uint32_t length = endian::Read32le(header + kLengthOffset);
  // The source size and the table's length field both include the header, so they compare
  // directly. A size of 0 means unknown and selects the 16 MiB cap.
  const uint64_t source_size = KnownSourceSize(*file);
  const uint64_t limit = source_size != 0 ? source_size : kMaxUnsizedTableLength;
  if (length < kHeaderSize || length > limit) {
    TraceDsdtError(kTagDsdtHeader, MessageId::kDsdtUnknownFormat, *file);
    return false;
  }
  // The check above guarantees length >= 36, so this subtraction cannot wrap around to a huge
  // size.
  std::vector<uint8_t> body(length - kHeaderSize);
  count = 0;
  file->Read(body.data(), static_cast<uint32_t>(body.size()), count);
  if (file->failed() || count != body.size()) {
    TraceDsdtError(kTagDsdtBody, MessageId::kDsdtReadFailed, *file);
    return false;
  }
  return Parse(body);
}

// The body is only borrowed for the duration of the call. The readers below dereference `body_`
// without a check, so they may run only from inside Parse. Resetting the cursor, depth and device
// stack lets one parser scan several tables in turn. An empty body succeeds.
bool DSDTParser::Parse(const std::vector<uint8_t>& body) {
  body_ = &body;
  position = 0;
  depth_ = 0;
  deviceStack.clear();
  const bool parsed = ParseTermList(static_cast<uint32_t>(body.size()));
  body_ = nullptr;
  return parsed;
}

bool DSDTParser::ReadByte(uint8_t& byte) {
  if (position >= body_->size()) return false;
  byte = (*body_)[position++];
  return true;
}

// Decodes a package length, which counts from its own first byte, and returns the offset just past
// the package. The top two bits of the lead byte give the number of bytes that follow. With none,
// the lead itself is the length, 0 to 63. Otherwise its low four bits are the lowest part: 0x4F
// 0x02 gives 0x0F | 0x02 << 4 = 0x2F, a package of 47 bytes. Three following bytes make 28 bits at
// most, which fits the result.
bool DSDTParser::ParsePkgLength(uint32_t& end) {
  const uint32_t start = position;
  uint8_t lead;
  if (!ReadByte(lead)) return false;
  const unsigned following = lead >> 6;
  uint32_t length = following == 0 ? lead : lead & 0x0F;
  for (unsigned i = 0; i < following; ++i) {
    uint8_t byte;
    if (!ReadByte(byte)) return false;
    length |= static_cast<uint32_t>(byte) << (4 + 8 * i);
  }
  // The package may not reach past the table.
  if (length > body_->size() - start) return false;
  end = start + length;
  return true;
}

// Reads an optional root or parent prefix and then the segments, which are joined without
// separators. `name` is written only on success.
bool DSDTParser::ParseNameString(std::string& name) {
  const std::vector<uint8_t>& body = *body_;
  const uint32_t start = position;
  // Failure puts the cursor back, which ParseDataObject relies on: it tries a name first and then
  // reads the same byte again as an opcode.
  const auto fail = [&] {
    position = start;
    return false;
  };
  std::string text;
  if (position < body.size() && body[position] == kRootChar) {
    text += '\\';
    ++position;
  } else {
    while (position < body.size() && body[position] == kParentPrefixChar) {
      if (text.size() == kMaxNameLength) return fail();
      text += '^';
      ++position;
    }
  }
  if (position >= body.size()) return fail();
  const uint8_t lead = body[position];
  size_t segments;
  // A zero byte is the null name, which leaves just the prefix: the bytes 5C 00 give "\", and a
  // lone 00 gives an empty name.
  if (lead == kZeroOp) {
    ++position;
    name = text;
    return true;
  }
  if (lead == kDualNamePrefix) {
    segments = 2;
    ++position;
  } else if (lead == kMultiNamePrefix) {
    if (position + 1 >= body.size()) return fail();
    // The count comes from the table, up to 255. Without a prefix, 15 segments pass the bound
    // below (60 of 63 characters) and 16 fail (64).
    segments = body[position + 1];
    position += 2;
  } else if ((lead >= 'A' && lead <= 'Z') || lead == '_') {
    segments = 1;
  } else {
    return fail();
  }
  // A name that cannot fit its bound is malformed.
  if (segments * kSegmentLength > kMaxNameLength - text.size()) return fail();
  const size_t characters = segments * kSegmentLength;
  if (characters > body.size() - position) return fail();
  // Only underscores at the very end are trimmed below, so "LPC_" becomes "LPC" while "_HID" keeps
  // its leading one, as the comparison in OnName needs.
  text.append(reinterpret_cast<const char*>(body.data() + position), characters);
  position += static_cast<uint32_t>(characters);
  while (!text.empty() && text.back() == '_') text.pop_back();
  if (text.empty()) return fail();
  name = text;
  return true;
}

// No byte that can start a name is also a case of the switch, so trying the name first is
// unambiguous. It also means that Zero (0x00) is taken as the null name and comes back as empty
// text.
bool DSDTParser::ParseDataObject(AmlValue& value) {
  if (ParseNameString(value.text)) {
    value.kind = AmlValue::kText;
    return true;
  }
  const std::vector<uint8_t>& body = *body_;
  uint8_t lead;
  if (!ReadByte(lead)) return false;
  // Integers are little-endian: the bytes 41 D0 0A 08 give 0x080AD041.
  const auto read_integer = [&](size_t size, uint32_t kind) {
    if (size > body.size() - position) return false;
    uint64_t integer = 0;
    for (size_t i = 0; i < size; ++i)
      integer |= static_cast<uint64_t>(body[position + i]) << (8 * i);
    position += static_cast<uint32_t>(size);
    value.value = integer;
    value.kind = kind;
    return true;
  };
  switch (lead) {
    case kBytePrefix:
      return read_integer(1, AmlValue::kByte);
    case kWordPrefix:
      return read_integer(2, AmlValue::kWord);
    case kDWordPrefix:
      return read_integer(4, AmlValue::kDWord);
    case kQWordPrefix:
      return read_integer(8, AmlValue::kQWord);
    case kStringPrefix: {
      const uint8_t* text = body.data() + position;
      const void* nul = std::memchr(text, 0, body.size() - position);
      // An unterminated string is refused, and so is an empty one.
      if (nul == nullptr || nul == text) return false;
      const size_t size = static_cast<const uint8_t*>(nul) - text;
      value.text.assign(reinterpret_cast<const char*>(text), size);
      value.kind = AmlValue::kText;
      position += static_cast<uint32_t>(size + 1);
      return true;
    }
    case kBufferOp: {
      uint32_t end;
      if (!ParsePkgLength(end)) return false;
      // The size is itself an object, which may be a buffer again: that nesting counts against
      // the same bound as term lists.
      if (depth_ == kMaxNesting) return false;
      ++depth_;
      AmlValue size;
      const bool sized = ParseDataObject(size);
      --depth_;
      if (!sized) return false;
      // The size object only had to be readable; its value is not used, and the package length
      // decides where the buffer ends.
      position = end;
      value.kind = AmlValue::kBuffer;
      return true;
    }
    case kPackageOp: {
      uint32_t end;
      if (!ParsePkgLength(end)) return false;
      position = end;
      value.kind = AmlValue::kPackage;
      return true;
    }
    // These have no operand bytes; only the kind is set, and `value.value` keeps its default of 0.
    case kOneOp:
    case kOnesOp:
      value.kind = AmlValue::kConstant;
      return true;
    default:
      return false;
  }
}

// Only the bare name "_HID" counts. An integer ID is a compressed EISA ID: 0x080AD041 has the PNP
// vendor in its low word, then 0x0A and 0x08, which gives "PNP0A08". Integers of another width or
// vendor are ignored without stopping the scan.
void DSDTParser::OnName(const std::string& name, const AmlValue& value) {
  if (name != "_HID") return;
  std::string id;
  if (value.kind == AmlValue::kDWord) {
    const uint32_t eisa = static_cast<uint32_t>(value.value);
    if ((eisa & 0xFFFF) != kEisaPnpVendor) return;
    char text[16];
    std::snprintf(text, sizeof text, "PNP%02X%02X", (eisa >> 16) & 0xFF, (eisa >> 24) & 0xFF);
    id = text;
  } else if (value.kind == AmlValue::kText) {
    id = value.text;
  } else {
    return;
  }
  const std::string device = deviceStack.empty() ? std::string() : deviceStack.back();
  Notify(&DSDTParserEvents::OnHardwareId, device, id);
}

// Reads terms until the cursor reaches `end`. Each nested list goes through here again, so the
// depth check bounds the recursion on the native stack.
bool DSDTParser::ParseTermList(uint32_t end) {
  if (depth_ == kMaxNesting) return false;
  ++depth_;
  bool parsed = true;
  while (parsed && position < end) {
    // This index needs no check of its own, since `end` comes from Parse or ParsePkgLength and is
    // at most the body's size.
    uint8_t op = (*body_)[position++];
    switch (op) {
      case kMethodOp: {
        uint32_t method_end;
        parsed = ParsePkgLength(method_end);
        // The jump passes over the method's name, flags and code, so a _HID that is defined as a
        // method is not reported.
        if (parsed) position = method_end;
        break;
      }
      case kNameOp: {
        std::string name;
        AmlValue value;
        parsed = ParseNameString(name) && ParseDataObject(value);
        if (parsed) OnName(name, value);
        break;
      }
      // A scope is entered but not pushed on the device stack, so an ID directly inside it is
      // reported under the Device around the scope, if there is one.
      case kScopeOp: {
        uint32_t scope_end;
        std::string name;
        parsed = ParsePkgLength(scope_end) && ParseNameString(name) && ParseTermList(scope_end);
        if (parsed) position = scope_end;
        break;
      }
      case kAliasOp: {
        std::string source, alias;
        parsed = ParseNameString(source) && ParseNameString(alias);
        break;
      }
      case kExtOpPrefix:
        parsed = ParseExtendedOp();
        break;
      case kCreateDWordFieldOp:
      case kCreateWordFieldOp:
      case kCreateByteFieldOp:
      case kCreateBitFieldOp:
      case kCreateQWordFieldOp: {
        AmlValue source, index;
        std::string name;
        parsed = ParseDataObject(source) && ParseDataObject(index) && ParseNameString(name);
        break;
      }
      // An opcode does not carry its length, so nothing behind an unknown one can be located and
      // the whole scan has to stop.
      default:
        LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Unknown operation code '{0}'\n",
                    static_cast<uint32_t>(op));
        parsed = false;
        break;
    }
  }
  --depth_;
  return parsed;
}

bool DSDTParser::ParseExtendedOp() {
  uint8_t op;
  if (!ReadByte(op)) return false;
  uint32_t end;
  std::string name;
  switch (op) {
    case kDeviceOp: {
      if (!ParsePkgLength(end) || !ParseNameString(name)) return false;
      // The name is stored as the table spells it, not as a full path. It is popped before the
      // result is checked, so the stack stays balanced when the nested list fails.
      deviceStack.push_back(name);
      const bool parsed = ParseTermList(end);
      deviceStack.pop_back();
      if (!parsed) return false;
      position = end;
      return true;
    }
    case kProcessorOp: {
      uint8_t id;
      if (!ParsePkgLength(end) || !ParseNameString(name) || !ReadByte(id)) return false;
      Notify(&DSDTParserEvents::OnProcessor, name, static_cast<uint32_t>(id));
      // Whatever follows the ID byte inside the processor's package is skipped, nested objects
      // included.
      position = end;
      return true;
    }
    // A region has no package length, so each operand must be read to find where the next term
    // starts.
    case kOpRegionOp: {
      uint8_t space;
      AmlValue offset, length;
      return ParseNameString(name) && ReadByte(space) && ParseDataObject(offset) &&
             ParseDataObject(length);
    }
    case kFieldOp:
    case kPowerResOp:
    case kThermalZoneOp:
    case kIndexFieldOp:
      if (!ParsePkgLength(end)) return false;
      position = end;
      return true;
    case kMutexOp: {
      uint8_t flags;
      return ParseNameString(name) && ReadByte(flags);
    }
    default:
      LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0,
                  Processor::String(CatalogText(MessageId::kDsdtUnknownExtendedOp)),
                  static_cast<uint32_t>(op));
      return false;
  }
}

}  // namespace Drovan

namespace {

class AcpiHWDetector final : public Drovan::DSDTParserEvents {
 public:
  explicit AcpiHWDetector(std::list<Drovan::HwIdRank>& device_list) : devices(device_list) {}

  void OnProcessor(const std::string& name, uint32_t) override {
    LogMessage1(Common::EventLevelDebug, kTraceModule, 0, 0, u"Detect device {0}.", name.c_str());
  }

  void OnHardwareId(const std::string& device, const std::string& id) override {
    // A repeated ID is dropped here whichever device it comes from, so several devices with the
    // same ID yield one record.
    if (!seenIds.insert(id).second) return;
    LogMessage2(Common::EventLevelDebug, kTraceModule, 0, 0, u"Detect ACPI device {0}:{1}",
                device.c_str(), id.c_str());
    // A PCI Express root bridge is also offered the drivers of a plain PCI root bridge.
    if (string_casecmp(id.c_str(), "PNP0A08", -1) == 0) {
      // One record holds both IDs, with the more specific one first.
      Drovan::HwIdRank record(2, std::string());
      record.ids[0] = "*PNP0A08";
      record.ids[1] = "*PNP0A03";
      devices.push_back(record);
      return;
    }
    // INF files list such IDs with a leading asterisk, as in "*PNP0A03".
    devices.push_back(Drovan::HwIdRank(1, "*" + id));
  }

 private:
  std::set<std::string> seenIds;
  std::list<Drovan::HwIdRank>& devices;
};

}  // namespace

// The listener keeps a reference to `devices`, so the list must outlive it.
std::unique_ptr<Drovan::DSDTParserEvents> CreateAcpiHWDetector(
    std::list<Drovan::HwIdRank>& devices) {
  return std::unique_ptr<Drovan::DSDTParserEvents>(new AcpiHWDetector(devices));
}
