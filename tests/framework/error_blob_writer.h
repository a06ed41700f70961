#pragma once
// Writes serialized error blobs for tests: version byte 1, then records of u32 code, u32 tag low,
// u32 tag high (little-endian), the UTF-8 message with its NUL, fields (name, NUL, type byte,
// value) and a 0 byte that ends the fields.
#include <cstdint>
#include <string>
#include <vector>

namespace halvane_test {

class ErrorBlobWriter {
 public:
  ErrorBlobWriter() { bytes_.push_back(1); }

  // Starts a record; the previous one's fields are ended first.
  ErrorBlobWriter& Record(uint32_t code, uint64_t tag, const std::string& utf8_message) {
    CloseFields();
    U32(code);
    U32(static_cast<uint32_t>(tag));
    U32(static_cast<uint32_t>(tag >> 32));
    Text(utf8_message);
    open_ = true;
    return *this;
  }
  ErrorBlobWriter& Number(const std::string& name, int64_t value) {
    Name(name, 'N');
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    return *this;
  }
  ErrorBlobWriter& Wide(const std::string& name, const std::string& utf8_value) {
    Name(name, 'W');
    Text(utf8_value);
    return *this;
  }
  ErrorBlobWriter& Ansi(const std::string& name, const std::string& value) {
    Name(name, 'A');
    Text(value);
    return *this;
  }
  // A field with any type byte and raw value bytes.
  ErrorBlobWriter& Raw(const std::string& name, char type, const std::string& value) {
    Name(name, type);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  // Ends the last record's fields and writes the code 0 that ends the list.
  std::vector<unsigned char> Finish() {
    CloseFields();
    U32(0);
    return bytes_;
  }
  // The bytes so far, with the last record's fields ended but no end code.
  std::vector<unsigned char> FinishWithoutEnd() {
    CloseFields();
    return bytes_;
  }

 private:
  void U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
  void Text(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
  }
  void Name(const std::string& name, char type) {
    Text(name);
    bytes_.push_back(static_cast<unsigned char>(type));
  }
  void CloseFields() {
    if (open_) bytes_.push_back(0);
    open_ = false;
  }

  std::vector<unsigned char> bytes_;
  bool open_ = false;
};

}  // namespace halvane_test
