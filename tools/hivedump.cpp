// hivedump HIVE: prints the keys and values of a hive file as .reg text, in the form and order of
// `hivexregedit --export HIVE '\'`: the header, then every key depth first ("[\path]"), its values
// sorted by name ("@=" for the default value, "dword:%08x" for 4-byte REG_DWORD data, "hex(T):"
// and comma-separated bytes for everything else), a blank line after each key, subkeys sorted by
// name. Names are written in UTF-8. The hive is opened read-only through the library, over a
// posix_dir of its folder, and walked with the hive walker.
//
// Exit status: 0 when the whole tree was printed; 1 when a part of the hive could not be read (the
// rest is printed and each fault is reported on standard error); 2 when the hive does not open
// (the message says why) or the command line is wrong; 3 when the listing could not be written.
// Every message names the hive file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "framework/endian.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/hive_walker.h"

namespace {

using registry::HiveWalker;

constexpr const char kUsage[] =
    "usage: hivedump HIVE\n"
    "Prints every key and value of the hive file HIVE as .reg text, in the form and order of\n"
    "hivexregedit --export HIVE '\\'.\n"
    "Exit status: 0 all printed, 1 a part of the hive could not be read, 2 the hive does not open,\n"
    "3 the listing could not be written.\n";

constexpr uint32_t kRegDword = 4;

// UTF-8 of a UTF-16 name, appended; an unpaired surrogate becomes U+FFFD.
void AppendUtf8(const WString& text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::string Utf8(const WString& text) {
  std::string out;
  AppendUtf8(text, out);
  return out;
}

constexpr char kDigits[] = "0123456789abcdef";

// "xx," for every byte value, padded to four bytes, so that hex is stored rather than formatted:
// each byte's text is one four-byte copy, the next one overwriting the padding.
struct HexTable {
  char text[256][4];
  HexTable() {
    for (int b = 0; b < 256; ++b) {
      text[b][0] = kDigits[b >> 4];
      text[b][1] = kDigits[b & 15];
      text[b][2] = ',';
      text[b][3] = 0;
    }
  }
};

// Lower-case hex of a number, without leading zeros unless `width` asks for them.
void AppendHexNumber(uint32_t number, int width, std::string& out) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kDigits[number & 15];
    number >>= 4;
  } while (number != 0 && count < 8);
  while (count < width) digits[count++] = '0';
  while (count > 0) out += digits[--count];
}

// The listing's own output buffer: text is formatted straight into it and goes out in large
// writes, with nothing copied through a string or a second buffer on the way.
class Output {
 public:
  explicit Output(FILE* out) : out_(out), buffer_(kSize) {}

  void Append(const char* text, size_t length) {
    while (length != 0) {
      const size_t part = std::min(length, Room(1));
      std::memcpy(buffer_.data() + used_, text, part);
      used_ += part;
      text += part;
      length -= part;
    }
  }
  void Append(const std::string& text) { Append(text.data(), text.size()); }
  void Append(char c) {
    Room(1);
    buffer_[used_++] = c;
  }
  // Comma-separated two-digit hex of the bytes, from a table.
  void AppendHex(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length;) {
      const size_t count = std::min<size_t>(length - i, (Room(4) - 1) / 3);
      char* p = buffer_.data() + used_;
      for (size_t k = 0; k < count; ++k, p += 3) std::memcpy(p, hex_.text[data[i + k]], 4);
      used_ += count * 3;
      i += static_cast<uint32_t>(count);
    }
    if (length != 0) --used_;  // no comma after the last byte
  }
  // Writes what is buffered; false once any write has failed.
  bool Flush() {
    if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, out_) != used_) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  static constexpr size_t kSize = size_t{1} << 20;
  // Flushes when fewer than `at_least` bytes are free; the free bytes then.
  size_t Room(size_t at_least) {
    if (kSize - used_ < at_least) Flush();
    return kSize - used_;
  }

  FILE* out_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
  const HexTable hex_;
};

class Dumper : public HiveWalker::Visitor {
 public:
  Dumper(const std::string& hive_name, Output& out) : hive_name_(hive_name), out_(out) {}

  void Start() { out_.Append(std::string("Windows Registry Editor Version 5.00\n\n")); }

  void OnKey(const std::vector<WString>& path, HiveWalker::Key& key) override {
    text_.clear();
    text_ += '[';
    AppendPath(path, text_);
    text_ += "]\n";
    out_.Append(text_);
    sorted_.clear();
    for (const HiveWalker::Value& value : key.values) sorted_.push_back({Utf8(value.name), &value});
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const Named& a, const Named& b) { return a.name < b.name; });
    for (const Named& named : sorted_) AppendValue(named.name, *named.value);
    out_.Append('\n');
    // Subkeys in the byte order of their UTF-8 names, as hivexregedit sorts them.
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(key.subkeys.size());
    for (size_t i = 0; i < key.subkeys.size(); ++i) order.push_back({Utf8(key.subkeys[i].name), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HiveWalker::Subkey> subkeys;
    subkeys.reserve(order.size());
    for (const auto& entry : order) subkeys.push_back(std::move(key.subkeys[entry.second]));
    key.subkeys = std::move(subkeys);
  }

  void OnFault(const std::vector<WString>& path, const char* what) override {
    std::string line = "hivedump: " + hive_name_ + ": ";
    AppendPath(path, line);
    line += ": ";
    line += what;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  struct Named {
    std::string name;
    const HiveWalker::Value* value;
  };

  static void AppendPath(const std::vector<WString>& path, std::string& out) {
    if (path.empty()) out += '\\';
    for (const WString& name : path) {
      out += '\\';
      AppendUtf8(name, out);
    }
  }

  void AppendValue(const std::string& name, const HiveWalker::Value& value) {
    text_.clear();
    if (name.empty()) {
      text_ += "@=";
    } else {
      text_ += '"';
      for (char c : name) {
        if (c == '\\' || c == '"') text_ += '\\';
        text_ += c;
      }
      text_ += "\"=";
    }
    if (value.type == kRegDword && value.length == 4) {
      text_ += "dword:";
      AppendHexNumber(endian::Read32le(value.data), 8, text_);
      text_ += '\n';
      out_.Append(text_);
      return;
    }
    text_ += "hex(";
    AppendHexNumber(value.type, 1, text_);
    text_ += "):";
    out_.Append(text_);
    out_.AppendHex(value.data, value.length);
    out_.Append('\n');
  }

  const std::string hive_name_;
  Output& out_;
  std::string text_;
  std::vector<Named> sorted_;
};

// Why the file cannot be read as a file at all, or an empty text when it can.
std::string FileProblem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat info;
  const bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  close(fd);
  return directory ? "is a directory" : "";
}

// The hive file through a posix_dir over its folder, the way the library reaches every file.
std::unique_ptr<registry::HiveFile> OpenFile(const std::string& path, posix_dir*& folder) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::unique_ptr<char16_t[]> name(NarrowToWide(base.c_str()));
  if (name == nullptr) return nullptr;
  char cwd[4096];
  const std::string absolute =
      dir[0] == '/' ? dir : std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + dir;
  folder = new posix_dir(absolute);
  return registry::OpenHiveFile(static_cast<ri_dir*>(folder), name.get());
}

int Fail(const std::string& hive, const std::string& why, int status) {
  std::fprintf(stderr, "hivedump: %s: %s\n", hive.c_str(), why.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 3;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string hive = argv[1];
  const std::string problem = FileProblem(hive);
  if (!problem.empty()) return Fail(hive, problem, 2);
  posix_dir* folder = nullptr;
  std::unique_ptr<registry::HiveFile> file = OpenFile(hive, folder);
  std::unique_ptr<posix_dir> folder_owner(folder);
  registry::HiveOpenError error = registry::HiveOpenError::kCannotOpen;
  std::unique_ptr<HiveWalker> walker =
      file == nullptr ? nullptr : HiveWalker::Open(std::move(file), error);
  if (walker == nullptr) return Fail(hive, registry::DescribeHiveOpenError(error), 2);

  // The listing has a buffer of its own; stdout passes its writes straight on.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Output output(stdout);
  Dumper dumper(hive, output);
  dumper.Start();
  const bool complete = walker->Walk(dumper);
  if (!output.Flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Fail(hive, std::string("cannot write the listing: ") + std::strerror(errno), 3);
  }
  return complete ? 0 : 1;
}
