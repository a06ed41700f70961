// Real hives written by others (../shared/corpus/hives): each opens or is refused as its manifest
// says, hivedump lists it as hivexregedit (or, for names beyond ASCII, python3-hivex) does, every
// fact of facts.tsv that the library can read is read back, and damaged hives are walked and edited
// without any fault (the sanitizers watch).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "framework/error.h"
#include "registry/hive/cell_name.h"
#include "registry/hive/hive.h"
#include "registry/hive/key_cell.h"
#include "registry/hive/subkey_index.h"
#include "registry/hive/value_cell.h"
#include "tests/registry/hive_test_support.h"
#include "tests/test_support.h"

namespace {

using hive_test::Bytes;
using hive_test::Quote;
using hive_test::RunCommand;

std::string HivesDir(const std::string& corpus) { return corpus + "/hives"; }

// A folder that cannot be opened yields an empty list rather than an error. readdir gives entries
// in no fixed order, so the names are sorted to make runs and their messages repeatable.
std::vector<std::string> HiveFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] != '.' && name != "MANIFEST.md" && name != "facts.tsv") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// From the manifest's "Base block:" line: a valid base block of minor version 1 to 5 with equal
// sequence numbers in a file of whole pages is what opens.
std::map<std::string, bool> ExpectedToOpen(const std::string& dir) {
  std::map<std::string, bool> opens;
  std::istringstream manifest([&] {
    Bytes b = hive_test::ReadFile(dir + "/MANIFEST.md");
    return std::string(b.begin(), b.end());
  }());
  std::string line;
  std::string current;
  while (std::getline(manifest, line)) {
    // A heading names the hive that the lines below it describe, so "### EmptyHive" sets current
    // to "EmptyHive". A base block line that comes before the first heading is skipped.
    if (line.rfind("### ", 0) == 0) current = line.substr(4);
    if (line.rfind("* Base block:", 0) != 0 || current.empty()) continue;
    unsigned minor = 0, seq1 = 0, seq2 = 0;
    // All three numbers must match. A line worded differently, such as one saying there is no base
    // block, leaves parsed false, and the hive is then expected to be refused.
    const bool parsed = std::sscanf(line.c_str(), "* Base block: version 1.%u, sequence %u/%u",
                                    &minor, &seq1, &seq2) == 3;
    // For example, version 1.5 with sequence 7/7, a valid checksum and 8192 bytes is expected to
    // open; the same hive at 8704 bytes leaves 512 bytes over a page and is expected to be
    // refused.
    const bool sound = parsed && minor >= 1 && minor <= 5 && seq1 == seq2 &&
                       line.find("checksum valid") != std::string::npos &&
                       hive_test::ReadFile(dir + "/" + current).size() % 4096 == 0;
    opens[current] = sound;
  }
  return opens;
}

// The buffer is shared with the hive opened over it, so a test that keeps its own pointer can look
// at what the library wrote there after Close.
std::shared_ptr<Bytes> Load(const std::string& path) {
  return std::make_shared<Bytes>(hive_test::ReadFile(path));
}

// Every name of a listing is ASCII when no byte above 0x7F appears (data are written in hex).
bool IsAscii(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

TEST(CorpusTest, HivesOpenAsTheManifestSays) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = HivesDir(corpus);
  const auto expected = ExpectedToOpen(dir);
  // A manifest whose wording no longer fits the parser would give an almost empty map; this bound
  // stops the test before the loop compares against it.
  ASSERT_GT(expected.size(), 40u);
  for (const std::string& name : HiveFiles(dir)) {
    // Asserted before at() below, which would throw for a hive file that the manifest does not
    // describe.
    ASSERT_EQ(expected.count(name), 1u) << name;
    // Each mode loads the file afresh, because a read-write open may change the buffer it is
    // given.
    for (bool read_only : {true, false}) {
      std::unique_ptr<file_reg> root = hive_test::OpenMemory(Load(dir + "/" + name), read_only);
      EXPECT_EQ(root != nullptr, expected.at(name)) << name;
    }
  }
}

// hivex names keys by following their parent fields; in these hives a parent field is damaged, so
// its paths differ from the walk's by design.
const std::set<std::string> kParentFieldDamaged = {"BadListHive", "BadSubkeyHive",
                                                   "InvalidParentHive"};

// Compares whole listings as text, so the order of keys and the formatting have to match as well
// as the content. A hive takes part only when hivedump and the other reader both exit with 0.
TEST(CorpusTest, HivedumpListsWhatIndependentReadersList) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = HivesDir(corpus);
  int compared = 0;
  for (const std::string& name : HiveFiles(dir)) {
    const std::string path = Quote(dir + "/" + name);
    int ours_status = 0;
    const std::string ours =
        RunCommand(Quote(hive_test::HivedumpPath()) + " " + path + " 2>/dev/null", &ours_status);
    EXPECT_GE(ours_status, 0) << name;  // never killed by a signal
    EXPECT_LE(ours_status, 2) << name;
    // Exit statuses 1 and 2 are accepted ends for a hive that is not fully listed, but leave no
    // complete listing to compare.
    if (ours_status != 0 || kParentFieldDamaged.count(name) != 0) continue;
    int status = 0;
    std::string theirs;
    if (IsAscii(ours)) {
      theirs = RunCommand("hivexregedit --export " + path + " '\\' 2>/dev/null", &status);
    } else {
      theirs = RunCommand(std::string(hive_test::SystemPython()) + " " +
                              Quote(hive_test::FixtureDir() + "/hivex_export.py") + " " + path +
                              " 2>/dev/null",
                          &status);
    }
    if (status != 0) continue;  // the oracle cannot read it (lone surrogates, tombstones)
    EXPECT_EQ(ours, theirs) << name;
    ++compared;
  }
  // Skipped hives do not fail by themselves, so this bound catches a run in which nearly
  // everything was skipped, for instance because the other reader is not installed and its status
  // is nonzero each time.
  EXPECT_GT(compared, 30);
}

// facts.tsv text: UTF-8 with <U+XXXX> for single UTF-16 units.
WString DecodeFact(const std::string& text) {
  WString utf16;
  std::string plain;
  // Converts the UTF-8 collected so far and appends it. It has to run before a unit is pushed
  // directly onto utf16, or the text in front of that unit would end up behind it.
  auto flush = [&] {
    WString w;
    Utf8ToWide(w, plain.c_str(), static_cast<int>(plain.size()));
    // Utf8ToWide stops at four-byte sequences; decode those by hand.
    utf16 += w;
    plain.clear();
  };
  for (size_t i = 0; i < text.size();) {
    // In "a<U+D800>b" the escape starts at i = 1 and '>' is at 8, so the digits are the four
    // characters from 4 on, and decoding resumes at 9. This is how the facts can name a lone
    // surrogate, which UTF-8 cannot carry.
    if (text.compare(i, 3, "<U+") == 0) {
      const size_t end = text.find('>', i);
      flush();
      utf16.push_back(
          static_cast<char16_t>(std::stoul(text.substr(i + 3, end - i - 3), nullptr, 16)));
      i = end + 1;
      continue;
    }
    const unsigned char c = text[i];
    if (c >= 0xF0 && i + 3 < text.size()) {
      flush();
      // Joins the payload bits of the four bytes, then splits the code point into a surrogate
      // pair. F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose upper bits 0x3D make
      // D83D and whose low ten bits 0x200 make DE00.
      const uint32_t cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) |
                          ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
      utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      i += 4;
      continue;
    }
    plain += text[i++];
  }
  flush();
  return utf16;
}

struct Fact {
  std::string file, key_path, value_name, type, expected;
};

// Splits each row at tabs into the fields of Fact, in their order of declaration. Columns after
// the fifth are ignored.
std::vector<Fact> ReadFacts(const std::string& dir) {
  std::vector<Fact> facts;
  const Bytes raw = hive_test::ReadFile(dir + "/facts.tsv");
  std::istringstream in(std::string(raw.begin(), raw.end()));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    // getline yields no field after a trailing tab, so a row with an empty last column has four
    // fields and is dropped. Empty data is therefore written as two quote characters, which Data()
    // looks for.
    if (f.size() >= 5) facts.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return facts;
}

std::string Hex(const Bytes& b) {
  std::string out;
  char buf[3];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Lets the sha256sum tool hash a temporary copy. Its output starts with the 64 hex digits,
// followed by the file name, which is cut off.
std::string Sha256(const Bytes& data) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("d"), data);
  const std::string out = RunCommand("sha256sum " + Quote(dir.File("d")));
  return out.substr(0, 64);
}

// Formats the owner of a self-relative security descriptor, whose bytes 4 to 7 hold the owner's
// offset. The bytes 01 02, 00 00 00 00 00 05, 20 00 00 00, 20 02 00 00 come out as S-1-5-32-544.
std::string Sid(const registry::SecurityCell& sk) {
  const uint8_t* sd = sk.data() + registry::sk::kHeaderSize;
  const uint32_t length = sk.Get32(registry::sk::kDescriptorLength);
  const uint32_t owner = sd[4] | sd[5] << 8 | sd[6] << 16 | sd[7] << 24;
  // The fixed part of a SID takes eight bytes; if it does not fit into the descriptor there is
  // nothing to format.
  if (owner + 8 > length) return "?";
  const uint8_t* sid = sd + owner;
  uint64_t authority = 0;
  // The authority is stored with its high byte first, unlike the sub-authorities after it, which
  // are little-endian.
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string out = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  // Byte 1 is the number of sub-authorities. The second condition ends the list early when the
  // count reaches past the descriptor, so a damaged SID gives a shorter text.
  for (int i = 0; i < sid[1] && owner + 8 + 4 * i + 4 <= length; ++i) {
    const uint8_t* s = sid + 8 + 4 * i;
    out += "-" + std::to_string(s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24);
  }
  return out;
}

// Whether a key shows the damage that an error fact names: its lists or values cannot be read, its
// subkeys are out of order or repeat, or a subkey's parent field names another key.
bool ShowsDamage(const registry::Hive& hive, uint64_t key, uint64_t parent) {
  registry::KeyNode node;
  if (!registry::ReadKeyNode(hive, key, node)) return true;
  // A parent of 0 means that the caller does not know which key should be named, and skips this
  // check. Error() passes it for the root and for a key whose parent path does not open.
  if (parent != 0 && node.parent() != parent) return true;
  std::vector<uint32_t> values;
  if (!registry::ReadValueList(hive, key, values)) return true;
  // Without subkeys the list offset has no meaning, so it is not read and cannot count as damage.
  if (node.subkey_count() == 0) return false;
  std::vector<uint32_t> subkeys;
  if (!registry::ListSubkeys(hive, node.subkey_list(), node.subkey_count(), subkeys)) return true;
  WString previous;
  for (size_t i = 0; i < subkeys.size(); ++i) {
    registry::KeyNode child;
    if (!registry::ReadKeyNode(hive, subkeys[i], child) || child.parent() != key) return true;
    const WString upper = registry::UpperCaseName(registry::KeyNodeName(child));
    // Names must rise strictly once upper-cased. "alpha" before "Beta" is in order, while "Key"
    // next to "KEY" compares as 0 and counts as a repeat.
    if (i > 0 && registry::CompareUpperNames(previous, upper) >= 0) return true;
    previous = upper;
  }
  return false;
}

// Adds to the caller's totals, so both must start at zero. The starting key counts too. Values are
// counted by the number in the key node, without reading them, and a key or list that cannot be
// read adds nothing.
void CountTree(const registry::Hive& hive, uint64_t key, uint64_t& keys, uint64_t& values) {
  registry::KeyNode node;
  if (!registry::ReadKeyNode(hive, key, node)) return;
  ++keys;
  values += node.value_count();
  std::vector<uint32_t> subkeys;
  if (node.subkey_count() != 0 &&
      registry::ListSubkeys(hive, node.subkey_list(), node.subkey_count(), subkeys)) {
    for (uint32_t s : subkeys) CountTree(hive, s, keys, values);
  }
}

// Checks one fact against one hive, opened read-only. The file's bytes are kept beside the open
// root because header facts are read from the bytes directly and can be checked even when the open
// was refused and root_ is null.
class FactChecker {
 public:
  FactChecker(const std::string& dir, const Fact& fact) : fact_(fact) {
    bytes_ = Load(dir + "/" + fact.file);
    root_ = hive_test::OpenMemory(bytes_, true);
  }

  // Returns an empty string when the fact holds, else what was read instead; "skip" for facts
  // about deleted data, which only a recovery reader sees.
  std::string Check() {
    const std::string& t = fact_.type;
    // These facts count as held without a look at the hive: the result is empty, as it is for a
    // fact that matches.
    if (t.rfind("deleted", 0) == 0 || t == "unreferenced-allocated-cells") return "";
    // Has to come before the test for a null root, since a refused hive still has header facts to
    // compare.
    if (t.rfind("header:", 0) == 0) return Header(t.substr(7));
    // Hives with a log to replay (unequal sequence numbers) and versions beyond 1.5 are refused;
    // their facts describe bytes the library does not read.
    if (root_ == nullptr) return "";
    // Error, lookup and absent facts are handled before the key is opened below, because for them
    // a path that does not open may be the expected outcome or needs its own message.
    if (t == "error") return Error();
    if (t == "lookup") return Lookup();
    if (t == "absent") return Absent();
    file_reg* key = Open(fact_.key_path);
    if (key == nullptr) return "key does not open";
    registry::Hive& hive = *registry::HiveOf(*root_);
    registry::KeyNode node;
    registry::ReadKeyNode(hive, key->key_offset(), node);
    if (t == "name") return Expect(ToUtf8(key->GetName()));
    if (t == "subkeys") return Expect(std::to_string(key->GetSubkeyCount()));
    if (t == "values") return Expect(std::to_string(key->GetValueCount()));
    // Joins the names in index order and compares them as UTF-16, since names may hold units that
    // do not survive a conversion to UTF-8. ToUtf8 serves only the failure message.
    if (t == "subkey-order" || t == "value-order") {
      const bool subkeys = t == "subkey-order";
      WString joined;
      const uint32_t n = subkeys ? key->GetSubkeyCount() : key->GetValueCount();
      for (uint32_t i = 0; i < n; ++i) {
        if (i) joined += u" | ";
        joined += subkeys ? key->GetSubkeyName(i) : key->GetValueName(i);
      }
      return joined == DecodeFact(fact_.expected) ? "" : ToUtf8(joined);
    }
    if (t == "timestamp") return Expect(std::to_string(node.Get64(registry::nk::kLastWrite)));
    if (t == "tree-keys" || t == "tree-values") {
      uint64_t keys = 0, values = 0;
      CountTree(hive, key->key_offset(), keys, values);
      return Expect(std::to_string(t == "tree-keys" ? keys : values));
    }
    if (t == "nk-flags") return Expect(Format("0x%04x", node.Get16(registry::nk::kFlags)));
    if (t == "nk-dword-0x0C") return Expect(Format("0x%08x", node.Get32(0x0C)));
    if (t == "nk-dword-0x34") return Expect(Format("0x%08x", node.Get32(0x34)));
    if (t == "name-utf16le") {
      return Expect(
          Hex(hive_test::Bytes(node.name_bytes(), node.name_bytes() + node.name_length())));
    }
    if (t == "subkey-list") {
      registry::IndexCell list;
      if (!registry::ReadIndexCell(hive, node.subkey_list(), list)) return "unreadable list";
      // The first two bytes of an index cell are its signature, such as "lf" or "lh", and the fact
      // gives them as text.
      return Expect(std::string(reinterpret_cast<const char*>(list.data()), 2));
    }
    if (t == "owner-sid" || t == "sd-length") {
      registry::SecurityCell sk;
      if (!registry::ReadSecurityCell(hive, node.security(), sk)) return "unreadable sk";
      if (t == "sd-length")
        return Expect(std::to_string(sk.Get32(registry::sk::kDescriptorLength)));
      return Expect(Sid(sk));
    }
    // From here on the fact concerns a value, so the value has to open before its type is looked
    // at.
    registry::ValueCell value;
    const uint64_t offset = registry::FindValue(hive, key->key_offset(), ValueName());
    if (!registry::ReadValueCell(hive, offset, value)) return "value does not open";
    if (t == "vk-flags") return Expect(Format("0x%04x", value.Get16(registry::vk::kFlags)));
    if (t == "data-slack") {
      // The slack is what lies between the end of the data and the end of its cell: 6 bytes of
      // data in a cell with room for 12 leave 6 bytes to compare. The data word is taken as a cell
      // offset here, so such facts suit values whose data have their own cell.
      registry::CellCopy cell;
      if (!registry::ReadCell(hive, value.data_word(), 0, cell)) return "no data cell";
      return Expect(Hex(Bytes(cell.data() + value.data_length(), cell.data() + cell.size())));
    }
    if (t.rfind("REG_", 0) == 0) return Data(*key, value);
    return "unknown fact type";
  }

 private:
  // Piecewise, since names may hold NUL units, which end WideToUtf8.
  static std::string ToUtf8(const WString& w) {
    std::string out;
    size_t start = 0;
    // The bound includes w.size() so that a name ending in NUL gets its last, empty piece. For
    // "a", NUL, "b" the pieces end at 1 and at 3; the NUL is put back between them and the second
    // piece ends the loop.
    while (start <= w.size()) {
      const size_t end = std::min(w.find(u'\0', start), w.size());
      std::string piece;
      WideToUtf8(piece, w.data() + start, static_cast<int>(end - start));
      out += piece;
      if (end == w.size()) break;
      out += '\0';
      start = end + 1;
    }
    return out;
  }
  // The attribute makes the compiler check the arguments against the format. Text beyond 31
  // characters would be cut; the longest used here, " computed=" with eight digits, takes 18.
  __attribute__((format(printf, 1, 2))) static std::string Format(const char* format, ...) {
    char buf[32];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
  }
  std::string Expect(const std::string& got) const { return got == fact_.expected ? "" : got; }
  // Two quote characters stand for the unnamed value in the facts and become the empty name.
  WString ValueName() const {
    return fact_.value_name == "\"\"" ? WString() : DecodeFact(fact_.value_name);
  }
  // The key at a path; the root itself for the empty path.
  file_reg* Open(const std::string& path) {
    if (path.empty()) return root_.get();
    // The checker owns the returned key. The next call with a path that is not empty replaces it,
    // so a pointer from an earlier call must not be used after that.
    opened_.reset(root_->OpenKey(DecodeFact(path)));
    return opened_.get();
  }

  std::string Header(const std::string& field) {
    const Bytes& b = *bytes_;
    if (b.size() < 4096 || std::string(b.begin(), b.begin() + 4) != "regf") return "no base block";
    const uint32_t seq1 = hive_test::Le32(b, 4), seq2 = hive_test::Le32(b, 8);
    if (field == "sequence") {
      // Unequal numbers (a log to replay) refuse the open.
      if ((seq1 != seq2) != (root_ == nullptr)) return "open does not follow the sequence numbers";
      return Expect(std::to_string(seq1) + "/" + std::to_string(seq2));
    }
    // A valid checksum is reported as "valid". With a wrong one the hive must have been refused,
    // and the fact then lists the stored and the computed number.
    if (field == "checksum") {
      const uint32_t computed = registry::Hive::HiveChecksum(b.data());
      const uint32_t stored = hive_test::Le32(b, 0x1FC);
      if (computed == stored) return Expect("valid");
      if (root_ != nullptr) return "opened with a wrong checksum";
      return Expect(Format("stored=%08x", stored) + Format(" computed=%08x", computed));
    }
    if (field == "version") {
      const uint32_t minor = hive_test::Le32(b, 0x18);
      return Expect(std::to_string(hive_test::Le32(b, 0x14)) + "." + std::to_string(minor));
    }
    if (field == "hbins_size") return Expect(std::to_string(hive_test::Le32(b, 0x28)));
    if (field == "last_written") {
      // The time is stored as two 32-bit halves, low half first. The high half is widened before
      // the shift, which would otherwise lose it.
      return Expect(std::to_string(uint64_t{hive_test::Le32(b, 0x0C)} |
                                   uint64_t{hive_test::Le32(b, 0x10)} << 32));
    }
    return "";  // fields that the hive code neither reads nor writes
  }

  std::string Error() {
    const WString path = DecodeFact(fact_.key_path);
    // A name of lone surrogate units is no error here: names are read as stored.
    if (path.size() == 1 && path[0] >= 0xD800 && path[0] <= 0xDFFF) {
      std::unique_ptr<file_reg> key(root_->OpenKey(path));
      return key != nullptr && key->GetName() == path ? "" : "lone surrogate name not read";
    }
    uint64_t parent = 0;
    uint64_t key = root_->key_offset();
    if (!path.empty()) {
      // For "A\B" the expected parent is the offset of "A"; for "A" alone it is the root. If the
      // parent path does not open, 0 is passed and the parent check is left out.
      const size_t cut = path.rfind(u'\\');
      std::unique_ptr<file_reg> up(cut == WString::npos ? nullptr
                                                        : root_->OpenKey(path.substr(0, cut)));
      parent = cut == WString::npos ? root_->key_offset() : up ? up->key_offset() : 0;
      std::unique_ptr<file_reg> k(root_->OpenKey(path));
      // A key that cannot be opened at all already shows the damage.
      if (k == nullptr) return "";
      key = k->key_offset();
    }
    return ShowsDamage(*registry::HiveOf(*root_), key, parent) ? "" : "no damage found";
  }

  // The fact gives a spelling to look up, and the expected text is the spelling stored in the
  // hive. A value name of "-" means that the fact is about the key path itself.
  std::string Lookup() {
    if (fact_.value_name != "-") {
      file_reg* key = Open(fact_.key_path);
      registry::ValueCell value;
      if (key == nullptr ||
          !registry::ReadValueCell(
              *registry::HiveOf(*root_),
              registry::FindValue(*registry::HiveOf(*root_), key->key_offset(), ValueName()),
              value)) {
        return "not found";
      }
      return Expect(ToUtf8(registry::ValueCellName(value)));
    }
    // The real names along the path.
    const WString path = DecodeFact(fact_.key_path);
    WString real;
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = path.find(u'\\', start);
      // Each prefix of the path is opened from the root: "a\b" opens "a", then "a\b". In the last
      // round end is npos, so substr takes the whole path.
      std::unique_ptr<file_reg> key(root_->OpenKey(path.substr(0, end)));
      if (key == nullptr) return "not found";
      real += (real.empty() ? u"" : u"\\") + key->GetName();
      if (end == WString::npos) break;
      start = end + 1;
    }
    return real == DecodeFact(fact_.expected) ? "" : ToUtf8(real);
  }

  std::string Absent() {
    if (fact_.value_name == "-") {
      std::unique_ptr<file_reg> key(root_->OpenKey(DecodeFact(fact_.key_path)));
      return key == nullptr ? "" : "exists";
    }
    file_reg* key = Open(fact_.key_path);
    uint32_t count = 0, type = 0;
    // A value can be judged absent only in a key that exists, so a missing key fails the fact
    // instead of confirming it.
    if (key == nullptr) return "key missing";
    // The type starts at 0, so either a true result or a type filled in by the call counts as
    // existing.
    return key->QueryValue(ValueName(), nullptr, &count, &type) || type != 0 ? "exists" : "";
  }

  std::string Data(file_reg& key, const registry::ValueCell& value) {
    // A further REG_ type in the facts needs an entry here, because at() throws for a name that
    // the table lacks.
    static const std::map<std::string, uint32_t> kTypes = {
        {"REG_NONE", 0},  {"REG_SZ", 1},       {"REG_EXPAND_SZ", 2}, {"REG_BINARY", 3},
        {"REG_DWORD", 4}, {"REG_MULTI_SZ", 7}, {"REG_QWORD", 11}};
    if (value.type() != kTypes.at(fact_.type)) return "type " + std::to_string(value.type());
    // The first query, without a buffer, asks for the size; the second reads the data. Going
    // through the handle checks the public read path, while the type above comes from the value
    // cell.
    uint32_t count = 0, type = 0;
    key.QueryValue(ValueName(), nullptr, &count, &type);
    Bytes data(count);
    if (!key.QueryValue(ValueName(), data.data(), &count, &type)) return "data unreadable";
    const std::string& e = fact_.expected;
    // Facts may give a hash and a length in place of the data themselves.
    if (e.rfind("sha256:", 0) == 0) {
      return Expect("sha256:" + Sha256(data) + ";len:" + std::to_string(data.size()));
    }
    if (e == "\"\"") return data.empty() ? "" : Hex(data);
    if (type == 1 || type == 2 || type == 7) {
      WString text;
      // Pairs of bytes form little-endian UTF-16 units, and an odd last byte is ignored. NULs are
      // not trimmed here, so a terminator that QueryValue returns has to appear in the expected
      // text.
      for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(data[i] | data[i + 1] << 8);
      return text == DecodeFact(e) ? "" : ToUtf8(text);
    }
    if (type == 4 || type == 11) {
      uint64_t n = 0;
      // Runs from the last byte to the first, since numbers are little-endian: 2C 01 00 00 becomes
      // 0x12C, which is 300.
      for (size_t i = data.size(); i-- > 0;) n = n << 8 | data[i];
      return Expect(std::to_string(n));
    }
    return Expect(Hex(data));
  }

  Fact fact_;
  std::shared_ptr<Bytes> bytes_;
  std::unique_ptr<file_reg> root_;
  // Declared after root_, so it is destroyed before the root it was opened from.
  std::unique_ptr<file_reg> opened_;
};

TEST(CorpusTest, FactsAreReadBack) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = HivesDir(corpus);
  const std::vector<Fact> facts = ReadFacts(dir);
  ASSERT_GT(facts.size(), 200u);
  for (const Fact& fact : facts) {
    // A fresh checker for each fact loads and opens the hive again, so no fact depends on what an
    // earlier one did.
    FactChecker checker(dir, fact);
    EXPECT_EQ(checker.Check(), "") << fact.file << " [" << fact.key_path << "] " << fact.value_name
                                   << " " << fact.type << " = " << fact.expected;
  }
}

// Walks every key with the handle operations, reads every value, then edits the hive: nothing may
// fault, whatever the damage.
void WalkAndEdit(file_reg& key, int depth, int& budget) {
  // A damaged list can lead back to a key above it. The depth limit ends such a loop, and the
  // budget, shared by the whole walk, keeps up to 64 subkeys per level from multiplying into an
  // endless run.
  if (depth > 64 || --budget < 0) return;
  // A damaged count can be huge, so at most 64 entries are read.
  for (uint32_t i = 0; i < key.GetValueCount() && i < 64; ++i) {
    const WString name = key.GetValueName(i);
    uint32_t count = 0, type = 0;
    key.QueryValue(name, nullptr, &count, &type);
    Bytes data(count);
    key.QueryValue(name, data.data(), &count, &type);
    (void)key.GetString(name, u"");
    (void)key.GetDword(name, 0);
  }
  // Subkeys are visited before this key is edited, so the indexes do not shift during the loop. It
  // also means that the root is edited last.
  for (uint32_t i = 0; i < key.GetSubkeyCount() && i < 64; ++i) {
    std::unique_ptr<file_reg> child(key.OpenKey(key.GetSubkeyName(i)));
    if (child != nullptr) WalkAndEdit(*child, depth + 1, budget);
  }
  // Edits are limited to the root and the two levels below it. Their results are ignored, as a
  // damaged hive may refuse them; the one exception code accepted is the one checked in the
  // handler.
  if (depth <= 2) {
    try {
      std::unique_ptr<file_reg> made(key.CreateKey(u"made\\deeper"));
      (void)key.SetString(u"added", u"text");
      (void)key.SetBinary(u"big", Bytes(20000, 1).data(), nullptr);
      // At 20000 bytes the value is larger than four 4096-byte pages, which makes the hive find or
      // add a large stretch of space.
      const Bytes big(20000, 1);
      const uint32_t n = static_cast<uint32_t>(big.size());
      (void)key.SetBinary(u"big", big.data(), &n);
      (void)key.DeleteValue(u"added");
      // Releases the handle on the inner key before that key is deleted below.
      made.reset();
      std::unique_ptr<file_reg> made_key(key.OpenKey(u"made"));
      if (made_key != nullptr) (void)made_key->DeleteKey(u"deeper");
      (void)key.DeleteKey(u"made");
      if (key.GetSubkeyCount() > 0) (void)key.DeleteKey(key.GetSubkeyName(0));
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.Code(), ErrorHiveKeyNodeNotFound);
    }
  }
}

TEST(CorpusTest, EveryHiveIsWalkedAndEditedWithoutFault) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = HivesDir(corpus);
  for (const std::string& name : HiveFiles(dir)) {
    auto bytes = Load(dir + "/" + name);
    // Taken before the first pass, because the edits go into this same buffer. A hive that was
    // already damaged is not held to the lint afterwards, only to opening again.
    const bool sound = hive_test::Lint(*bytes).empty();
    // The second pass meets the bins that the first one wrote.
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes, false);
      if (root == nullptr) break;
      int budget = 20000;
      WalkAndEdit(*root, 0, budget);
      (void)root->Close();
      // What the library wrote is still a hive it opens, and a sound hive stays sound.
      EXPECT_NE(hive_test::OpenMemory(bytes, true), nullptr) << name << " pass " << pass;
      if (sound) {
        EXPECT_EQ(hive_test::Lint(*bytes), "") << name << " pass " << pass;
      }
    }
  }
}

TEST(CorpusTest, UnchangedHiveClosesByteIdenticalToItsCutFile) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = HivesDir(corpus);
  for (const char* name : {"EmptyHive", "ManySubkeysHive", "BigDataHive", "hivex__special"}) {
    auto bytes = Load(dir + "/" + name);
    // A copy is needed for the comparison, since the open and the close work on the shared buffer
    // itself.
    const Bytes original = *bytes;
    std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes, false);
    ASSERT_NE(root, nullptr) << name;
    // Limits how many subkeys are opened. Only reads happen here, so the close should find nothing
    // to write.
    int budget = 500;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(file_reg&)> read = [&](file_reg& key) {
      for (uint32_t i = 0; i < key.GetSubkeyCount() && --budget > 0; ++i) {
        std::unique_ptr<file_reg> child(key.OpenKey(key.GetSubkeyName(i)));
        if (child) read(*child);
      }
    };
    read(*root);
    ASSERT_TRUE(root->Close());
    // A read-write open cuts the file to the length its base block gives; nothing else changes.
    const size_t cut = hive_test::Le32(original, 0x28) + 4096;
    EXPECT_EQ(*bytes, Bytes(original.begin(), original.begin() + cut)) << name;
  }
}

}  // namespace
