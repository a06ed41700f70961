// Serialized error blobs and the deserialized record kind they become.
//
// Blob, byte by byte: a version byte (1), then records until a code of 0 or the end of the blob.
// A record is a u32 code, u32 tag low word, u32 tag high word (little-endian), the message as
// NUL-terminated UTF-8, then fields, each a non-empty NUL-terminated 8-bit name, a type byte and a
// value ('N': 8 bytes little-endian signed; 'W': NUL-terminated UTF-8; 'A': NUL-terminated 8-bit),
// and one 0 byte that ends the fields. The first record is the error, each later one the cause of
// the one before.
//
// Deserialized record, in order: the header with word 7 (the message slot); word 8, the offset of
// the field-name list; one u32 offset per field value, in field order; the UTF-16 message with its
// NUL; the names joined by ',' as one NUL-terminated 8-bit text; the values, each a type byte and
// its payload: 'N' 8 bytes little-endian, 'W' NUL-terminated UTF-16, 'A' NUL-terminated 8-bit.
// Values are packed without alignment except that a 'W' value starts at an odd offset, so that its
// UTF-16 payload is aligned for the char16_t pointer that GetWide hands out.
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "framework/endian.h"
#include "framework/error.h"
#include "framework/error_record.h"
#include "framework/string.h"

namespace Common {

namespace {

constexpr unsigned char kBlobVersion = 1;
// Code, tag low word and tag high word.
constexpr size_t kBlobRecordHeadBytes = 12;

constexpr unsigned char kNumberType = 'N';
constexpr unsigned char kWideType = 'W';
constexpr unsigned char kAnsiType = 'A';
constexpr size_t kNumberBytes = 8;

// The UTF-8 decoder counts bytes in an int.
constexpr size_t kMaxUtf8TextBytes = static_cast<size_t>(std::numeric_limits<int>::max());

// Word 8 follows the text header; the value table follows word 8.
constexpr size_t kNamesWordOffset = sizeof(ErrorTextRecord);
constexpr size_t kValueTableOffset = kNamesWordOffset + sizeof(uint32_t);
#if defined(__i386__)
static_assert(kValueTableOffset == 36, "deserialized record: word 9 starts the value table");
#endif

// A forward cursor over the blob. Every read is bounded by the blob's length through AtLeast.
class BlobReader {
 public:
  BlobReader(const unsigned char* data, size_t length, size_t position)
      : data_(data), length_(length), position_(position) {}

  size_t position() const { return position_; }
  const unsigned char* here() const { return data_ + position_; }

  // Whether `count` more bytes lie inside the blob.
  bool AtLeast(size_t count) const { return length_ - position_ >= count; }

  // Callers check AtLeast first.
  void Skip(size_t count) { position_ += count; }
  unsigned char ReadByte() { return data_[position_++]; }
  uint32_t ReadU32() {
    const uint32_t value = endian::Read32le(here());
    position_ += 4;
    return value;
  }

  // The NUL-terminated text at the cursor: its start and its length without the NUL. False when
  // the blob ends before the NUL; on success the cursor moves past the NUL.
  bool ReadText(const unsigned char** text, size_t* text_length) {
    const void* nul = std::memchr(here(), 0, length_ - position_);
    if (nul == nullptr) return false;
    *text = here();
    *text_length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - here());
    position_ += *text_length + 1;
    return true;
  }

 private:
  const unsigned char* data_;
  size_t length_;
  size_t position_;
};

// One field as found in the blob; the value spans the payload without its NUL.
struct BlobField {
  unsigned char type;
  const unsigned char* value;
  size_t value_length;
};

// One record as checked in the blob, before it is built.
struct BlobRecord {
  uint32_t code = 0;
  uint64_t tag = 0;
  std::u16string message;
  std::string names;  // comma-joined
  std::vector<BlobField> fields;
};

bool DecodeUtf8(std::u16string& out, const unsigned char* text, size_t length) {
  if (length > kMaxUtf8TextBytes) return false;
  return Utf8ToWide(out, reinterpret_cast<const char*>(text), static_cast<int>(length));
}

// Code, tag and message. False at the end of the list or on a fault.
bool ReadRecordHead(BlobReader& reader, BlobRecord& record) {
  if (!reader.AtLeast(kBlobRecordHeadBytes)) return false;
  record.code = reader.ReadU32();
  if (record.code == 0) return false;
  const uint32_t tag_low = reader.ReadU32();
  const uint32_t tag_high = reader.ReadU32();
  record.tag = static_cast<uint64_t>(tag_high) << 32 | tag_low;
  const unsigned char* message;
  size_t message_length;
  if (!reader.ReadText(&message, &message_length)) return false;
  return DecodeUtf8(record.message, message, message_length);
}

// The value of one field after its type byte.
bool ReadFieldValue(BlobReader& reader, BlobField& field) {
  switch (field.type) {
    case kNumberType:
      if (!reader.AtLeast(kNumberBytes)) return false;
      field.value = reader.here();
      field.value_length = kNumberBytes;
      reader.Skip(kNumberBytes);
      return true;
    case kWideType:
    case kAnsiType:
      return reader.ReadText(&field.value, &field.value_length);
    default:
      return false;
  }
}

// The fields up to the empty name that ends them. False on a fault.
bool ReadFields(BlobReader& reader, BlobRecord& record) {
  for (;;) {
    if (!reader.AtLeast(1)) return false;
    if (*reader.here() == 0) {
      reader.Skip(1);
      return true;
    }
    const unsigned char* name;
    size_t name_length;
    if (!reader.ReadText(&name, &name_length) || !reader.AtLeast(1)) return false;
    BlobField field;
    field.type = reader.ReadByte();
    if (!ReadFieldValue(reader, field)) return false;
    if (!record.fields.empty()) record.names.push_back(',');
    record.names.append(reinterpret_cast<const char*>(name), name_length);
    record.fields.push_back(field);
  }
}

void AppendBytes(std::vector<unsigned char>& out, const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  out.insert(out.end(), bytes, bytes + length);
}

void StoreU32(std::vector<unsigned char>& out, size_t at, size_t value) {
  const uint32_t word = static_cast<uint32_t>(value);
  std::memcpy(out.data() + at, &word, sizeof word);
}

// Appends one value, the type byte and its payload, and gives the offset of its type byte. False
// when a 'W' text is not valid UTF-8.
bool AppendValue(std::vector<unsigned char>& out, const BlobField& field, size_t* value_at) {
  if (field.type == kWideType && out.size() % 2 == 0) out.push_back(0);
  *value_at = out.size();
  out.push_back(field.type);
  if (field.type != kWideType) {
    AppendBytes(out, field.value, field.value_length);
    if (field.type == kAnsiType) out.push_back(0);
    return true;
  }
  std::u16string text;
  if (!DecodeUtf8(text, field.value, field.value_length)) return false;
  AppendBytes(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

// The record's bytes after the header words, with the table and word 8 filled in. False on a
// conversion failure.
bool LayOutRecord(const BlobRecord& record, std::vector<unsigned char>& out) {
  const size_t message_at = kValueTableOffset + sizeof(uint32_t) * record.fields.size();
  out.assign(message_at, 0);
  AppendBytes(out, record.message.c_str(), (record.message.size() + 1) * sizeof(char16_t));
  StoreU32(out, kNamesWordOffset, out.size());
  AppendBytes(out, record.names.c_str(), record.names.size() + 1);
  for (size_t i = 0; i < record.fields.size(); ++i) {
    size_t value_at;
    if (!AppendValue(out, record.fields[i], &value_at)) return false;
    StoreU32(out, kValueTableOffset + sizeof(uint32_t) * i, value_at);
  }
  return true;
}

// Builds the record of `record` with count 0; null on a conversion or allocation failure.
ErrorRecord* BuildRecord(const BlobRecord& record) {
  std::vector<unsigned char> layout;
  if (!LayOutRecord(record, layout)) return nullptr;
  unsigned char* bytes = AllocateErrorRecord(layout.size());
  if (bytes == nullptr) return nullptr;
  std::memcpy(bytes, layout.data(), layout.size());
  auto* built = reinterpret_cast<ErrorTextRecord*>(bytes);
  InitErrorRecord(&built->header, &kDeserializedRecordKind, record.code, record.tag,
                  static_cast<uint32_t>(layout.size()));
  built->message = kValueTableOffset + sizeof(uint32_t) * record.fields.size();
  return &built->header;
}

// Reads and builds the record at the reader's position; null at the end of the list, on a fault
// of the blob, or when the record cannot be built.
ErrorRecord* ReadRecord(BlobReader& reader) {
  try {
    BlobRecord record;
    if (!ReadRecordHead(reader, record) || !ReadFields(reader, record)) return nullptr;
    return BuildRecord(record);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The deserialized kind.

size_t FieldCount(const ErrorRecord* record) {
  const uintptr_t message_at = reinterpret_cast<const ErrorTextRecord*>(record)->message;
  return (message_at - kValueTableOffset) / sizeof(uint32_t);
}

const char* DeserializedFieldNames(const ErrorRecord* record) {
  uint32_t names_at;
  std::memcpy(&names_at, reinterpret_cast<const unsigned char*>(record) + kNamesWordOffset,
              sizeof names_at);
  return reinterpret_cast<const char*>(record) + names_at;
}

int64_t DeserializedNumber(const ErrorRecord* record, const char* name) {
  const unsigned char* value = FindErrorField(record, name);
  if (value == nullptr || value[0] != kNumberType) return 0;
  return static_cast<int64_t>(endian::Read64le(value + 1));
}

const char* DeserializedAnsi(const ErrorRecord* record, const char* name) {
  const unsigned char* value = FindErrorField(record, name);
  if (value == nullptr || value[0] != kAnsiType) return nullptr;
  return reinterpret_cast<const char*>(value + 1);
}

const char16_t* DeserializedWide(const ErrorRecord* record, const char* name) {
  const unsigned char* value = FindErrorField(record, name);
  if (value == nullptr || value[0] != kWideType) return nullptr;
  return reinterpret_cast<const char16_t*>(value + 1);
}

}  // namespace

const ErrorRecordKind kDeserializedRecordKind = {
    ErrorRecordDestroy, ErrorRecordClone, ErrorRecordMessage,    DeserializedNumber,
    DeserializedAnsi,   DeserializedWide, DeserializedFieldNames};

const unsigned char* FindErrorField(const ErrorRecord* record, const char* name) {
  if (name == nullptr) return nullptr;
  const size_t name_length = std::strlen(name);
  const size_t field_count = FieldCount(record);
  const char* entry = DeserializedFieldNames(record);
  // A stored name may itself hold a ',' and so split into more entries than there are values;
  // only the first `field_count` entries have a value.
  for (size_t i = 0; i < field_count; ++i) {
    const size_t entry_length = std::strcspn(entry, ",");
    if (entry_length == name_length && std::memcmp(entry, name, name_length) == 0) {
      uint32_t value_at;
      std::memcpy(
          &value_at,
          reinterpret_cast<const unsigned char*>(record) + kValueTableOffset + sizeof(uint32_t) * i,
          sizeof value_at);
      return reinterpret_cast<const unsigned char*>(record) + value_at;
    }
    if (entry[entry_length] == 0) return nullptr;
    entry += entry_length + 1;
  }
  return nullptr;
}

Error DeserializeError(const void* blob, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(blob);
  if (length < 1 || bytes[0] != kBlobVersion) return Error();
  BlobReader reader(bytes, length, 1);
  ErrorRecord* first = ReadRecord(reader);
  ErrorRecord* last = first;
  while (last != nullptr) {
    ErrorRecord* next = ReadRecord(reader);
    if (next == nullptr) break;
    // The cause word of its predecessor holds the only reference.
    next->count = 1;
    last->cause = next;
    last = next;
  }
  return Error(first);
}

}  // namespace Common
