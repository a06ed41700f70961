#include "framework/guid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/system_locations.h"
#include "tests/framework/python_oracle.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the GUID fields are little-endian here");

// The GUID as it lies in memory: the Windows layout is the byte order of the fields.
std::string BytesOf(const GUID& guid) {
  return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

TEST(Guid, FormatsTheFieldsThenTheBytes) {
  GUID guid;
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  std::memcpy(&guid, bytes, sizeof guid);
  EXPECT_EQ(guid.data1, 0x03020100u);
  EXPECT_EQ(GuidToString(guid), "03020100-0504-0706-0809-0A0B0C0D0E0F");

  std::memset(&guid, 0xFF, sizeof guid);
  EXPECT_EQ(GuidToString(guid), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST(Guid, OnlyKindZeroIsMade) {
  GUID guid;
  std::memset(&guid, 0x5A, sizeof guid);
  EXPECT_FALSE(CreateGuid(guid, 1));
  EXPECT_FALSE(CreateGuid(guid, -1));
  EXPECT_EQ(BytesOf(guid), std::string(16, '\x5A'));
}

TEST(Guid, TenThousandRandomGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    GUID guid;
    ASSERT_TRUE(CreateGuid(guid, kGuidRandom));
    const std::string text = GuidToString(guid);
    ASSERT_EQ(text.size(), 36u);
    ASSERT_EQ(text[14], '4') << text;
    ASSERT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    ASSERT_TRUE(seen.insert(text).second) << "repeated " << text;
  }
}

// Python's uuid module reads the Windows layout (bytes_le) independently of our formatter.
TEST(Guid, LayoutFormatVersionAndVariantMatchPython) {
  std::vector<GUID> guids(200);
  std::string hex_list;
  for (GUID& guid : guids) {
    ASSERT_TRUE(CreateGuid(guid, kGuidRandom));
    hex_list += Hex(BytesOf(guid)) + ",";
  }
  const std::string output = halvane_test::RunPython(
      "import sys, uuid\n"
      "for h in \"" +
      hex_list +
      "\".split(\",\")[:-1]:\n"
      "    u = uuid.UUID(bytes_le=bytes.fromhex(h))\n"
      "    print(str(u).upper(), u.version, u.variant == uuid.RFC_4122)");
  if (output.empty()) GTEST_SKIP() << "python3 not available";
  std::istringstream lines(output);
  for (const GUID& guid : guids) {
    std::string text, version, rfc_variant;
    ASSERT_TRUE(lines >> text >> version >> rfc_variant);
    EXPECT_EQ(GuidToString(guid), text);
    EXPECT_EQ(version, "4");
    EXPECT_EQ(rfc_variant, "True");
  }
}

// The random source is opened once per process, so these run in a fresh process each (the
// threadsafe death-test style re-executes the test program).

// The bytes that rand() gives after srand(seed).
std::string RandBytes(unsigned seed, size_t count) {
  srand(seed);
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(rand() & 0xFF);
  return bytes;
}

// Whether the GUID's bytes equal `expected` outside the version nibble and the variant bits.
bool SameOutsideVersionAndVariant(const GUID& guid, const std::string& expected) {
  std::string actual = BytesOf(guid);
  std::string wanted = expected;
  actual[7] &= 0x0F;
  wanted[7] &= 0x0F;
  actual[8] &= 0x3F;
  wanted[8] &= 0x3F;
  return actual == wanted;
}

// Makes a GUID with the device at `path`; the fault found, or "" when its first bytes equal
// `device_bytes` and the rest came from rand() seeded with the current time.
std::string FallbackFault(const char* path, const std::string& device_bytes) {
  SystemLocations locations = GetSystemLocations();
  locations.random_source = path;
  SetSystemLocationsForTesting(locations);
  const time_t before = time(nullptr);
  GUID guid;
  if (!CreateGuid(guid, kGuidRandom)) return "CreateGuid failed";
  const time_t after = time(nullptr);
  const std::string made = GuidToString(guid);
  if (made[14] != '4' || std::string("89AB").find(made[19]) == std::string::npos) {
    return "not a version 4 GUID: " + made;
  }
  for (time_t seed = before; seed <= after; ++seed) {
    const std::string expected =
        device_bytes + RandBytes(static_cast<unsigned>(seed), 16 - device_bytes.size());
    if (SameOutsideVersionAndVariant(guid, expected)) return "";
  }
  return "bytes " + Hex(BytesOf(guid)) + " are not the device bytes followed by rand()";
}

[[noreturn]] void ExitWith(const std::string& fault) {
  if (!fault.empty()) fprintf(stderr, "%s\n", fault.c_str());
  _exit(fault.empty() ? 0 : 1);
}

TEST(GuidFallback, MissingDeviceFallsBackToSeededRand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWith(FallbackFault("/nonexistent/halvane-random", "")),
              ::testing::ExitedWithCode(0), "");
}

// Whether some open descriptor of this process refers to `path`, with close-on-exec set.
bool OpenCloseOnExec(const std::string& path) {
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (path == target) return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return false;
}

// A device that ends after 5 bytes: they are used, the end of the file stops reading and the rest
// comes from rand(); the device stays open, close-on-exec.
std::string ShortDeviceFault() {
  std::string path = std::string(GetSystemLocations().temp_dir) + "/halvane-guid-XXXXXX";
  const int fd = mkstemp(&path[0]);
  const std::string device_bytes("\x10\x32\x54\x76\x98", 5);
  if (fd < 0) return "cannot make the device file";
  const bool written = write(fd, device_bytes.data(), device_bytes.size()) == 5;
  close(fd);
  std::string fault = written ? FallbackFault(path.c_str(), device_bytes) : "cannot write";
  if (fault.empty() && !OpenCloseOnExec(path)) fault = "the device is not kept open close-on-exec";
  unlink(path.c_str());
  return fault;
}

TEST(GuidFallback, ShortDeviceIsCompletedWithRand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWith(ShortDeviceFault()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
