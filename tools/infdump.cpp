// infdump FILE [--hash-comments]: prints how the library reads an INF-syntax file (INF,
// txtsetup.oem, hwdb.txt). One line "[NAME]" per section in the parser's order (the upper-cased
// names in code unit order), then one line per entry: its key, then each field, separated by tab
// characters. Text is written as UTF-8. --hash-comments reads '#' comment lines without '\'
// continuation, as the txtsetup.oem reader does.
//
// Exit status: 0 when the file was parsed and printed, 1 when it does not parse (the reason is
// written on standard error), 2 when it cannot be opened, on a usage error or when the output
// fails.
#include <unicode/unistr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileobj/file.h"
#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "inf/syntax/inf.h"

namespace {

void PutText(const char16_t* text, FILE* out) {
  std::string utf8;
  // Unpaired surrogates become U+FFFD.
  icu::UnicodeString(text).toUTF8String(utf8);
  std::fwrite(utf8.data(), 1, utf8.size(), out);
}

void Dump(const Inf& inf, FILE* out) {
  for (int32_t s = 0; s < inf.GetSectionCount(); ++s) {
    const Section* section = inf.GetSection(s);
    std::fputc('[', out);
    PutText(section->GetName(), out);
    std::fputs("]\n", out);
    for (int32_t e = 0; e < section->GetEntryCount(); ++e) {
      const SectionEntry* entry = section->GetEntry(e);
      PutText(entry->GetKey(), out);
      for (int32_t f = 0; f < entry->GetFieldCount(); ++f) {
        std::fputc('\t', out);
        PutText(entry->GetField(f), out);
      }
      std::fputc('\n', out);
    }
  }
}

// Why a parse stopped, in words, from the result record.
std::string Explain(const InfParseResult& result) {
  const std::string line = std::to_string(result.line);
  switch (result.status) {
    case InfStatusReadFailure:
      if (result.line == 0)
        return "the file could not be read from its start (or is shorter than 2 bytes)";
      return "reading the file failed after line " + line;
    case InfStatusSyntax:
      if (result.column > 0) {
        return "line " + line +
               ": a section header is not closed by ']', or comes while a line is "
               "continued with '\\' (" +
               std::to_string(result.column) + " blank characters before '[')";
      }
      return "line " + line +
             ": a section header is not closed by ']', comes while a line is "
             "continued with '\\', has an empty name or a name longer than 255 characters";
    case InfStatusOk:
      return "an entry of the section that ends at line " + line + " has an empty key before '='";
    default:
      return "line " + line + ": parse status " + std::to_string(result.status);
  }
}

// Opens the file through a posix_dir of its folder, as the library reaches every file.
ri_file* OpenFile(const std::string& path, posix_dir*& folder_out) {
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (folder[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    folder = std::string(cwd) + "/" + folder;
  }
  std::unique_ptr<char16_t[]> name(NarrowToWide(base.c_str()));
  if (name == nullptr || base.empty()) return nullptr;
  folder_out = new posix_dir(folder);
  return folder_out->OpenFile(name.get(), true);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  uint8_t flags = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hash-comments") == 0) {
      flags |= InfParseHashComments;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::fputs("usage: infdump FILE [--hash-comments]\n", stderr);
    return 2;
  }
  posix_dir* folder = nullptr;
  std::unique_ptr<ri_file> file(OpenFile(path, folder));
  std::unique_ptr<posix_dir> folder_holder(folder);
  if (file == nullptr) {
    std::fprintf(stderr, "infdump: %s: the file cannot be opened\n", path);
    return 2;
  }
  InfParseResult result;
  std::unique_ptr<Inf> inf(ParseInf(file.get(), nullptr, &result, flags));
  if (inf == nullptr) {
    std::fprintf(stderr, "infdump: %s: not read as INF text: %s (line %d, column %d, status %d)\n",
                 path, Explain(result).c_str(), result.line, result.column, result.status);
    return 1;
  }
  Dump(*inf, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "infdump: writing the listing failed\n");
    return 2;
  }
  return 0;
}
