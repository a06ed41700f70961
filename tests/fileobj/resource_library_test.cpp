// The resource library stand-in through its C interface: finding the section .zip in ELF files of
// both classes (and refusing damaged ones), reading stored and deflated members, and reporting
// read failures as error blobs that never run past their buffer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/error.h"
#include "resource_stub/libresource.h"

namespace {

const std::string kFixtures = HALVANE_FIXTURES;
const std::string kTestArchive = kFixtures + "/test_resources.zip";
constexpr uintptr_t kUntouched = 77;

std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored bytes of the fixtures' payload members.
std::string Payload() {
  std::string payload;
  for (int round = 0; round < 80; ++round) {
    for (int byte = 0; byte < 256; ++byte) payload += static_cast<char>(byte);
  }
  return payload;
}

// A file name as the library passes it: one UTF-16 unit per byte.
std::u16string UnitsOf(const std::string& path) {
  std::u16string units;
  for (unsigned char byte : path) units += static_cast<char16_t>(byte);
  return units;
}

enum class Archive { kInElfSection, kWholeFile };

class ResourceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = InitResourceDataFileApi();
    ASSERT_NE(data_, 0u);
  }

  void TearDown() override {
    for (uintptr_t member : opened_) CloseResourceFileApi(member);
    CloseResourceDataFileApi(data_);
  }

  // The member handle, or kUntouched when the open failed (and left the handle alone).
  uintptr_t Open(const std::string& path, const char* name,
                 Archive archive = Archive::kInElfSection) {
    uintptr_t member = kUntouched;
    const std::u16string units = UnitsOf(path);
    const auto* path_units = reinterpret_cast<const uint16_t*>(units.c_str());
    const bool opened = archive == Archive::kInElfSection
                            ? OpenResourceFileExtApi(&member, path_units, name, data_)
                            : OpenResourceFileZipApi(&member, path_units, name, data_);
    EXPECT_EQ(opened, member != kUntouched) << path << ": " << name;
    if (opened) opened_.push_back(member);
    return member;
  }

  // Reads to the end in chunks of `chunk` bytes; false when a read fails.
  static bool ReadAll(uintptr_t member, uint32_t chunk, std::string& content) {
    std::vector<char> buffer(chunk);
    content.clear();
    for (;;) {
      uint32_t read = 0xFFFFFFFF;
      const bool ok = ReadResourceFileApi(member, buffer.data(), chunk, &read);
      if (read > chunk) return false;
      content.append(buffer.data(), read);
      if (!ok) return false;
      if (read < chunk) return true;
    }
  }

  static Common::Error ErrorOf(uintptr_t member) {
    std::vector<unsigned char> blob(RESOURCE_ERROR_BUFFER_SIZE);
    if (!GetResourceFileErrorApi(member, blob.data(), 0)) return Common::Error();
    return Common::DeserializeError(blob.data(), blob.size());
  }

  uintptr_t data_ = 0;
  std::vector<uintptr_t> opened_;
};

TEST_F(ResourceLibraryTest, FindsTheSectionInWellFormedFilesOfBothClasses) {
  const std::string description = FileContent(HALVANE_BINARY_DIR "/resources/halvane.xml");
  ASSERT_FALSE(description.empty());
  const std::string files[] = {kFixtures + "/good32.elf", kFixtures + "/good64.elf",
                               kFixtures + "/extended32.elf", kFixtures + "/extended64.elf",
                               HALVANE_LIBRARY};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const uintptr_t member = Open(file, "halvane.xml");
    ASSERT_NE(member, kUntouched);
    uint64_t size = 0;
    ASSERT_TRUE(SizeResourceFileApi(member, &size));
    EXPECT_EQ(size, description.size());
    std::string content;
    ASSERT_TRUE(ReadAll(member, 100, content));
    EXPECT_EQ(content, description);
  }
}

TEST_F(ResourceLibraryTest, RefusesDamagedElfFiles) {
  const char* damaged[] = {"big_endian",         "truncated",        "table_past_end",
                           "zip_past_end",       "zip_offset_wraps", "name_table_index_out",
                           "name_outside_table", "zip_nobits",       "no_zip",
                           "zip32_past_end"};
  for (const char* fixture : damaged) {
    EXPECT_EQ(Open(kFixtures + "/" + fixture + ".elf", "halvane.xml"), kUntouched) << fixture;
  }
  // A plain ZIP file is no ELF file, and an ELF file is no ZIP file.
  EXPECT_EQ(Open(kTestArchive, "halvane.xml"), kUntouched);
  EXPECT_EQ(Open(kFixtures + "/good64.elf", "halvane.xml", Archive::kWholeFile), kUntouched);
  EXPECT_NE(Open(kTestArchive, "halvane.xml", Archive::kWholeFile), kUntouched);
}

TEST_F(ResourceLibraryTest, RefusesWhatCannotBeOpened) {
  const std::string good = kFixtures + "/good64.elf";
  EXPECT_EQ(Open(good, "missing.bin"), kUntouched);
  EXPECT_EQ(Open(good, "HALVANE.XML"), kUntouched);  // names are exact
  EXPECT_EQ(Open(kFixtures + "/no_such_file.elf", "halvane.xml"), kUntouched);
  EXPECT_EQ(Open(kFixtures, "halvane.xml"), kUntouched);  // a directory
  EXPECT_EQ(Open("", "halvane.xml"), kUntouched);

  uintptr_t member = kUntouched;
  std::u16string wide = UnitsOf(good);
  wide[1] = u'\u0100';  // not a byte
  EXPECT_FALSE(OpenResourceFileExtApi(&member, reinterpret_cast<const uint16_t*>(wide.c_str()),
                                      "halvane.xml", data_));
  const std::u16string units = UnitsOf(good);
  const auto* path = reinterpret_cast<const uint16_t*>(units.c_str());
  EXPECT_FALSE(OpenResourceFileExtApi(&member, path, "halvane.xml", 0));
  EXPECT_FALSE(OpenResourceFileExtApi(&member, path, nullptr, data_));
  EXPECT_EQ(member, kUntouched);
}

TEST_F(ResourceLibraryTest, ReadsStoredAndDeflatedMembersInAnyChunks) {
  const std::string payload = Payload();
  for (const char* name : {"stored.bin", "halvane.msg"}) {
    const uintptr_t member = Open(kFixtures + "/good32.elf", name);
    ASSERT_NE(member, kUntouched);
    std::string first;
    ASSERT_TRUE(ReadAll(member, 1 << 16, first));
    if (std::string(name) == "stored.bin") {
      EXPECT_EQ(first, payload);
    }
    for (uint32_t chunk : {1u, 7u, 4096u, static_cast<uint32_t>(first.size())}) {
      SCOPED_TRACE(chunk);
      ASSERT_TRUE(RewindResourceFileApi(member));
      std::string again;
      ASSERT_TRUE(ReadAll(member, chunk, again));
      EXPECT_EQ(again, first);
    }
    // At the end a read succeeds with nothing; a read of nothing succeeds anywhere.
    uint32_t read = 5;
    char byte;
    EXPECT_TRUE(ReadResourceFileApi(member, &byte, 1, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(ReadResourceFileApi(member, nullptr, 0, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(GetResourceFileErrorApi(member, &byte, 0));  // no error: nothing written
  }
}

TEST_F(ResourceLibraryTest, DamagedDeflateDataFailsWithItsOwnErrorUntilRewound) {
  const std::string archive = kFixtures + "/good64.elf";
  const uintptr_t member = Open(archive, "corrupt.bin");
  ASSERT_NE(member, kUntouched);
  std::vector<unsigned char> blob(RESOURCE_ERROR_BUFFER_SIZE);
  EXPECT_FALSE(GetResourceFileErrorApi(member, blob.data(), 0));

  std::string content;
  EXPECT_FALSE(ReadAll(member, 4096, content));
  const Common::Error error = ErrorOf(member);
  EXPECT_EQ(error.Code(), RESOURCE_ERROR_READ);
  EXPECT_NE(error.GetNumberField("zip_error"), 0);
  ASSERT_NE(error.GetAnsiField("member"), nullptr);
  EXPECT_STREQ(error.GetAnsiField("member"), "corrupt.bin");
  ASSERT_NE(error.GetAnsiField("archive"), nullptr);
  EXPECT_EQ(error.GetAnsiField("archive"), archive);
  std::u16string message;
  error.GetMessage(message);
  EXPECT_EQ(message.rfind(u"Reading a member of the resource archive failed: ", 0), 0u);
  EXPECT_FALSE(GetResourceFileErrorApi(member, blob.data(), 1));  // the reserved word must be 0

  // The failed stream stays failed, without a byte, until it is rewound.
  char byte;
  uint32_t read = 5;
  EXPECT_FALSE(ReadResourceFileApi(member, &byte, 1, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(RewindResourceFileApi(member));
  EXPECT_FALSE(GetResourceFileErrorApi(member, blob.data(), 0));
  EXPECT_FALSE(ReadAll(member, 4096, content));
  EXPECT_EQ(ErrorOf(member).Code(), RESOURCE_ERROR_READ);
}

TEST_F(ResourceLibraryTest, MemberShorterThanItsStatedSizeNeverReadsAsComplete) {
  const uintptr_t member = Open(kFixtures + "/good64.elf", "short.bin");
  ASSERT_NE(member, kUntouched);
  uint64_t size = 0;
  ASSERT_TRUE(SizeResourceFileApi(member, &size));
  const std::string payload = Payload();
  EXPECT_EQ(size, payload.size() + 1000);
  std::string content;
  EXPECT_FALSE(ReadAll(member, 1 << 16, content));
  EXPECT_EQ(content, payload);  // what the data holds, and not a byte more
  const uint32_t code = ErrorOf(member).Code();
  EXPECT_TRUE(code == RESOURCE_ERROR_INCONSISTENT || code == RESOURCE_ERROR_READ) << code;
}

TEST_F(ResourceLibraryTest, ErrorBlobNeverRunsPastItsBuffer) {
  // The same archive under a name that just fits the path limit: its "archive" field cannot fit
  // into the blob as well and is left out, while the record stays whole.
  std::string path = kFixtures + "/";
  while (path.size() + 2 + sizeof "test_resources.zip" <= 4096) path += "./";
  path += "test_resources.zip";
  ASSERT_LT(path.size(), 4096u);
  for (const std::string& archive : {kTestArchive, path}) {
    SCOPED_TRACE(archive.size());
    const uintptr_t member = Open(archive, "corrupt.bin", Archive::kWholeFile);
    ASSERT_NE(member, kUntouched);
    std::string content;
    EXPECT_FALSE(ReadAll(member, 4096, content));
    std::vector<unsigned char> buffer(RESOURCE_ERROR_BUFFER_SIZE + 512, 0xA5);
    ASSERT_TRUE(GetResourceFileErrorApi(member, buffer.data(), 0));
    for (size_t i = RESOURCE_ERROR_BUFFER_SIZE; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xA5) << "written past the buffer at " << i;
    }
    const Common::Error error = Common::DeserializeError(buffer.data(), RESOURCE_ERROR_BUFFER_SIZE);
    EXPECT_EQ(error.Code(), RESOURCE_ERROR_READ);
    EXPECT_STREQ(error.GetAnsiField("member"), "corrupt.bin");
    const char* stored_path = error.GetAnsiField("archive");
    if (archive.size() < 1000) {
      ASSERT_NE(stored_path, nullptr);
      EXPECT_EQ(stored_path, archive);
    } else {
      EXPECT_EQ(stored_path, nullptr);
    }
  }
}

}  // namespace
