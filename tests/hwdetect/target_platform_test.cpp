/*
 * Runs platform detection against ntdll.dll images placed in scratch volumes, then checks the
 * platform found, the name lookups and the errors raised. The images are DLLs compiled once for
 * the suite, or a header-only buffer built by hand, and tests change single bytes to reach other
 * machines or failures. An image goes from a byte vector to a file in a volume, which is opened as
 * a HostVolumeDir and handed to DetectPlatform. Failures are observed twice, as a thrown
 * Common::Error and as a recorded trace, so the recorder has to be alive before the call.
 */
#include "hwdetect/target_platform.h"

#include <gtest/gtest.h>

#include "fileobj/dir.h"
#include "fileobj/host_volume_dir.h"
#include "framework/error.h"
#include "tests/hwdetect/hw_test_support.h"

namespace {

using halvane_test::ScratchDir;
using halvane_test::TraceRecorder;
using Bytes = std::vector<uint8_t>;

// Real DLLs of both x86 architectures, built once with mingw-w64.
class TargetPlatformTest : public ::testing::Test {
 protected:
  // Compiling is slow, so the DLLs are built once and shared through the static tools_. Nothing is
  // asserted here: the test that needs the DLLs checks their size and skips.
  static void SetUpTestSuite() {
    tools_ = new ScratchDir;
    const std::string source = *tools_ / "ntdll.c";
    halvane_test::WriteText(source, "int probe(void) { return 1; }\n");
    for (const char* arch : {"i686", "x86_64"}) {
      const std::string dll = *tools_ / (std::string(arch) + ".dll");
      const std::string compiler = std::string(arch) + "-w64-mingw32-gcc";
      if (!halvane_test::HaveTool(compiler)) continue;
      halvane_test::CommandOutput(compiler + " -shared -o " + halvane_test::Quoted(dll) + " " +
                                  halvane_test::Quoted(source) + " 2>&1");
    }
  }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }

  static Bytes Dll(const std::string& arch) {
    return halvane_test::ReadBytes(*tools_ / (arch + ".dll"));
  }

  // The volume's root with `ntdll` as Windows\system32\ntdll.dll (none when empty).
  std::unique_ptr<HostVolumeDir> Volume(const Bytes& ntdll) {
    // An empty buffer means no file at all, not a file of zero length; the Windows directory
    // exists either way.
    halvane_test::MakeDirs(volume_ / "Windows");
    if (!ntdll.empty()) halvane_test::WriteBytes(volume_ / "Windows/system32/ntdll.dll", ntdll);
    return HostVolumeDir::OpenVolume(volume_.path());
  }

  static ScratchDir* tools_;
  ScratchDir volume_;
};

ScratchDir* TargetPlatformTest::tools_ = nullptr;

// The smallest image the detection needs: a DOS header and, at e_lfanew, the PE signature and
// the file header.
Bytes MinimalImage(uint16_t machine, uint32_t lfanew = 0x40) {
  // 24 bytes are the 4 of the signature and the 20 of the file header, so the default offset 0x40
  // gives an image of 88 bytes.
  Bytes image(lfanew + 24, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // e_lfanew is little-endian at 0x3C: 0x40 is stored as 40 00 00 00.
  for (int i = 0; i < 4; ++i) image[0x3C + i] = static_cast<uint8_t>(lfanew >> (8 * i));
  image[lfanew] = 'P';
  image[lfanew + 1] = 'E';
  // Machine is the first field after the 4 signature bytes, low byte first: 0x8664 becomes 64 86.
  image[lfanew + 4] = machine & 0xFF;
  image[lfanew + 5] = machine >> 8;
  return image;
}

// The image with its Machine field replaced.
Bytes Patched(Bytes image, uint16_t machine) {
  // The offset is read from the image because a linker chooses where the headers go. The image
  // must have at least 64 bytes; it is a copy, so the caller's stays as it was.
  const uint32_t lfanew = image[0x3C] | image[0x3D] << 8 | image[0x3E] << 16 | image[0x3F] << 24;
  image[lfanew + 4] = machine & 0xFF;
  image[lfanew + 5] = machine >> 8;
  return image;
}

TEST_F(TargetPlatformTest, MachineOfTheImage) {
  const Bytes i686 = Dll("i686"), x86_64 = Dll("x86_64");
  // 64 bytes is the size of the DOS header, and Patched reads up to its last byte.
  if (i686.size() < 64 || x86_64.size() < 64) GTEST_SKIP() << "mingw-w64 could not build the DLLs";
  // The patched cases leave every other header as the compiler wrote it, so the result must follow
  // Machine alone. An unsupported machine yields PlatformNone rather than an error.
  struct Case {
    const char* what;
    Bytes image;
    Platform expected;
  } cases[] = {
      {"i686 DLL", i686, PlatformX86},
      {"x86_64 DLL", x86_64, PlatformX64},
      {"Itanium", Patched(i686, 0x0200), PlatformIa64},
      {"ARM", Patched(x86_64, 0x01C4), PlatformNone},
      {"headers only", MinimalImage(0x8664), PlatformX64},
  };
  for (const Case& c : cases) {
    ScratchDir volume;
    halvane_test::WriteBytes(volume / "Windows/System32/ntdll.dll", c.image);
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(volume.path());
    EXPECT_EQ(DetectPlatform(root.get(), u"Windows"), c.expected) << c.what;
    // The directory was created as "Windows" and is opened as "windows", so the lookup has to
    // ignore case. The caller owns the returned directory.
    std::unique_ptr<rio_dir> windows(root->OpenDir(u"windows"));
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(DetectPlatform(windows.get()), c.expected) << c.what;
  }
}

TEST(PlatformNames, DecorationAndNameOfEachPlatform) {
  const struct {
    uint32_t platform;
    const char16_t* decoration;
    std::u16string name;
  } cases[] = {
      {PlatformX86, u"ntx86", u"x86"},
      {PlatformIa64, u"ntia64", u"ia64"},
      {PlatformX64, u"ntamd64", u"amd64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(PlatformDecoration(c.platform)), c.decoration) << c.platform;
    EXPECT_EQ(PlatformName(c.platform), c.name) << c.platform;
  }
  // An unknown platform has a null decoration but an empty name, so callers must test the
  // decoration before making a string of it.
  for (const uint32_t other : {uint32_t{PlatformNone}, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(PlatformDecoration(other), nullptr) << other;
    EXPECT_EQ(std::u16string(PlatformName(other)), u"") << other;
  }
}

TEST_F(TargetPlatformTest, EachStepFailsWithItsMessageTracedAndThrown) {
  Bytes bad_magic = MinimalImage(0x014C);
  bad_magic[0] = 'N';
  Bytes bad_signature = MinimalImage(0x014C);
  // The signature starts at 0x40, so this turns "PE" into "PX".
  bad_signature[0x41] = 'X';
  // 40 bytes end before e_lfanew at offset 60, so the DOS header cannot be read whole.
  const Bytes forty_bytes(bad_signature.begin(), bad_signature.begin() + 40);
  Bytes past_end = MinimalImage(0x014C);
  // The image has 88 bytes, so offset 4160 lies far beyond its end.
  past_end[0x3D] = 0x10;  // e_lfanew 0x1040
  struct Case {
    const char* what;
    Bytes ntdll;
    const char* message;
    bool cause;
  } cases[] = {
      {"no System32", {}, "Unable to open 'ntdll.dll'.", true},
      {"40 bytes", forty_bytes, "Failed access 'ntdll.dll', to detect platform.", false},
      {"bad magic", bad_magic, "'ntdll.dll' magic doesn't equal.", false},
      // The POSIX file accepts a seek past the end; the read there brings nothing.
      {"e_lfanew past the end", past_end, "Read 'ntdll.dll' image header failed.", false},
      {"bad PE signature", bad_signature, "Image 'ntdll.dll' nt signature doesn't equal", false},
  };
  for (const Case& c : cases) {
    ScratchDir volume;
    halvane_test::MakeDirs(volume / "Windows");
    if (!c.ntdll.empty()) halvane_test::WriteBytes(volume / "Windows/System32/ntdll.dll", c.ntdll);
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(volume.path());
    TraceRecorder trace;
    try {
      DetectPlatform(root.get(), u"Windows");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x1d0007u) << c.what;
      std::u16string message;
      error.GetMessage(message);
      EXPECT_EQ(halvane_test::Utf8(message), c.message) << c.what;
      EXPECT_EQ(error.GetCause().Code() != 0, c.cause) << c.what;
      // Exactly one trace: the error is not reported again on its way to the caller.
      ASSERT_EQ(trace.errors.size(), 1u) << c.what;
      EXPECT_EQ(trace.errors[0].level, Common::EventLevelError);
      EXPECT_EQ(trace.errors[0].message, c.message);
    }
  }
}

// The volume's directory objects open a missing folder and fail at its first use, so a missing
// Windows directory fails at the file; a missing path fails before.
TEST_F(TargetPlatformTest, WindowsDirectoryThatIsMissing) {
  // One volume serves both cases, since detection only reads from it.
  std::unique_ptr<HostVolumeDir> root = Volume({});
  struct Case {
    const char16_t* path;
    const char16_t* message;
    uint32_t cause;
  } cases[] = {{u"Missing", u"Unable to open 'ntdll.dll'.", 0x40011},
               {nullptr, u"Unable to open 'system32' directory.", 0}};
  for (const Case& c : cases) {
    TraceRecorder trace;
    try {
      DetectPlatform(root.get(), c.path);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x1d0007u);
      std::u16string message;
      error.GetMessage(message);
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(error.GetCause().Code(), c.cause);
      EXPECT_EQ(trace.errors.size(), 1u);
    }
  }
}

}  // namespace
