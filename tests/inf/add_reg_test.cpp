// AddReg against a small offline Windows: every root, subkey form, value type and flag written and
// read back with python3-hivex (raw type and bytes) and regfexport (types), the directory
// variables, and the failing lines with their codes and texts.
#include "inf/add_reg.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "error_codes.h"
#include "tests/inf/install_fixture.h"

namespace {

using engine_test::TraceCapture;
using install_test::OfflineWindows;
using install_test::ParseInfText;

using install_test::MultiHex;
using install_test::Utf16Hex;

// The ClassGuid matters to the context of kind 7, whose HKR lies below the class key of that GUID.
// Cases that need it missing pass their own version section.
constexpr const char* kVersion =
    "[Version]\nSignature=\"$Windows NT$\"\nClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\n\n";

// Applies INF text to offline hives and reads the hive files back with tools that share no code
// with AddReg. The hives are built anew for each test, but within a test they keep what earlier
// Apply calls wrote, so the order of calls matters.
class AddRegTest : public ::testing::Test {
 protected:
  void SetUp() override { windows_.Build(SystemReg(), install_test::DefaultSoftwareReg()); }

  // The enum context needs its device key to exist beforehand, so ROOT\DEV is added here;
  // ROOT\MISSING is left out for the failing case.
  static std::string SystemReg() {
    return install_test::DefaultSystemReg() +
           "[R\\ControlSet001\\Enum\\ROOT]\n\n[R\\ControlSet001\\Enum\\ROOT\\DEV]\n\n";
  }

  // Parses `body` below the [Version] section and applies the section `name`.
  Common::Error Apply(const std::string& body, const char16_t* name,
                      const AddRegContext* context = nullptr, const char* version = kVersion) {
    // The parsed INF is held in a member and replaced by the next call; only the registry carries
    // state from one call to the next.
    inf_ = ParseInfText(windows_.ScratchPath("t.inf"), std::string(version) + body);
    EXPECT_NE(inf_, nullptr) << body;
    // A text that does not parse is recorded as a failure, and the nonzero code also stops callers
    // that assert success, instead of a null INF being used.
    if (inf_ == nullptr) return Common::Error(1, 1);
    return AddReg(*inf_, name, context, windows_.registry());
  }

  OfflineWindows windows_;
  std::unique_ptr<Inf> inf_;
};

// The first section stores values that the second one keeps, appends to or deletes. Everything is
// read after both have run, so the table shows final states: Kept is still "old" because its
// second line carries the flag that spares existing values.
TEST_F(AddRegTest, WritesEveryValueTypeAndFlag) {
  // Values that the later lines find or miss.
  const Common::Error setup = Apply(
      "[Setup]\n"
      "HKLM,Software\\Vendor,Kept,,old\n"
      "HKLM,Software\\Vendor,Gone,,x\n"
      "HKLM,Software\\Vendor,,,olddefault\n"
      "HKLM,Software\\Vendor,List,0x10000,a,b\n"
      "HKLM,Software\\Vendor,NotAList,,plain\n",
      u"Setup");
  // Fatal, because the expectations below rest on these values.
  ASSERT_EQ(setup.Code(), 0u) << engine_test::MessageOf(setup);

  TraceCapture trace;
  // The flags combine a type with modifiers. 0x10000 makes a string list, 0x20000 an expandable
  // string, 0x10001 a 32-bit number, 1 binary data, and no flags a plain string. 0x2 spares an
  // existing value, 0x20 writes only over an existing one, 0x8 appends and 0x4 deletes; 0x14 is
  // 0x10 plus 0x4 and leaves just the key. Dec1 and H1 spell the flags of Hex1 differently: 65537
  // and 10001h both equal 0x10001.
  const Common::Error error = Apply(
      "[Values]\n"
      "HKLM,Software\\Vendor,Str,,\"some text\"\n"
      "HKLM,Software\\Vendor,Empty,0,\n"
      "HKLM,Software\\Vendor,Exp,0x20000,%11%\\foo.sys\n"
      "HKLM,Software\\Vendor,Dirs,0x10000,%10%,%12%,%17%,%13%,%SystemRoot%\\x\n"
      "HKLM,Software\\Vendor,Hex1,0x00010001,0x12\n"
      "HKLM,Software\\Vendor,Dec1,65537,7\n"
      "HKLM,Software\\Vendor,H1,10001h,9\n"
      "HKLM,Software\\Vendor,Wide,0x10001,0x100000001\n"
      "HKLM,Software\\Vendor,Multi,0x10000,a,,b\n"
      "HKLM,Software\\Vendor,List,0x10008,b,c\n"
      "HKLM,Software\\Vendor,NotAList,0x10008,b,c\n"
      "HKLM,Software\\Vendor,New,0x10008,n\n"
      "HKLM,Software\\Vendor,Bin,1,01,ff,1FF\n"
      "HKLM,Software\\Vendor,Untyped,0x20001,0a\n"
      "HKLM,Software\\Vendor,NoBytes,1\n"
      "HKLM,Software\\Vendor,Kept,0x2,new\n"
      "HKLM,Software\\Vendor,Absent,0x20,new\n"
      "HKLM,Software\\Vendor,Kept2,0x20,ignored\n"
      "HKLM,Software\\Vendor,Gone,0x4\n"
      "HKLM,Software\\Vendor,,0x4\n"
      "HKLM,Software\\Vendor\\Only,Nothing,0x14,x\n"
      "HKLM,Software\\%Sub%,%Name%,,%Data%\n"
      "\n[Strings]\nSub=Tokens\nName=Named\nData=\"expanded data\"\n",
      u"Values");
  // Success here also means that odd data is accepted. 0x100000001 is cut to its low 32 bits and
  // stored as 1, 1FF is cut to ff, and the empty field in a,,b is dropped. Appending b,c to the
  // list a,b keeps both copies of b, while appending to the plain string NotAList replaces it.
  ASSERT_EQ(error.Code(), 0u) << engine_test::MessageOf(error);
  EXPECT_TRUE(install_test::Traced(Common::EventLevelDebug, "AddReg('Values')"));

  // %10% stands for this root, and %11%, %12% and %17% for system32, system32\drivers and inf
  // below it. %13% and %SystemRoot% are not resolved and stay as written.
  const std::string root = "D:\\WINDOWS";
  // An expected text is the registry type number and the raw data in hex, with "-" for no data.
  // The number 0x12 therefore reads "4 12000000", low byte first. "@" asks for the default value,
  // and "*" asks whether the key itself exists.
  const struct {
    const char* key;
    const char* value;
    std::string expected;
  } cases[] = {
      {"Vendor", "Str", "1 " + Utf16Hex("some text")},
      {"Vendor", "Empty", "1 " + Utf16Hex("")},
      {"Vendor", "Exp", "2 " + Utf16Hex(root + "\\system32\\foo.sys")},
      {"Vendor", "Dirs",
       "7 " + MultiHex(
                  {root, root + "\\system32\\drivers", root + "\\inf", "%13%", "%SystemRoot%\\x"})},
      {"Vendor", "Hex1", "4 12000000"},
      {"Vendor", "Dec1", "4 07000000"},
      {"Vendor", "H1", "4 09000000"},
      {"Vendor", "Wide", "4 01000000"},
      {"Vendor", "Multi", "7 " + MultiHex({"a", "b"})},
      {"Vendor", "List", "7 " + MultiHex({"a", "b", "b", "c"})},
      {"Vendor", "NotAList", "7 " + MultiHex({"b", "c"})},
      {"Vendor", "New", "7 " + MultiHex({"n"})},
      {"Vendor", "Bin", "3 01ffff"},
      {"Vendor", "Untyped", "3 0a"},
      {"Vendor", "NoBytes", "3 -"},
      {"Vendor", "Kept", "1 " + Utf16Hex("old")},
      {"Vendor", "Absent", "novalue"},
      {"Vendor", "Kept2", "novalue"},
      {"Vendor", "Gone", "novalue"},
      {"Vendor", "@", "1 " + Utf16Hex("")},  // cleared: the empty string
      {"Vendor\\Only", "*", "key"},
      {"Vendor\\Only", "Nothing", "novalue"},
      {"Tokens", "Named", "1 " + Utf16Hex("expanded data")},
  };
  std::vector<std::pair<std::string, std::string>> asks;
  // The hive is read in one call, and the answers come in the order of the questions; index i
  // pairs them below.
  for (const auto& c : cases) asks.emplace_back(c.key, c.value);
  const std::vector<std::string> got = windows_.Values(windows_.SoftwareHive(), asks);
  // Must be fatal, since the loop indexes the table by the number of answers.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].expected) << cases[i].key << " " << cases[i].value;
  }

  // libregf reads the same types.
  const std::string listing = reg_test::RegfListing(windows_.SoftwareHive());
  // Each text spans the value's name and the type on the next line, so the right type under
  // another name does not match.
  for (const char* line :
       {" Exp\nType: expandable string (REG_EXPAND_SZ)",
        " Dirs\nType: multi-value string (REG_MULTI_SZ)",
        " Hex1\nType: 32-bit integer little-endian", " Bin\nType: binary data (REG_BINARY)"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  }
}

TEST_F(AddRegTest, RootsAndSubkeys) {
  // Places HKR at ControlSet001\Services\svc for the whole section.
  const AddRegContext service{kAddRegContextService, u"svc"};
  // CurrentControlSet is replaced by ControlSet001 whatever its case, but only as a whole path
  // component: CurrentControlSetX keeps its name. HKLM with an empty subkey writes to the root of
  // the system hive, and HKCR goes to Classes in the software hive.
  ASSERT_EQ(Apply("[S]\n"
                  "HKLM,System\\CurrentControlSet\\Services\\x,V,,ccs\n"
                  "HKLM,system\\currentcontrolset,V,,setroot\n"
                  "HKLM,System\\Setup,V,,setup\n"
                  "HKLM,System\\CurrentControlSetX\\Y,V,,notccs\n"
                  "HKLM,,V,,sysroot\n"
                  "HKLM,SOFTWARE\\Vendor,V,,soft\n"
                  "HKCR,.ext,,,file\n"
                  "HKCR,,V,,classes\n"
                  "HKR,,Foo,0x10001,1\n"
                  "HKR,Parameters,Bar,,p\n",
                  u"S", &service)
                .Code(),
            0u);
  // Each kind has its own base key: Control\Class for a class, Services for an event log, Enum for
  // a device, and for kind 7 the class key named by ClassGuid in [Version].
  const AddRegContext kinds[] = {{kAddRegContextClass, u"cls"},
                                 {kAddRegContextEventLog, u"Eventlog\\System\\src"},
                                 {kAddRegContextEnum, u"ROOT\\DEV"},
                                 {7, u"0000"}};
  // The same line is applied under each context, so only the context can decide where Kind ends
  // up.
  for (const AddRegContext& context : kinds) {
    ASSERT_EQ(Apply("[K]\nHKR,,Kind,0x10001,1\n", u"K", &context).Code(), 0u) << context.kind;
  }

  // Paths here are those stored in the hive file, without the leading "System", because the hive's
  // root is that key.
  const std::vector<std::string> system = windows_.Values(
      windows_.SystemHive(),
      {{"ControlSet001\\Services\\x", "V"},
       {"ControlSet001", "V"},
       {"Setup", "V"},
       {"CurrentControlSetX\\Y", "V"},
       {"", "V"},
       {"ControlSet001\\Services\\svc", "Foo"},
       {"ControlSet001\\Services\\svc\\Parameters", "Bar"},
       {"ControlSet001\\Control\\Class\\cls", "Kind"},
       {"ControlSet001\\Services\\Eventlog\\System\\src", "Kind"},
       {"ControlSet001\\Enum\\ROOT\\DEV", "Kind"},
       {"ControlSet001\\Control\\Class\\{4D36E97B-E325-11CE-BFC1-08002BE10318}\\0000", "Kind"}});
  // Matched to the questions by position, so a new question needs its answer at the same place.
  const std::vector<std::string> expected = {"1 " + Utf16Hex("ccs"),
                                             "1 " + Utf16Hex("setroot"),
                                             "1 " + Utf16Hex("setup"),
                                             "1 " + Utf16Hex("notccs"),
                                             "1 " + Utf16Hex("sysroot"),
                                             "4 01000000",
                                             "1 " + Utf16Hex("p"),
                                             "4 01000000",
                                             "4 01000000",
                                             "4 01000000",
                                             "4 01000000"};
  EXPECT_EQ(system, expected);
  // The leading "Software" disappears in the same way. The .ext line names no value, so its text
  // is the key's default value, "@".
  EXPECT_EQ(windows_.Values(windows_.SoftwareHive(),
                            {{"Vendor", "V"}, {"Classes\\.ext", "@"}, {"Classes", "V"}}),
            (std::vector<std::string>{"1 " + Utf16Hex("soft"), "1 " + Utf16Hex("file"),
                                      "1 " + Utf16Hex("classes")}));
}

TEST_F(AddRegTest, FailingLinesStopTheSection) {
  // A device key is opened and not created, so an absent one fails.
  const AddRegContext enum_missing{kAddRegContextEnum, u"ROOT\\MISSING"};
  // Used with a version section that has no ClassGuid, which leaves the base key unknown.
  const AddRegContext class_guid{7, u"0000"};
  const AddRegContext service{kAddRegContextService, u"svc"};
  // Under HKLM only System and Software paths with something below them pass the root check.
  // "Software\" gets past that check and fails later, with another code, when the key is opened.
  // Binary data is hex without a prefix, so 01 is read but 0x01 is refused. Messages are compared
  // letter by letter, spelling included.
  const struct {
    const char* line;
    const AddRegContext* context;
    const char* version;
    uint32_t code;
    const char* message;
  } cases[] = {
      {"HKCU,Software\\X,V,,x", nullptr, kVersion, ErrAddRegUnsupportedRoot,
       "AddReg('S'): Unsuported HKCU"},
      {"HKU,X,V,,x", nullptr, kVersion, ErrAddRegUnsupportedRoot, "AddReg('S'): Unsuported HKCU"},
      {"HKLM,Hardware\\X,V,,x", nullptr, kVersion, ErrAddRegUnsupportedRoot,
       "AddReg('S'): Unsuported subkey of HKLM"},
      {"HKLM,System,V,,x", nullptr, kVersion, ErrAddRegUnsupportedRoot,
       "AddReg('S'): Unsuported subkey of HKLM"},
      {"HKLM,Software,V,,x", nullptr, kVersion, ErrAddRegUnsupportedRoot,
       "AddReg('S'): Unsuported subkey of HKLM"},
      {"HKLM,Software\\,V,,x", nullptr, kVersion, ErrRegistryAccess,
       "AddReg('S'): Key to change was not opened."},
      {"HKR,,Foo,0x10001,1", nullptr, kVersion, ErrInvalidArgument,
       "AddReg('S'): Invalid argument, no context specified."},
      {"HKR,,V,,x", &enum_missing, kVersion, ErrRegistryAccess,
       "AddReg('S'): Context subkey not created"},
      {"HKR,,V,,x", &class_guid, "[Version]\nSignature=x\n\n", ErrRegistryAccess,
       "Failed to modify the registry as specified by AddReg('S'): Subkey 'ClassGuid' is empty."},
      {"HKLM,Software\\Made,V,0x1x,x", nullptr, kVersion, ErrInfContent,
       "AddReg('S'): Convert failed"},
      {"HKLM,Software\\X,,0x10001,1", nullptr, kVersion, ErrInfContent,
       "AddReg('S'): Invalid flags if value name empty."},
      {"HKLM,Software\\X,N,0x10001", nullptr, kVersion, ErrInfContent,
       "AddReg('S'): Invalid format in 'N', for ."},
      {"HKLM,Software\\X,N,0x10001,zz", nullptr, kVersion, ErrInfContent,
       "AddReg('S'): Invalid format in 'N', for zz."},
      {"HKLM,Software\\X,N,1,01,0x01", nullptr, kVersion, ErrInfContent,
       "AddReg('S'): Invalid format '0x01', number expected."},
      {"HKR,Parameters\\\\Bad,V,,x", &service, kVersion, ErrRegistryAccess,
       "AddReg('S'): Subkey 'Parameters\\\\Bad' not created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A valid line follows the failing one. If any case carried on, the key After would exist in
    // the hive, which all cases share and which is checked once after the loop.
    const std::string body = std::string("[S]\n") + c.line + "\nHKLM,Software\\After,V,,x\n";
    const Common::Error error = Apply(body, u"S", c.context, c.version);
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_EQ(engine_test::MessageOf(error), c.message);
    // These errors originate in AddReg's own checks and wrap no other error.
    EXPECT_EQ(error.GetCause().Code(), 0u);
  }
  // No line after a failing one was applied; a line whose flags do not parse has made its key.
  EXPECT_EQ(windows_.Values(windows_.SoftwareHive(), {{"After", "*"}, {"Made", "*"}}),
            (std::vector<std::string>{"nokey", "key"}));
}

TEST_F(AddRegTest, MissingSectionIsNotTraced) {
  TraceCapture trace;
  // The absent section is reported only through the returned error, which leaves tracing to the
  // caller.
  const Common::Error error = Apply("[Other]\nHKLM,Software\\X,V,,x\n", u"Absent");
  EXPECT_EQ(error.Code(), ErrAddRegSectionMissing);
  EXPECT_EQ(engine_test::MessageOf(error),
            "Cannot modify the registry as specified by AddReg('Absent'): The section cannot be "
            "found.");
  EXPECT_TRUE(trace.Lines().empty());
  // A section that exists but has no lines is a success, unlike a missing one.
  EXPECT_EQ(Apply("[Empty]\n", u"Empty").Code(), 0u);
}

TEST_F(AddRegTest, DirectoryVariablesWithoutSystemRoot) {
  // Without the SFC key the view knows no system root: the paths stay relative to %SystemRoot%.
  std::string system = install_test::DefaultSystemReg();
  // The text to remove is spelled out only for its length; find locates it by the key line alone.
  // If the default text changes, both must follow: a key that is not found makes erase throw.
  system.erase(system.find("[R\\ControlSet001\\Control\\Session Manager\\SFC]"),
               std::string("[R\\ControlSet001\\Control\\Session Manager\\SFC]\n"
                           "\"ProgramFilesDir\"=\"D:\\\\Program Files\"\n\n")
                   .size());
  // The view has to be closed before its file is replaced and opened again afterwards, so that it
  // works on the new hive.
  windows_.Close();
  hive_test::WriteFile(windows_.SystemHive(), reg_test::HiveFromReg(system));
  windows_.Open();
  ASSERT_EQ(Apply("[S]\nHKLM,Software\\V,P,0x10000,%10%,%11%,%12%,%17%\n", u"S").Code(), 0u);
  EXPECT_EQ(windows_.Value(windows_.SoftwareHive(), "V", "P"),
            "7 " + MultiHex({"%SystemRoot%", "%SystemRoot%\\system32",
                             "%SystemRoot%\\system32\\drivers", "%SystemRoot%\\inf"}));
}

TEST_F(AddRegTest, AppendReadsAStoredListOnlyUpToItsSize) {
  // A stored list without its final NULs ends at the end of its data.
  windows_.Close();
  // The four bytes are "ab" in UTF-16LE, without the NUL that ends the string or the one that ends
  // the list.
  hive_test::WriteFile(windows_.SoftwareHive(),
                       reg_test::HiveFromReg(install_test::DefaultSoftwareReg() +
                                             "[R\\Vendor]\n\"Cut\"=hex(7):61,00,62,00\n\n"));
  windows_.Open();
  // Appending rewrites the whole list, so the stored result has both terminators again.
  ASSERT_EQ(Apply("[S]\nHKLM,Software\\Vendor,Cut,0x10008,c\n", u"S").Code(), 0u);
  EXPECT_EQ(windows_.Value(windows_.SoftwareHive(), "Vendor", "Cut"), "7 " + MultiHex({"ab", "c"}));
}

TEST(MultiSzTest, ParseStopsAtTheFirstEmptyStringOrTheBlocksEnd) {
  // Lengths are given explicitly because a string built from the literal alone would stop at its
  // first NUL. In the first block of 8 units, the NUL at index 5 stands where a string should
  // start and ends the list, so "d" is ignored.
  const struct {
    std::u16string block;
    std::vector<std::u16string> expected;
  } cases[] = {
      {std::u16string(u"a\0bc\0\0d\0", 8), {u"a", u"bc"}},
      {std::u16string(u"a\0bc", 4), {u"a", u"bc"}},  // no final NUL: ends at the data's end
      {std::u16string(u"\0x\0", 3), {}},
      {std::u16string(), {}},
  };
  for (const auto& c : cases) {
    // The list starts with an entry to show that parsing appends and does not clear it.
    std::vector<WString> list{u"kept"};
    // The size counts char16_t units, not bytes.
    ParseMultiSz(list, c.block.data(), c.block.size());
    std::vector<WString> expected{u"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(list, expected);
  }
}

TEST(MultiSzTest, BuildDropsEmptyStrings) {
  // An empty string inside the block would read as its end and hide "bc", so it is left out. The
  // six units are a, NUL, b, c, NUL, NUL.
  const std::unique_ptr<char16_t[]> block = BuildMultiSz({u"a", u"", u"bc"});
  EXPECT_EQ(std::u16string(block.get(), 6), std::u16string(u"a\0bc\0\0", 6));
  // A list with nothing to store still gives a valid block that begins with its end mark, not a
  // null pointer.
  EXPECT_EQ(BuildMultiSz({})[0], u'\0');
  EXPECT_EQ(BuildMultiSz({u""})[0], u'\0');
}

}  // namespace
