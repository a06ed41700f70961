// The offline registry view over a volume directory of the host's kind: hives, the current control
// set and its keys, the system root, and the temporary SYSTEM copy with its commit.
#include "registry/windows_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "fileobj/posix_file.h"
#include "framework/message_catalog.h"
#include "framework/system_locations.h"
#include "framework/trace.h"
#include "message_ids.h"
#include "tests/registry/reg_test_support.h"
#include "tests/test_support.h"

namespace {

using hive_test::Bytes;
namespace fs = std::filesystem;

// A null text gives an empty string, so RecordLine can hand over its argument unchecked. The
// result is UTF-8, which lets tests compare messages with plain literals.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text != nullptr) Processor::String(text).toUTF8String(out);
  return out;
}

std::string Message(const Common::Error& error) {
  std::u16string text;
  error.GetMessage(text);
  return Narrow(text.c_str());
}

// Faults of the volume's folder: the creation of new files in "config" fails, or their writes
// stop after a number of bytes, or renames fail.
struct Faults {
  // Looked at for opens with O_CREAT of a file directly in "config". Opens of existing files still
  // work, so the view can read the hives while this fault is on.
  bool create_fails = false;
  // A negative number means no limit. The number is copied into a ShortWriteFile when the file is
  // opened, so the limit counts per opened file, and a later change does not reach files that are
  // already open.
  int64_t write_limit = -1;
  // Applies to every rename through the folder, whatever its directory.
  bool rename_fails = false;
};

// A file whose disk seems to fill up: writes pass to posix_file until the limit is used up, then
// the rest of a write is cut off and a disk-full error is set. With a limit of 6000, a write of
// 4096 bytes leaves 1904, and a second one of 4096 stores 1904 bytes and fails.
class ShortWriteFile : public posix_file {
 public:
  ShortWriteFile(int descriptor, int64_t limit) : posix_file(descriptor), left_(limit) {}
  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    // The comparison is made in 64 bits, so a limit above 4 GB is not cut. The result fits 32 bits
    // because it is at most `size`, and it is not negative because OpenPath creates this class for
    // limits from 0 up and no more than the allowed bytes are passed on.
    const uint32_t allowed = static_cast<uint32_t>(std::min<int64_t>(left_, size));
    posix_file::Write(buffer, allowed, count);
    left_ -= count;
    // An error that posix_file::Write has set itself is kept. Disk full is reported just for a
    // write that came out short without one.
    if (count < size && good()) {
      SetError(MakeFileError(0x5eedf00d, FileErrDiskFull, FileMsgDiskFull));
    }
  }

 private:
  int64_t left_;
};

// The directory under the view's HostVolumeDir, with the faults built in. It shares the Faults
// object with the fixture, so a test can open the view, make its changes and then switch a fault
// on just before the commit.
class FaultyFolder : public posix_dir {
 public:
  FaultyFolder(const std::string& path, std::shared_ptr<Faults> faults)
      : posix_dir(path), faults_(std::move(faults)) {}
  // The clone gets the same Faults object, not a copy of its present state, so faults switched on
  // later reach directories that were cloned earlier.
  rio_dir* Clone() override { return new FaultyFolder(NarrowPath(), faults_); }
  posix_file* OpenPath(const std::string& path, int flags, bool shared, uint32_t mode) override {
    // Compares the name of the file's own directory: "vol/WINDOWS/System32/config/x" matches, a
    // file deeper down or in the temporary directory does not. The two spellings are the ones that
    // the tests of this fixture create.
    const bool in_config = fs::path(path).parent_path().filename() == "config" ||
                           fs::path(path).parent_path().filename() == "CONFIG";
    if ((flags & O_CREAT) == 0 || !in_config) return posix_dir::OpenPath(path, flags, shared, mode);
    if (faults_->create_fails) {
      SetError(MakeFileError(0x5eedf00e, FileErrCreate, FileMsgCreate));
      return nullptr;
    }
    if (faults_->write_limit < 0) return posix_dir::OpenPath(path, flags, shared, mode);
    // The descriptor is opened here, with the caller's flags and mode, because the result has to
    // be a ShortWriteFile and that is built from a descriptor.
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (descriptor < 0) {
      SetError(MakeFileError(0x5eedf00f, FileErrCreate, FileMsgCreate));
      return nullptr;
    }
    // An error left by an earlier call on this folder must not make this successful opening look
    // like a failure.
    ClearError();
    return new ShortWriteFile(descriptor, faults_->write_limit);
  }
  void Rename(const char16_t* old_name, const char16_t* new_name) override {
    // With the fault on, nothing on disk is touched: both names stay as they are and the caller
    // learns of it through the error alone.
    if (!faults_->rename_fails) return posix_dir::Rename(old_name, new_name);
    SetError(MakeFileError(0x5eedf010, FileErrRename, FileMsgRename));
  }

 private:
  std::shared_ptr<Faults> faults_;
};

// A volume folder with a Windows directory and its two hive files, the spelling of every name
// chosen by the test; the temporary directory of the library redirected into a folder of its own.
class ViewTest : public ::testing::Test {
 public:
  // The names as they are created on disk. They may differ in case from the names by which the
  // view looks for them, which is what HiveFilesAreFoundInEitherCase relies on.
  struct Spelling {
    const char* windows;
    const char* system32;
    const char* config;
    const char* system;
    const char* software;
  };
  static constexpr Spelling kUsual = {"WINDOWS", "System32", "config", "system", "software"};

  void SetUp() override {
    reg_test::FillCatalogTexts({MessageId::kTempHiveMoveBackFailed, MessageId::kTempHiveNotUsed,
                                MessageId::kOpenDirectoryFailed, MessageId::kCannotCreateTargetFile,
                                MessageId::kCannotWriteTargetFile, MessageId::kTempHiveUsed});
    // Saved before anything is replaced, since the locations belong to the whole process and
    // TearDown has to put them back for the tests that follow.
    saved_locations_ = GetSystemLocations();
    temp_ = volume_.File("tmp");
    fs::create_directory(temp_);
    SystemLocations locations = saved_locations_;
    // temp_ is a member that no test changes afterwards, so the pointer handed over here stays
    // valid until TearDown restores the saved locations.
    locations.temp_dir = temp_.c_str();
    SetSystemLocationsForTesting(locations);
  }
  void TearDown() override {
    // The view goes first: it was created from the raw pointer of windows_, and its end removes
    // the temporary copy. The redirected locations are restored last, when nothing of the view is
    // left.
    view_.reset();
    windows_.reset();
    SetSystemLocationsForTesting(saved_locations_);
  }

  // Writes the hives (an empty text writes no file) and opens the view on the Windows directory.
  void Build(const std::string& system_reg, const std::string& software_reg,
             const Spelling& spelling = kUsual) {
    config_ = volume_.File("vol/" + std::string(spelling.windows) + "/" + spelling.system32 + "/" +
                           spelling.config);
    fs::create_directories(config_);
    system_path_ = config_ + "/" + spelling.system;
    // An empty text leaves the hive out on purpose, which the tests of missing hives use.
    if (!system_reg.empty()) {
      const Bytes hive = reg_test::HiveFromReg(system_reg);
      // An empty result means that the text could not be made into a hive. A failed ASSERT leaves
      // Build but not the test that called it, so the test goes on with whatever view_ then holds.
      ASSERT_FALSE(hive.empty());
      hive_test::WriteFile(system_path_, hive);
    }
    if (!software_reg.empty()) {
      const Bytes hive = reg_test::HiveFromReg(software_reg);
      ASSERT_FALSE(hive.empty());
      hive_test::WriteFile(config_ + "/" + spelling.software, hive);
    }
    // Opened in lower case although the directory is "WINDOWS" or "Windows", so each test that
    // uses Build also depends on a lookup that ignores case.
    OpenView(u"windows");
  }

  void OpenView(const char16_t* windows) {
    // The old objects are released from the user to the used: the view, then its directory, then
    // the volume root that is replaced below. Closing the old view first also ends its hold on the
    // hive files and its temporary copy before a new view opens them.
    view_.reset();
    windows_.reset();
    // The view reaches the volume through a FaultyFolder, and faults_ is shared with it. Tests
    // must therefore change the object behind faults_ and not put another one in its place while a
    // view is open.
    volume_root_ = std::make_unique<HostVolumeDir>(
        std::make_unique<FaultyFolder>(volume_.File("vol"), faults_));
    // Null: the volume's root is the Windows directory.
    if (windows != nullptr) {
      windows_.reset(volume_root_->OpenDir(windows));
      ASSERT_NE(windows_, nullptr);
    }
    // The view is given a raw pointer and the fixture keeps the ownership, so windows_ or
    // volume_root_ must outlive view_.
    view_.reset(CreateWindowsRegistry(windows != nullptr ? windows_.get() : volume_root_.get()));
    ASSERT_NE(view_, nullptr);
  }

  const std::string& TempPath() const { return temp_; }
  // The order is whatever the directory iteration gives. Callers look at the number of names, or
  // at the first one after checking that there is just one.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_))
      names.push_back(entry.path().filename());
    return names;
  }
  // Sorted, so that the result can be compared with a literal list. A leftover target file of a
  // commit would show up here next to "system".
  std::vector<std::string> ConfigFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config_))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Gives 0 for a null key and for a value that cannot be read, so a real marker must not be 0.
  // ControlSetResolution uses 0 to mean that no control set was found.
  static uint32_t Marker(RegistryKey* key) {
    if (key == nullptr) return 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t size = 4;
    RegistryValueType type{};
    if (!key->QueryValue(u"Marker", &type, bytes, &size)) return 0;
    // Puts the word together from its low byte up: 7b 00 00 00 gives 123. The last byte is widened
    // to unsigned first, because shifting a byte of 0x80 or more by 24 places would run into the
    // sign bit of an int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }

  // Declared first and so destroyed last: the scratch directory is still there when the view, the
  // directories and their files are closed.
  hive_test::ScratchDir volume_;
  std::string temp_;
  std::string config_;
  std::string system_path_;
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
  std::unique_ptr<HostVolumeDir> volume_root_;
  std::unique_ptr<rio_dir> windows_;
  std::unique_ptr<WindowsRegistry> view_;
  SystemLocations saved_locations_{};
};

// SYSTEM text with the Select key (unless `select` is null) and control sets whose keys carry a
// Marker value of their number.
std::string SystemReg(const char* select, const std::vector<std::pair<std::string, int>>& sets) {
  std::string reg;
  // A null `select` leaves the key out, while an empty one writes a Select key without values. The
  // view treats the two differently: no control set in the first case, set 1 in the second.
  if (select != nullptr) reg += "[R\\Select]\n" + std::string(select) + "\n\n";
  for (const auto& [name, marker] : sets) {
    char value[40];
    // The number is written in hexadecimal, as the dword form wants it: marker 10 becomes
    // dword:0000000a. The text takes 25 characters and a terminator, which fits the buffer of 40.
    std::snprintf(value, sizeof value, "\"Marker\"=dword:%08x\n\n", marker);
    const std::string set = "[R\\" + name;
    reg += set + "]\n" + value;
    reg += set + "\\Services]\n" + value;
    reg += set + "\\Enum]\n" + value;
    // Control itself has no Marker. The tests read markers from the control set, Services, Enum
    // and Class, and Class lies below Control.
    reg += set + "\\Control]\n\n";
    reg += set + "\\Control\\Class]\n" + value;
  }
  return reg;
}

// The trace lines and errors that reach a registered sink.
struct TraceLine {
  int32_t level;
  uint32_t module;
  uint32_t id;
  std::string text;
};
// The recording functions get no context argument, so what they see goes into globals. These keep
// their contents from one test to the next, so a test clears the one it checks right before the
// step it watches.
std::vector<TraceLine> g_lines;
// RecordError adds one entry here and one to g_error_texts. The tests clear the two separately, so
// equal indexes need not belong to the same error.
std::vector<std::pair<int32_t, uint32_t>> g_errors;
std::vector<std::pair<int32_t, std::string>> g_error_texts;

void RecordLine(Common::EventLevel level, uint32_t module, uint32_t id, const char16_t* text) {
  g_lines.push_back(TraceLine{level, module, id, Narrow(text)});
}
void RecordError(Common::EventLevel level, const Common::Error& error) {
  g_errors.emplace_back(level, error.Code());
  g_error_texts.emplace_back(level, Message(error));
}

TEST_F(ViewTest, TracesWhetherSystemIsATemporaryCopy) {
  RegisterTraceSink(&RecordLine, nullptr, &RecordError);
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  const struct {
    bool temporary;
    const char* text;
  } cases[] = {
      {false, "A temporary copy of the hive SYSTEM is not used during the Halvane operation."},
      {true, "A temporary copy of the hive SYSTEM is used during the Halvane operation."},
  };
  for (const auto& c : cases) {
    // A view keeps its opened SYSTEM hive, so each case needs a fresh one. UseTemporarySystemHive
    // has to come before the first System() call, as a hive that is already open is not exchanged
    // for a copy.
    OpenView(u"windows");
    if (c.temporary) view_->UseTemporarySystemHive();
    g_lines.clear();
    ASSERT_NE(view_->System(), nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, Common::EventLevelInfo);
    EXPECT_EQ(g_lines[0].module, 29u);
    EXPECT_EQ(g_lines[0].id, 0u);
    EXPECT_EQ(g_lines[0].text, c.text);
    (void)view_->System();
    EXPECT_EQ(g_lines.size(), 1u);  // cached: opened and traced once
  }
  // A copy that cannot be written back is traced at level 5 before it is thrown.
  faults_->create_fails = true;
  // view_ is still the one of the last case, which works on a temporary copy. The commit thus has
  // a changed copy to write back when it meets the fault.
  ASSERT_TRUE(view_->System()->SetDword(u"Changed", 1));
  g_errors.clear();
  EXPECT_THROW((void)view_->CommitTemporarySystemHive(), Common::Error);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], std::make_pair(int32_t{Common::EventLevelSevere}, 0x1d019du));

  // A SYSTEM hive that cannot be copied leaves the view on the volume's hive, with the reason
  // traced at level 4.
  fs::remove(system_path_);
  OpenView(u"windows");
  view_->UseTemporarySystemHive();
  g_lines.clear();
  g_error_texts.clear();
  (void)view_->System();
  ASSERT_FALSE(g_error_texts.empty());
  EXPECT_EQ(g_error_texts[0],
            std::make_pair(int32_t{Common::EventLevelError},
                           std::string("Cannot copy the SYSTEM hive to a temporary file.")));
  // The last line is checked, not the first, so other lines may come before it while the copy
  // fails.
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines.back().text, cases[0].text);
}

// A text of facts.tsv as UTF-16: UTF-8, with "<U+XXXX>" for one code unit.
std::u16string FactText(const std::string& text) {
  std::u16string out;
  size_t at = 0;
  while (at < text.size()) {
    // Each round appends the literal text before the next token and then the token's code unit.
    // For "a<U+0000>b" the token is found at 1, its four hex digits start at 4, and the next round
    // goes on at 9 with "b".
    const size_t token = text.find("<U+", at);
    const std::string literal =
        text.substr(at, token == std::string::npos ? std::string::npos : token - at);
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(literal);
    // Appended with its length and not as a NUL-terminated text, so the result can hold NULs.
    // ValueFacts looks for them to sort out names that cannot be passed on.
    out.append(unicode.getBuffer(), static_cast<size_t>(unicode.length()));
    if (token == std::string::npos) break;
    out += static_cast<char16_t>(std::stoul(text.substr(token + 3, 4), nullptr, 16));
    at = token + 8;
  }
  return out;
}

struct ValueFact {
  std::string file;
  std::u16string key;
  std::u16string value;
  std::string type;
  std::string data;
};

// The REG_* rows of facts.tsv whose names can be passed as NUL-terminated texts.
std::vector<ValueFact> ValueFacts(const std::string& corpus) {
  std::vector<ValueFact> facts;
  std::ifstream table(corpus + "/hives/facts.tsv");
  std::string line;
  // The first line of the table is read and dropped.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    // Skips rows with fewer than five columns and rows whose fourth column is no REG_ type. An
    // empty column at the end of a line gives no field, so such a row counts one column less.
    if (fields.size() < 5 || fields[3].rfind("REG_", 0) != 0) continue;
    // An empty name is written as a pair of quotes in the table and stands for the key's default
    // value, which is queried with an empty name.
    const std::string value = fields[2] == "\"\"" ? std::string() : fields[2];
    ValueFact fact{fields[0], FactText(fields[1]), FactText(value), fields[3], fields[4]};
    if (fact.key.find(u'\0') != std::u16string::npos ||
        fact.value.find(u'\0') != std::u16string::npos) {
      continue;
    }
    facts.push_back(fact);
  }
  return facts;
}

// The bytes that a fact's data stands for; false when the fact gives only a digest.
bool FactBytes(const ValueFact& fact, Bytes& bytes, uint32_t& length) {
  const std::string& data = fact.data;
  // Data in the form "sha256:...;len:N" gives just the length N, which starts five characters
  // after the ";len:" was found. `bytes` is left untouched, and the caller then compares type and
  // size alone.
  if (data.rfind("sha256:", 0) == 0) {
    length = static_cast<uint32_t>(std::stoul(data.substr(data.find(";len:") + 5)));
    return false;
  }
  bytes.clear();
  if (data == "\"\"") {
  } else if (fact.type == "REG_SZ" || fact.type == "REG_EXPAND_SZ" || fact.type == "REG_MULTI_SZ") {
    // Each code unit is stored low byte first, so "A" becomes 41 00. No terminator is added: if
    // the value holds one, the fact's text has to contain it, or the lengths will differ.
    for (char16_t unit : FactText(data)) {
      bytes.push_back(static_cast<uint8_t>(unit));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
  } else if (fact.type == "REG_DWORD") {
    // The table gives the number in decimal. It is stored low byte first, so 258 becomes 02 01 00
    // 00.
    const uint32_t number = static_cast<uint32_t>(std::stoul(data));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(number >> (8 * i)));
  } else {
    // The other types are given as pairs of hex digits: "0aff" becomes the bytes 0a and ff. A
    // single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
    }
  }
  length = static_cast<uint32_t>(bytes.size());
  return true;
}

RegistryValueType ViewType(const std::string& type) {
  if (type == "REG_SZ") return RegistryValueString;
  if (type == "REG_EXPAND_SZ") return RegistryValueExpandString;
  if (type == "REG_MULTI_SZ") return RegistryValueMultiString;
  if (type == "REG_DWORD") return RegistryValueDword;
  // For a type outside the four above, the view is expected to report binary, with the value's
  // bytes unchanged.
  return RegistryValueBinary;
}

// Hives that other programs wrote, each put on the volume as SOFTWARE: every value fact of
// facts.tsv reads back through the view's keys with its type, length and bytes.
TEST_F(ViewTest, CorpusValuesReadBackThroughTheView) {
  HALVANE_REQUIRE_CORPUS(corpus);
  size_t checked = 0;
  for (const ValueFact& fact : ValueFacts(corpus)) {
    SCOPED_TRACE(fact.file + " " + Narrow(fact.key.c_str()) + " " + Narrow(fact.value.c_str()));
    // Each fact starts from an empty volume, so nothing that an earlier hive left in "config" can
    // affect the next one.
    fs::remove_all(volume_.File("vol"));
    // Called without texts to create the directories and set config_. The view it opens is
    // replaced below, after the corpus hive has been put in place.
    Build("", "");
    hive_test::WriteFile(config_ + "/software",
                         hive_test::ReadFile(corpus + "/hives/" + fact.file));
    OpenView(u"windows");
    RegistryKey* const software = view_->Software();
    ASSERT_NE(software, nullptr);
    // An empty key path means the root of the hive. That key belongs to the view, while a key from
    // OpenSubKey belongs to the caller, so `key` owns the opened one and `holder` just points to
    // the one in use.
    std::unique_ptr<RegistryKey> key(fact.key.empty() ? nullptr
                                                      : software->OpenSubKey(fact.key.c_str()));
    RegistryKey* const holder = fact.key.empty() ? software : key.get();
    if (holder == nullptr) {
      // Hives that the hive layer refuses to open (or whose path it reports as damaged) are the
      // hive layer's own tests; here only the values it reads matter.
      continue;
    }
    Bytes expected;
    uint32_t length = 0;
    const bool has_bytes = FactBytes(fact, expected, length);
    RegistryValueType type{};
    uint32_t size = 0;
    // Without a buffer the query gives type and size, which then set the size of the buffer for
    // the second call. A value without data needs no second call.
    ASSERT_TRUE(holder->QueryValue(fact.value.c_str(), &type, nullptr, &size));
    EXPECT_EQ(type, ViewType(fact.type));
    EXPECT_EQ(size, length);
    if (has_bytes && size != 0) {
      Bytes read(size);
      ASSERT_TRUE(holder->QueryValue(fact.value.c_str(), &type, read.data(), &size));
      EXPECT_EQ(read, expected);
    }
    ++checked;
  }
  // Facts whose key cannot be opened are passed over above. Without this lower bound the test
  // would also succeed if that happened to all of them.
  EXPECT_GT(checked, 20u);
}

TEST(CreateWindowsRegistryTest, NullDirectoryGivesNoView) {
  EXPECT_EQ(CreateWindowsRegistry(nullptr), nullptr);
}

TEST_F(ViewTest, ControlSetResolution) {
  // The number has to be padded to three digits: a Current of 10 must lead to "ControlSet010".
  // "ControlSet0010" is there to catch a wrong padding, and its marker 9999 matches no case.
  const std::vector<std::pair<std::string, int>> sets = {{"ControlSet001", 1},
                                                         {"ControlSet002", 2},
                                                         {"ControlSet010", 10},
                                                         {"ControlSet0010", 9999},
                                                         {"ControlSet123", 123}};
  // Three outcomes are told apart. A Current that is absent, empty or of an unsuitable form falls
  // back to set 1; a readable number selects its set; and a number without a set, such as 5, or a
  // missing Select key gives no control set at all, without falling back.
  const struct {
    const char* select;
    uint32_t marker;  // 0: no control set
  } cases[] = {
      {"", 1},
      {"\"Current\"=dword:00000002", 2},
      {"\"Current\"=dword:0000000a", 10},
      {"\"Current\"=dword:0000007b", 123},
      {"\"Current\"=hex(3):02,00,00,00", 2},
      {"\"Current\"=hex(3):02,00,00,00,00,00,00,00", 1},  // more than one word
      {"\"Current\"=hex(4):02,00,00,00,00,00,00,00", 2},  // a REG_DWORD reads as its first word
      // 1 to 3 bytes of any type set the low bytes of a zero-filled word.
      {"\"Current\"=hex(4):02,00", 2},
      {"\"Current\"=hex(3):0a", 10},
      {"\"Current\"=hex(1):7b,00,00", 123},
      {"\"Current\"=hex(3):", 1},
      {"\"Current\"=dword:00000005", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select != nullptr ? c.select : "no Select");
    fs::remove_all(volume_.File("vol"));
    Build(SystemReg(c.select, sets), "");
    RegistryKey* const control_set = view_->CurrentControlSet();
    // SystemReg gives the four keys of one set the same marker, so equal numbers show that
    // Services, Enum and Class were opened below the chosen control set and not below another.
    EXPECT_EQ(Marker(control_set), c.marker);
    EXPECT_EQ(Marker(view_->Services()), c.marker);
    EXPECT_EQ(Marker(view_->Enum()), c.marker);
    EXPECT_EQ(Marker(view_->Class()), c.marker);
    if (control_set != nullptr) {
      // A second call gives the same pointer: the view keeps these keys and owns them, so callers
      // must not delete them.
      EXPECT_EQ(view_->CurrentControlSet(), control_set);
      EXPECT_EQ(view_->Services(), view_->Services());
    }
  }
}

TEST_F(ViewTest, HiveFilesAreFoundInEitherCase) {
  const Spelling upper = {"Windows", "SYSTEM32", "CONFIG", "SYSTEM", "SOFTWARE"};
  Build(SystemReg("", {{"ControlSet001", 1}}), "[R\\Microsoft]\n\"Marker\"=dword:00000007\n",
        upper);
  EXPECT_EQ(Marker(view_->CurrentControlSet()), 1u);
  std::unique_ptr<RegistryKey> microsoft(view_->Software()->OpenSubKey(u"microsoft"));
  EXPECT_EQ(Marker(microsoft.get()), 7u);
  EXPECT_EQ(view_->Software(), view_->Software());
  EXPECT_EQ(view_->System(), view_->System());
}

TEST_F(ViewTest, MissingHiveGivesKeyOnWhichEverythingFails) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  RegistryKey* const software = view_->Software();
  ASSERT_NE(software, nullptr);
  // The key that stands in for the missing hive is kept like a real one, so a second call does not
  // try the file again.
  EXPECT_EQ(view_->Software(), software);
  EXPECT_EQ(software->OpenSubKey(u"Microsoft"), nullptr);
  EXPECT_EQ(software->CreateSubKey(u"Microsoft"), nullptr);
  EXPECT_FALSE(software->SetDword(u"v", 1));
  EXPECT_FALSE(software->SetString(u"v", u"x", false));
  // The view is closed before the check, because hives are written when they are closed and a file
  // created that late must be noticed too.
  view_.reset();
  EXPECT_FALSE(fs::exists(config_ + "/software"));
}

// One flipped byte of SOFTWARE's base block: the key fails as for a missing hive, the reason
// reaches the trace at level 4, and the file stays as it was.
TEST_F(ViewTest, AHiveThatFailsValidationTracesWhy) {
  RegisterTraceSink(&RecordLine, nullptr, &RecordError);
  Build(SystemReg("", {{"ControlSet001", 1}}), "[R\\Microsoft]\n\n");
  const std::string software_path = config_ + "/software";
  Bytes bytes = hive_test::ReadFile(software_path);
  ASSERT_GT(bytes.size(), 0x40u);
  bytes[0x40] ^= 0x01;  // inside the checksummed part
  hive_test::WriteFile(software_path, bytes);
  OpenView(u"windows");
  g_lines.clear();
  RegistryKey* const software = view_->Software();
  ASSERT_NE(software, nullptr);
  EXPECT_EQ(software->OpenSubKey(u"Microsoft"), nullptr);
  // Searched for among the lines, since opening the view's hives may trace others around it.
  const auto traced = std::find_if(g_lines.begin(), g_lines.end(), [](const TraceLine& line) {
    return line.text == "The registry hive 'software' cannot be opened: bad base block checksum.";
  });
  ASSERT_NE(traced, g_lines.end());
  EXPECT_EQ(traced->level, Common::EventLevelError);
  EXPECT_EQ(traced->module, 0xbeu);
  // Closed before the comparison, so that a write at closing time would show up as a difference.
  view_.reset();
  EXPECT_EQ(hive_test::ReadFile(software_path), bytes);
}

TEST_F(ViewTest, MissingConfigDirectoryCachesNothing) {
  fs::create_directories(volume_.File("vol/WINDOWS"));
  OpenView(u"WINDOWS");
  // Without the config directory the result is null. This differs from a missing hive file in an
  // existing directory, for which MissingHiveGivesKeyOnWhichEverythingFails gets a key that fails
  // on use.
  EXPECT_EQ(view_->Software(), nullptr);
  EXPECT_EQ(view_->System(), nullptr);
  EXPECT_EQ(view_->CurrentControlSet(), nullptr);
  EXPECT_EQ(view_->GetSystemRoot(), nullptr);
  // The hives appear: the next calls find them.
  config_ = volume_.File("vol/WINDOWS/System32/config");
  fs::create_directories(config_);
  hive_test::WriteFile(config_ + "/system",
                       reg_test::HiveFromReg(SystemReg("", {{"ControlSet001", 1}})));
  // The same view object is asked again. It succeeds because the earlier null results were not
  // remembered.
  EXPECT_EQ(Marker(view_->CurrentControlSet()), 1u);
}

TEST_F(ViewTest, SystemRootTable) {
  const struct {
    const char* sfc;               // the SFC key's value line; null: no SFC key
    const char* windows_folder;    // "": the volume's root
    const char16_t* windows_name;  // as the view is opened; null: the volume's root
    const char* root;              // null: no system root
  } cases[] = {
      {"\"ProgramFilesDir\"=\"D:\\\\Program Files\"", "WINDOWS", u"windows\\", "D:\\WINDOWS"},
      {"\"ProgramFilesDir\"=hex(2):45,00,3a,00,00,00", "WINNT", u"WINNT", "E:\\WINNT"},
      {"\"ProgramFilesDir\"=hex(3):46,00", "", nullptr, "F:\\"},
      {"\"ProgramFilesDir\"=hex(3):46", "WINDOWS", u"WINDOWS", nullptr},
      {"\"Other\"=\"D:\"", "WINDOWS", u"WINDOWS", nullptr},
      {nullptr, "WINDOWS", u"WINDOWS", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sfc != nullptr ? c.sfc : "no SFC");
    fs::remove_all(volume_.File("vol"));
    config_ = volume_.File("vol/" + std::string(c.windows_folder) + "/System32/config");
    if (*c.windows_folder == 0) config_ = volume_.File("vol/System32/config");
    fs::create_directories(config_);
    // Select is empty here, so ControlSet001 is the current set, and the SFC key has to be below
    // it to be found.
    std::string reg = SystemReg("", {{"ControlSet001", 1}});
    reg += "[R\\ControlSet001\\Control\\Session Manager]\n\n";
    if (c.sfc != nullptr)
      reg += "[R\\ControlSet001\\Control\\Session Manager\\SFC]\n" + std::string(c.sfc) + "\n";
    hive_test::WriteFile(config_ + "/system", reg_test::HiveFromReg(reg));
    OpenView(c.windows_name);
    const char16_t* const root = view_->GetSystemRoot();
    if (c.root == nullptr) {
      EXPECT_EQ(root, nullptr);
      continue;
    }
    EXPECT_EQ(Narrow(root), c.root);
    // The same pointer again: the text is kept by the view, so it must not be used after the view
    // is gone.
    EXPECT_EQ(view_->GetSystemRoot(), root);
  }
}

TEST_F(ViewTest, TemporaryCopyTakesTheChangesUntilCommit) {
  Build(SystemReg("\"Current\"=dword:00000001", {{"ControlSet001", 1}}), "");
  const Bytes original = hive_test::ReadFile(system_path_);
  view_->UseTemporarySystemHive();
  // Opening Services is what makes the view open SYSTEM, and with it create the copy that is
  // examined next.
  RegistryKey* const services = view_->Services();
  ASSERT_NE(services, nullptr);

  const std::vector<std::string> temp = TempFiles();
  ASSERT_EQ(temp.size(), 1u);
  // The name has the form of a random GUID: the third group starts with the version digit 4, and
  // the fourth with 8, 9, A or B, as its top two bits are fixed to 10.
  EXPECT_TRUE(std::regex_match(
      temp[0], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << temp[0];
  struct stat status {};
  // lstat does not follow links, so a symbolic link under this name would fail the check for a
  // regular file.
  ASSERT_EQ(lstat((temp_ + "/" + temp[0]).c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, getuid());

  {
    // The inner scope releases this key before the commit, which is refused while a caller still
    // holds a key of SYSTEM.
    std::unique_ptr<RegistryKey> service(services->CreateSubKey(u"NewSvc"));
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->SetDword(u"Start", 2));
    EXPECT_TRUE(service->SetString(u"ImagePath", u"system32\\drivers\\new.sys", true));
  }
  EXPECT_TRUE(view_->System()->SetDword(u"Top", 5));
  EXPECT_EQ(hive_test::ReadFile(system_path_), original);

  const Common::Error committed = view_->CommitTemporarySystemHive();
  EXPECT_EQ(committed.Code(), 0u) << Message(committed);
  EXPECT_TRUE(TempFiles().empty());
  // The commit creates a file in "config" and renames it, so this also shows that no file under
  // another name is left behind.
  EXPECT_EQ(ConfigFiles(), std::vector<std::string>{"system"});
  // The result is read with two readers other than the view, so an error that the hive code makes
  // alike in writing and reading would still be noticed.
  const std::string hivex = reg_test::HivexListing(system_path_);
  EXPECT_NE(hivex.find("[\\ControlSet001\\Services\\NewSvc]\n"
                       "\"ImagePath\"=hex(2):73,00,79,00"),
            std::string::npos)
      << hivex;
  EXPECT_NE(hivex.find("\"Start\"=dword:00000002"), std::string::npos);
  EXPECT_NE(hivex.find("[\\]\n\"Top\"=dword:00000005"), std::string::npos);
  const std::string regf = reg_test::RegfListing(system_path_);
  EXPECT_NE(regf.find("Key path: ROOT\\ControlSet001\\Services\\NewSvc\nKey: NewSvc\n"),
            std::string::npos)
      << regf;
  EXPECT_NE(regf.find("Data: system32\\drivers\\new.sys"), std::string::npos);

  // From now on the view works on the volume's hive itself.
  std::unique_ptr<RegistryKey> again(view_->Services()->OpenSubKey(u"NewSvc"));
  EXPECT_NE(again, nullptr);
  again.reset();
  EXPECT_TRUE(TempFiles().empty());
  // There is no copy any more, and committing then succeeds without doing anything.
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0u);
}

TEST_F(ViewTest, DestroyingTheViewWithoutCommitLeavesSystemAlone) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "[R\\Microsoft]\n");
  const Bytes original = hive_test::ReadFile(system_path_);
  view_->UseTemporarySystemHive();
  std::unique_ptr<RegistryKey> service(view_->Services()->CreateSubKey(u"NewSvc"));
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(view_->Software()->SetDword(u"Soft", 1));
  ASSERT_EQ(TempFiles().size(), 1u);
  // Keys from CreateSubKey belong to the caller and are released before the view whose hive they
  // use.
  service.reset();
  view_.reset();
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(hive_test::ReadFile(system_path_), original);
  // SOFTWARE is written whatever happens to SYSTEM.
  EXPECT_NE(reg_test::HivexListing(config_ + "/software").find("\"Soft\"=dword:00000001"),
            std::string::npos);
}

TEST_F(ViewTest, CommitWithoutCopyOnlyClearsTheFlag) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  RegistryKey* const system = view_->System();
  ASSERT_NE(system, nullptr);
  // Too late for this view, as System() has already opened the volume's hive. The next calls show
  // that the key stays the same and no copy is made.
  view_->UseTemporarySystemHive();
  EXPECT_EQ(view_->System(), system);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0u);
  EXPECT_EQ(view_->System(), system);
}

TEST_F(ViewTest, CommitRefusedWhileTheCallerHoldsSystemKeys) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  const Bytes original = hive_test::ReadFile(system_path_);
  view_->UseTemporarySystemHive();
  std::unique_ptr<RegistryKey> service(view_->Services()->CreateSubKey(u"NewSvc"));
  ASSERT_NE(service, nullptr);
  const Common::Error refused = view_->CommitTemporarySystemHive();
  EXPECT_EQ(refused.Code(), 0x1d019du);
  EXPECT_EQ(Message(refused),
            "Failed to move back the copy of the temporary registry hive SYSTEM.");
  EXPECT_EQ(hive_test::ReadFile(system_path_), original);
  // A refused commit keeps the copy, as it holds the only record of the changes.
  EXPECT_EQ(TempFiles().size(), 1u);
  // The caller's key still works, and a commit after its release goes through.
  EXPECT_TRUE(service->SetDword(u"Start", 3));
  service.reset();
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0u);
  EXPECT_NE(reg_test::HivexListing(system_path_).find("\"Start\"=dword:00000003"),
            std::string::npos);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ViewTest, CommitFailuresLeaveSystemWholeAndKeepTheCopy) {
  const std::string reg = SystemReg("", {{"ControlSet001", 1}});
  // Each case commits one change; its failure must leave "system" as it was.
  const struct {
    const char* name;
    // Runs after the change has been made and before the commit, so the fault hits the commit and
    // not the opening of the copy.
    std::function<void(ViewTest&)> arrange;
    // Failures to create or write the target file arrive as exceptions, the other failures as the
    // returned error. Callers of CommitTemporarySystemHive have to handle both ways.
    bool thrown;
    // The beginning of the expected message: the text about the target file goes on with a name
    // that changes from run to run.
    const char* message;
    bool has_cause;
  } cases[] = {
      {"target cannot be created", [](ViewTest& t) { t.faults_->create_fails = true; }, true,
       "Cannot create target file '", true},
      {"write fails half-way", [](ViewTest& t) { t.faults_->write_limit = 6000; }, true,
       "Cannot write target file '", true},
      {"rename fails", [](ViewTest& t) { t.faults_->rename_fails = true; }, false,
       "Failed to move back the copy of the temporary registry hive SYSTEM.", true},
      {"copy vanished",
       [](ViewTest& t) {
         // TempFiles returns a finished list, so removing the files does not disturb a directory
         // iteration. The hive may still have the file open, which does not prevent its name from
         // being removed.
         for (const std::string& name : t.TempFiles()) fs::remove(t.temp_ + "/" + name);
       },
       false, "Failed to move back the copy of the temporary registry hive SYSTEM.", true},
      {"config directory gone", [](ViewTest& t) { fs::rename(t.config_, t.config_ + ".away"); },
       false, "Failed to open directory 'System32\\config'.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(volume_.File("vol"));
    *faults_ = Faults();
    Build(reg, "");
    const Bytes original = hive_test::ReadFile(system_path_);
    view_->UseTemporarySystemHive();
    ASSERT_TRUE(view_->System()->SetDword(u"Changed", 1));
    c.arrange(*this);
    Common::Error error;
    bool thrown = false;
    try {
      error = view_->CommitTemporarySystemHive();
    } catch (const Common::Error& e) {
      error = e;
      thrown = true;
    }
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(error.Code(), 0x1d019du);
    EXPECT_EQ(Message(error).rfind(c.message, 0), 0u) << Message(error);
    EXPECT_EQ(error.GetCause().Code() != 0, c.has_cause);
    // The directory is moved back first, because the checks below read "system" and list the files
    // at its usual path.
    if (fs::exists(config_ + ".away")) fs::rename(config_ + ".away", config_);
    EXPECT_EQ(hive_test::ReadFile(system_path_), original);
    // For the write that stops at 6000 bytes this shows that the partly written target was removed
    // again.
    EXPECT_EQ(ConfigFiles(), std::vector<std::string>{"system"});
    // The copy stays (unless it vanished) and goes with the view.
    EXPECT_EQ(TempFiles().size(), std::string(c.name) == "copy vanished" ? 0u : 1u);
    view_.reset();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(hive_test::ReadFile(system_path_), original);
  }
}

// Adds 200 keys to the temporary SYSTEM copy (they go into new bins, which the hive appends when
// it is closed, while the root's subkey list is rewritten in place to name a new list there), then
// commits with the file size limited to the copy's present size, so the hive cannot finish
// writing the copy.
void CommitWithoutRoomForNewBins(ViewTest& test, WindowsRegistry& view, Common::Error& error) {
  view.UseTemporarySystemHive();
  RegistryKey* const system = view.System();
  ASSERT_NE(system, nullptr);
  for (int i = 0; i < 200; ++i) {
    // Two letters make the 200 names distinct, also without regard to case: 0 gives KeyAa, 26
    // gives KeyAb and 199 gives KeyRh.
    const std::u16string name = u"Key" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    // The created key is released at the end of the statement. If one were kept, the commit would
    // be refused for that reason, and the lack of room would not be tested.
    ASSERT_NE(std::unique_ptr<RegistryKey>(system->CreateSubKey(name.c_str())), nullptr);
  }
  const std::vector<std::string> temp = test.TempFiles();
  ASSERT_EQ(temp.size(), 1u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Just the soft limit is lowered, so it can be raised again without privileges. It holds for the
  // whole process and stops any file from growing past the copy's present size, while writes
  // within that size still succeed. This lets the in-place changes reach the copy without the bins
  // they refer to.
  limited.rlim_cur = fs::file_size(test.TempPath() + "/" + temp[0]);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The error goes out through a parameter because the ASSERT macros need a function that returns
  // void.
  error = view.CommitTemporarySystemHive();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
}

TEST_F(ViewTest, CommitRefusesACopyThatTheHiveCouldNotFinish) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  const Bytes original = hive_test::ReadFile(system_path_);
  Common::Error error;
  // A failed ASSERT in the helper ends just the helper. This wrapper ends the test as well, so
  // that `error` is not judged when no commit took place.
  ASSERT_NO_FATAL_FAILURE(CommitWithoutRoomForNewBins(*this, *view_, error));
  EXPECT_EQ(error.Code(), 0x1d019du);
  EXPECT_EQ(Message(error), "Failed to move back the copy of the temporary registry hive SYSTEM.");
  EXPECT_EQ(hive_test::ReadFile(system_path_), original);
  EXPECT_EQ(ConfigFiles(), std::vector<std::string>{"system"});
  EXPECT_EQ(TempFiles().size(), 1u);
}

TEST_F(ViewTest, RetriedCommitNeverMovesBackACopyThatTheHiveCouldNotFinish) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  const Bytes original = hive_test::ReadFile(system_path_);
  Common::Error failed;
  ASSERT_NO_FATAL_FAILURE(CommitWithoutRoomForNewBins(*this, *view_, failed));
  ASSERT_EQ(failed.Code(), 0x1d019du);

  // The copy lost its new bins; moving it back would leave "system" naming lists it lacks.
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0x1d019du);
  EXPECT_EQ(hive_test::ReadFile(system_path_), original);
  EXPECT_EQ(ConfigFiles(), std::vector<std::string>{"system"});
  // Even opening SYSTEM again must not make the view forget that the copy is incomplete: the
  // commit that follows is still refused.
  ASSERT_NE(view_->System(), nullptr);
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0x1d019du);
  EXPECT_EQ(hive_test::ReadFile(system_path_), original);
}

TEST_F(ViewTest, RetriedCommitAfterAFailureKeepsTheChanges) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "");
  view_->UseTemporarySystemHive();
  ASSERT_TRUE(view_->System()->SetDword(u"Changed", 1));
  faults_->rename_fails = true;
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0x1d019du);
  // The view's folder shares this object, so the retry runs through the same view and directory
  // without the fault.
  faults_->rename_fails = false;
  // SYSTEM opens the same copy again: the change is still there and goes back with the commit.
  RegistryValueType type{};
  uint32_t size = 0;
  EXPECT_TRUE(view_->System()->QueryValue(u"Changed", &type, nullptr, &size));
  EXPECT_EQ(TempFiles().size(), 1u);
  EXPECT_EQ(view_->CommitTemporarySystemHive().Code(), 0u);
  EXPECT_NE(reg_test::HivexListing(system_path_).find("\"Changed\"=dword:00000001"),
            std::string::npos);
}

TEST_F(ViewTest, ValuesOfEveryTypeReadBackThroughBothReaders) {
  Build(SystemReg("", {{"ControlSet001", 1}}), "[R\\Microsoft]\n");
  // The path has two levels that do not exist yet, and one call creates both.
  std::unique_ptr<RegistryKey> key(view_->Software()->CreateSubKey(u"Vendor\\Product"));
  ASSERT_NE(key, nullptr);
  const uint8_t binary[5] = {0, 1, 2, 0xfe, 0xff};
  EXPECT_TRUE(key->SetBinary(u"Binary", binary, 5, false));
  EXPECT_TRUE(key->SetString(u"String", u"Halvane", false));
  // The literal's own terminator supplies the second NUL that ends the list: "one" and "two" with
  // a NUL each and the final NUL make 9 code units, the 18 bytes expected below.
  EXPECT_TRUE(key->SetMultiString(u"Multi", u"one\0two\0"));
  EXPECT_TRUE(key->SetString(u"Expand", u"%SystemRoot%\\inf", true));
  EXPECT_TRUE(key->SetDword(u"Dword", 0xdeadbeef));
  // What the view reads back before the hive is written.
  const struct {
    const char16_t* name;
    RegistryValueType type;
    // In bytes and with the terminator: "Halvane" has 7 code units and a NUL, which makes 16.
    uint32_t size;
  } reads[] = {{u"Binary", RegistryValueBinary, 5},
               {u"String", RegistryValueString, 16},
               {u"Multi", RegistryValueMultiString, 18},
               {u"Expand", RegistryValueExpandString, 34},
               {u"Dword", RegistryValueDword, 4}};
  for (const auto& r : reads) {
    RegistryValueType type{};
    uint32_t size = 0;
    EXPECT_TRUE(key->QueryValue(r.name, &type, nullptr, &size)) << Narrow(r.name);
    EXPECT_EQ(type, r.type) << Narrow(r.name);
    EXPECT_EQ(size, r.size) << Narrow(r.name);
  }
  key.reset();
  // Closing the view writes the hive, so the outside readers can look at the file only after this.
  view_.reset();
  const std::string software = config_ + "/software";
  EXPECT_NE(reg_test::HivexListing(software).find(
                "[\\Vendor\\Product]\n"
                "\"Binary\"=hex(3):00,01,02,fe,ff\n"
                "\"Dword\"=dword:deadbeef\n"
                "\"Expand\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,"
                "74,00,25,00,5c,00,69,00,6e,00,66,00,00,00\n"
                "\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\n"
                "\"String\"=hex(1):48,00,61,00,6c,00,76,00,61,00,6e,00,65,00,00,00\n"),
            std::string::npos)
      << reg_test::HivexListing(software);
  // This listing numbers the values in the order in which they were set, while the one above has
  // them by name. The DWORD appears in decimal: 3735928559 is 0xdeadbeef.
  const std::string regf = reg_test::RegfListing(software);
  for (const char* text :
       {"Value: 0 Binary\nType: binary data (REG_BINARY)\nData size: 5\n",
        "Value: 1 String\nType: string (REG_SZ)\nData size: 16\nData: Halvane\n",
        "Value: 2 Multi\nType: multi-value string (REG_MULTI_SZ)\nData size: 18\n",
        "Value: 3 Expand\nType: expandable string (REG_EXPAND_SZ)\nData size: 34\n"
        "Data: %SystemRoot%\\inf\n",
        "Value: 4 Dword\nType: 32-bit integer little-endian (REG_DWORD_LITTLE_ENDIAN)\n"
        "Data size: 4\nData: 3735928559\n"}) {
    EXPECT_NE(regf.find(text), std::string::npos) << text << "\n" << regf;
  }
}

}  // namespace
