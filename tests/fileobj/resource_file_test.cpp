// Resource streams through ResourceOpenHook, the archive that the library file carries, and the
// message catalog loaded at start-up. This program carries the test archive in its own section
// .zip (the library's four members and the fixtures), so the hook reads from it.
#include "fileobj/resource_file.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/file_error.h"
#include "fileobj/message_catalog_loader.h"
#include "framework/error_record.h"
#include "framework/message_catalog.h"
#include "message_ids.h"
#include "resource_stub/libresource.h"
#include "tests/fileobj/child_process.h"

namespace {

// Checks the resource streams and the message catalog against outside tools and prepared inputs.
// The archive is first cut out of the library file with binutils and listed and unpacked with
// unzip, and the streams opened by name must give the same bytes. Further tests use stored,
// corrupt and truncated members to pin down how a stream holds an error and what it does
// meanwhile. The rest covers turning an error blob into an error, and loading the catalog, whose
// published address range decides whether an error record refers to a text or copies it.
const char* const kLibraryMembers[] = {"halvane.msg", "assistant.inf", "drovan_assistant.exe",
                                       "halvane.xml"};

// The status is the wait status from pclose, not a bare exit code, so tests compare it with 0
// alone. It is -1 when the command could not be started.
struct CommandResult {
  int status;
  std::string output;
};

// Runs a shell command of the oracles (binutils, unzip) and collects its standard output.
CommandResult RunCommand(const std::string& command) {
  CommandResult result{-1, std::string()};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  // Waits for the command to finish, so files it writes are complete when RunCommand returns.
  result.status = pclose(pipe);
  return result;
}

// A directory of its own under the temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/halvane-resources-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    // The path stays empty when the folder could not be made, and then there is nothing to remove.
    if (!path_.empty()) RunCommand("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::unique_ptr<si_file> OpenMember(const char* name) {
  // The caller owns the stream; a null from the hook stays null, which is how a missing member
  // shows.
  return std::unique_ptr<si_file>(ResourceOpenHook(name));
}

// Reads the stream to its end in blocks of 32768 bytes, as the stream copy does.
std::string ReadToEnd(si_file& file) {
  std::string content;
  std::vector<char> block(32768);
  for (;;) {
    uint32_t count = 0;
    file.Read(block.data(), static_cast<uint32_t>(block.size()), count);
    // Appended before the error check, so bytes delivered ahead of a failure are kept. A short
    // block does not end the loop; an error or a count of zero does. The result alone does not
    // tell whether the stream was complete, so callers also look at good() or failed().
    content.append(block.data(), count);
    if (file.failed() || count == 0) return content;
  }
}

std::u16string MessageOf(const Common::Error& error) {
  std::u16string message;
  error.GetMessage(message);
  return message;
}

TEST(ResourceArchiveTest, LibraryCarriesTheFourMembersInASectionThatIsNotLoaded) {
  const std::string library = HALVANE_LIBRARY;
  const CommandResult sections = RunCommand("readelf -S -W '" + library + "'");
  ASSERT_EQ(sections.status, 0);
  std::istringstream lines(sections.output);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    // The section number in brackets may be padded with a space, as in "[ 1]", so splitting starts
    // behind the bracket to keep the name in field 0.
    const size_t bracket = line.find(']');
    if (bracket == std::string::npos) continue;
    std::istringstream fields(line.substr(bracket + 1));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    if (field.empty() || field[0] != ".zip") continue;
    found = true;
    // name, type, address, offset, size, entry size, [flags,] link, info, alignment
    ASSERT_TRUE(field.size() == 9 || field.size() == 10) << line;
    // readelf leaves the flags column blank when a section has none, which gives 9 fields; with
    // flags there are 10 and they are field 6. An 'A' there would mean that the section takes up
    // memory at run time.
    if (field.size() == 10) {
      EXPECT_EQ(field[6].find('A'), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(found);
  // The program header listing also maps sections to segments, so the name's absence shows that no
  // segment covers the section.
  const CommandResult segments = RunCommand("readelf -l -W '" + library + "'");
  ASSERT_EQ(segments.status, 0);
  EXPECT_EQ(segments.output.find(".zip"), std::string::npos);

  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string archive = scratch.path() + "/archive.zip";
  // objcopy rewrites its input unless it is given an output file.
  ASSERT_EQ(RunCommand("objcopy --dump-section .zip='" + archive + "' '" + library + "' '" +
                       scratch.path() + "/copy.so'")
                .status,
            0);
  // unzip -t unpacks the members and checks their checksums without writing files.
  EXPECT_EQ(RunCommand("unzip -tq '" + archive + "'").status, 0);
  // Stripping keeps the section as it is.
  const std::string stripped = scratch.path() + "/stripped.so";
  ASSERT_EQ(RunCommand("strip -o '" + stripped + "' '" + library + "'").status, 0);
  ASSERT_EQ(RunCommand("objcopy --dump-section .zip='" + scratch.path() + "/kept.zip' '" +
                       stripped + "' '" + scratch.path() + "/copy2.so'")
                .status,
            0);
  // Byte for byte the same archive must come out of the stripped copy.
  EXPECT_EQ(RunCommand("cmp '" + archive + "' '" + scratch.path() + "/kept.zip'").status, 0);
  // Lists bare names in archive order, so the order of the members is checked as well as their
  // names.
  EXPECT_EQ(RunCommand("unzip -Z1 '" + archive + "'").output,
            "halvane.msg\nassistant.inf\ndrovan_assistant.exe\nhalvane.xml\n");

  for (const char* name : kLibraryMembers) {
    SCOPED_TRACE(name);
    const CommandResult expected = RunCommand("unzip -p '" + archive + "' " + name);
    ASSERT_EQ(expected.status, 0);
    // unzip -l: "  <length>  <date> <time>   <name>"
    const std::string listing = RunCommand("unzip -l '" + archive + "' " + name).output;
    const size_t at = listing.find(std::string("   ") + name);
    ASSERT_NE(at, std::string::npos);
    // Steps back to the start of the line that holds the name. The number parser skips the leading
    // blanks and stops behind the length, the first column.
    const size_t line_start = listing.rfind('\n', at) + 1;
    const uint64_t listed_size = std::strtoull(listing.c_str() + line_start, nullptr, 10);

    // The hook reads the archive in this test program while the expected bytes come from the
    // library file, so a match also shows that both carry the same members.
    std::unique_ptr<si_file> file = OpenMember(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), listed_size);
    EXPECT_EQ(ReadToEnd(*file), expected.output);
    EXPECT_TRUE(file->good());
  }
}

TEST(ResourceFileTest, MissingMemberGivesNull) {
  EXPECT_EQ(OpenMember("missing.bin"), nullptr);
  EXPECT_EQ(OpenMember(""), nullptr);
}

TEST(ResourceFileTest, StreamSizesRewindsAndReadsNothingForSizeZero) {
  std::unique_ptr<si_file> file = OpenMember("stored.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 20480u);
  const std::string first = ReadToEnd(*file);
  EXPECT_EQ(first.size(), 20480u);
  uint32_t count = 9;
  char byte;
  // The stream is at its end here. A request for zero bytes must still set the count, from 9 to 0,
  // and must not store an error.
  file->Read(&byte, 0, count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(file->good());
  file->Rewind();
  EXPECT_TRUE(file->good());
  // A second full pass after Rewind has to repeat the first one exactly.
  EXPECT_EQ(ReadToEnd(*file), first);
}

TEST(ResourceFileTest, ControlIsNotSupportedAndKeepsAPendingError) {
  std::unique_ptr<si_file> file = OpenMember("halvane.xml");
  ASSERT_NE(file, nullptr);
  // A null request is enough, as the stream answers Control with "not supported".
  file->Control(nullptr);
  EXPECT_EQ(file->GetError().Code(), FileErrNotSupported);
  EXPECT_EQ(MessageOf(file->GetError()), u"The operation is not supported.");
  // SetError replaces the error held from the first call. The second Control must then leave this
  // one in place and not put its own over it.
  file->SetError(Common::Error(1, FileErrRead));
  file->Control(nullptr);
  EXPECT_EQ(file->GetError().Code(), FileErrRead);
}

TEST(ResourceFileTest, FailedReadCarriesTheResourceLibrarysErrorAndStopsReading) {
  std::unique_ptr<si_file> file = OpenMember("corrupt.bin");
  ASSERT_NE(file, nullptr);
  // Only the failure matters here, so whatever was read before it is dropped.
  ReadToEnd(*file);
  ASSERT_TRUE(file->failed());
  const Common::Error error = file->GetError();
  EXPECT_EQ(error.Code(), RESOURCE_ERROR_READ);
  EXPECT_STREQ(error.GetAnsiField("member"), "corrupt.bin");
  EXPECT_NE(error.GetNumberField("zip_error"), 0);

  // While the error is held nothing is read and the error stays as it was.
  std::vector<char> buffer(100);
  uint32_t count = 7;
  file->Read(buffer.data(), 100, count);
  EXPECT_EQ(count, 0u);
  // Compares the records' addresses, not just the codes: the very same error must still be held.
  EXPECT_EQ(file->GetError().Record(), error.Record());
  // While an error is held the size reads as 0, so a size taken from a failed stream says nothing
  // about the member.
  EXPECT_EQ(file->GetSize(), 0u);
  file->Rewind();
  EXPECT_EQ(file->GetError().Record(), error.Record());

  // Once the error is taken out, reads reach the resource library again (and fail again there).
  EXPECT_EQ(TakeError(*file).Code(), RESOURCE_ERROR_READ);
  // The new failure makes a new record, which is what tells a real second attempt from a leftover
  // of the first. The local copy still refers to the old record for the comparison.
  file->Read(buffer.data(), 100, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->GetError().Code(), RESOURCE_ERROR_READ);
  EXPECT_NE(file->GetError().Record(), error.Record());
}

TEST(ResourceFileTest, TruncatedMemberIsNeverReadAsComplete) {
  std::unique_ptr<si_file> file = OpenMember("short.bin");
  ASSERT_NE(file, nullptr);
  const uint64_t size = file->GetSize();
  const std::string content = ReadToEnd(*file);
  // The size is what the archive declares. Fewer bytes arrive, and the stream must end in an error
  // and not in a plain end of data.
  EXPECT_LT(content.size(), size);
  EXPECT_TRUE(file->failed());
}

// Builds a blob of one record {code, tag 0x0102030405060708, message "blob"}.
std::vector<unsigned char> BlobOf(uint32_t code, unsigned char version = 1) {
  // Layout: one version byte, four bytes of code, eight of tag, the text, then the closing zeros.
  // With the text "blob" that makes 1 + 4 + 8 + 4 + 6 = 23 bytes.
  std::vector<unsigned char> blob = {version};
  // Lowest byte first: 0xC80001 is stored as 01 00 C8 00. The tag below follows the same order.
  for (int i = 0; i < 4; ++i) blob.push_back(static_cast<unsigned char>(code >> (8 * i)));
  for (unsigned char b : {8, 7, 6, 5, 4, 3, 2, 1}) blob.push_back(b);
  for (char c : std::string("blob")) blob.push_back(static_cast<unsigned char>(c));
  blob.insert(blob.end(), {0, 0, 0, 0, 0, 0});  // message NUL, fields' end, list end
  return blob;
}

TEST(ResourceFileTest, ResourceErrorIsTakenOnlyWhenTheBlobYieldsARecord) {
  // The stream's own error is the fallback; comparing record addresses below shows that it comes
  // back itself and not as a copy.
  const Common::Error own = MakeFileError(1, FileErrRead, FileMsgRead);
  const std::vector<unsigned char> good = BlobOf(0xC80001);
  const std::vector<unsigned char> wrong_version = BlobOf(0xC80001, 2);
  const std::vector<unsigned char> code_zero = BlobOf(0);
  const unsigned char version_only[] = {1};

  const Common::Error taken = ChooseResourceError(good.data(), good.size(), own);
  EXPECT_EQ(taken.Code(), 0xC80001u);
  EXPECT_EQ(taken.GetTag(), 0x0102030405060708u);
  EXPECT_EQ(MessageOf(taken), u"blob");

  // A blob that yields no record must not turn the failure into success.
  EXPECT_EQ(ChooseResourceError(nullptr, 0, own).Record(), own.Record());
  EXPECT_EQ(ChooseResourceError(wrong_version.data(), wrong_version.size(), own).Record(),
            own.Record());
  // Code 0 means no error, so a record that carries it is refused although the blob is otherwise
  // well formed.
  EXPECT_EQ(ChooseResourceError(code_zero.data(), code_zero.size(), own).Record(), own.Record());
  // The version is right but nothing follows it, so there is no record to take.
  EXPECT_EQ(ChooseResourceError(version_only, sizeof version_only, own).Record(), own.Record());
}

// Entries are untyped because the catalog mixes 8-bit and UTF-16 texts; the caller casts to the
// kind it expects.
const void* Text(uint32_t index) { return MessageCatalog[index]; }

TEST(MessageCatalogTest, IsLoadedBeforeTheProgramRuns) {
  ASSERT_NE(CatalogText(MessageId::kFileDoesNotExist), nullptr);
  EXPECT_EQ(std::u16string(CatalogText(MessageId::kFileDoesNotExist)),
            u"The specified file does not exist.");
  EXPECT_STREQ(static_cast<const char*>(Text(MessageId::kPluralRuleNumber)), "1");
  EXPECT_EQ(std::u16string(CatalogText(MessageId::kDsdtUnknownExtendedOp)),
            u"DSDT table parsing was stopped because an unknown extended operation "
            u"'0x{0,number,hex}' was found.");
  // Entry 0 is an empty text and not a null pointer.
  EXPECT_EQ(std::u16string(CatalogText(0)), u"");
  for (uint32_t i = 0; i < MessageCatalogCount; ++i) {
    ASSERT_TRUE(IsCatalogText(Text(i))) << i;
    // The entries on this list hold char texts, which may start at an odd address. The others are
    // read as char16_t and must be aligned for it.
    if (std::find(std::begin(MessageId::kEightBitEntries), std::end(MessageId::kEightBitEntries),
                  i) == std::end(MessageId::kEightBitEntries)) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(Text(i)) % alignof(char16_t), 0u) << i;
    }
  }
}

uintptr_t MessageSlot(const Common::Error& error) {
  // The slot holds one of two things: the address of a catalog text, or the offset from the
  // record's start to a text copied behind it.
  return reinterpret_cast<const Common::ErrorTextRecord*>(error.Record())->message;
}

TEST(MessageCatalogTest, ErrorRecordsReferenceCatalogTextsAndCopyOthers) {
  const char16_t* entry = CatalogText(MessageId::kFileDoesNotExist);
  const Common::Error referenced(1, FileErrNotFound, entry);
  // The record is no larger than its fixed part, so no text was appended to it.
  EXPECT_EQ(referenced.Record()->size, sizeof(Common::ErrorTextRecord));
  EXPECT_EQ(MessageSlot(referenced), reinterpret_cast<uintptr_t>(entry));

  // Same characters at an address outside the catalog: the choice between referring and copying
  // goes by address, not by content. The copy starts right behind the fixed part, hence the offset
  // equal to its size.
  const std::u16string copy(entry);
  const Common::Error copied(1, FileErrNotFound, copy.c_str());
  EXPECT_EQ(MessageSlot(copied), sizeof(Common::ErrorTextRecord));
  EXPECT_EQ(MessageOf(copied), MessageOf(referenced));
}

TEST(MessageCatalogTest, RefusesEveryDamagedCatalog) {
  const char* damaged[] = {"count1242.msg",  "count1244.msg",          "cut_offsets.msg",
                           "cut_text.msg",   "bad_offset.msg",         "no_terminator.msg",
                           "odd_offset.msg", "utf16_unterminated.msg", "missing.msg"};
  for (const char* name : damaged) {
    SCOPED_TRACE(name);
    // The table is local, so a failed load cannot disturb the catalog that the other tests use.
    std::vector<const void*> table(MessageCatalogCount, nullptr);
    char* block = nullptr;
    EXPECT_FALSE(LoadMessageCatalog(name, table.data(), MessageCatalogCount, block));
    delete[] block;
    // A refused file must leave no slot filled, even when the damage is found late, so a caller
    // never sees a half-loaded table.
    EXPECT_EQ(std::count(table.begin(), table.end(), nullptr),
              static_cast<ptrdiff_t>(table.size()));
    // The catalog in use is untouched.
    EXPECT_TRUE(IsCatalogText(CatalogText(MessageId::kFileDoesNotExist)));
  }
}

TEST(MessageCatalogTest, LoadsACatalogWithBytesAfterItsTextArea) {
  // A successful load publishes its block as the catalog range: done in a child.
  const std::string report = halvane_test::RunInChild([]() -> std::string {
    std::vector<const void*> table(MessageCatalogCount, nullptr);
    char* block = nullptr;
    if (!LoadMessageCatalog("extra_bytes.msg", table.data(), MessageCatalogCount, block))
      return "not loaded";
    const auto* text = static_cast<const char16_t*>(table[MessageId::kFileDoesNotExist]);
    if (std::u16string(text) != u"The specified file does not exist.") return "wrong text";
    // Only one block is the published range at a time. After this load the start-up catalog's
    // texts no longer count as catalog texts, which would break other tests in the same process.
    if (!IsCatalogText(text) || IsCatalogText(CatalogText(MessageId::kFileDoesNotExist)))
      return "the new block is not the published range";
    if (std::strcmp(static_cast<const char*>(table[MessageId::kPluralRuleNumber]), "1") != 0)
      return "wrong 8-bit text";
    // An empty report stands for success; the other returns name the check that failed, and the
    // parent prints them through the comparison.
    return "";
  });
  EXPECT_EQ(report, "");
}

}  // namespace
