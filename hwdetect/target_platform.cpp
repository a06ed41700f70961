/*
 * Finds out which processor architecture a Windows directory was built for by reading the headers
 * of its ntdll.dll, and maps platforms to their INF decorations and short names. Detection goes
 * from the DOS header to the PE header it points to, and each step must succeed before the next
 * one uses its result. A failed step is traced and thrown with its own tag, whereas a readable
 * image for an unlisted machine yields PlatformNone.
 */
#include "hwdetect/target_platform.h"

#include <memory>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "framework/endian.h"
#include "framework/error.h"
#include "framework/trace.h"

namespace {

// One tag per step that can fail.
constexpr uint64_t kTagWindowsDir = 0x61d2f4a83c5e0b97ULL;
constexpr uint64_t kTagOpen = 0xb83e1c5f027a94d6ULL;
constexpr uint64_t kTagDosHeader = 0x3f9a07d4e1b26c58ULL;
constexpr uint64_t kTagMagic = 0xd05c8b3a71e4f926ULL;
constexpr uint64_t kTagSeek = 0x7e2b94c0d5a1386fULL;
constexpr uint64_t kTagImageHeader = 0x14f6a9e3b8d07c25ULL;
constexpr uint64_t kTagSignature = 0xc7a3d1086f5e2b94ULL;

// The DOS header: magic "MZ" at 0, the offset of the PE header (e_lfanew) at 0x3C.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint16_t kDosMagic = 0x5A4D;
constexpr size_t kLfanewOffset = 0x3C;
// The PE signature "PE\0\0" and the COFF file header, whose first field is Machine.
constexpr uint32_t kImageHeaderSize = 24;
constexpr uint32_t kPeSignature = 0x4550;
constexpr size_t kMachineOffset = 4;

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineIa64 = 0x0200;
constexpr uint16_t kMachineAmd64 = 0x8664;

// Traces and throws the platform error of a step, with the failing object's error as its cause.
[[noreturn]] void Fail(uint64_t tag, const char* message, file_object* cause) {
  Common::Error error(tag, ErrorPlatformDetection, message);
  // Content mismatches pass no object, since the read itself succeeded and there is no underlying
  // error to attach.
  if (cause != nullptr) error.SetCause(TakeError(*cause));
  TraceError(Common::EventLevelError, error);
  throw error;
}

Platform PlatformOfMachine(uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return PlatformX86;
    case kMachineIa64:
      return PlatformIa64;
    case kMachineAmd64:
      return PlatformX64;
    default:
      return PlatformNone;
  }
}

// The decorations of PlatformX86, PlatformIa64 and PlatformX64, in that order; a name is its
// decoration without the two units of "nt".
constexpr const char16_t* kDecorations[] = {u"ntx86", u"ntia64", u"ntamd64"};
constexpr size_t kNtLength = 2;
// The lookup subtracts PlatformX86 from the platform to get the index, so 3 selects entry 2,
// "ntamd64". Renumbering the platforms would pick the wrong text.
static_assert(PlatformX86 == 1 && PlatformX64 == 3, "one decoration for each platform, in order");

}  // namespace

const char16_t* PlatformDecoration(uint32_t platform) {
  if (platform < PlatformX86 || platform > PlatformX64) return nullptr;
  return kDecorations[platform - PlatformX86];
}

const char16_t* PlatformName(uint32_t platform) {
  const char16_t* decoration = PlatformDecoration(platform);
  // The result points into the static decoration, so nobody frees it: "ntia64" becomes "ia64". An
  // unknown platform gives an empty string here, not null.
  return decoration != nullptr ? decoration + kNtLength : u"";
}

Platform DetectPlatform(rio_dir* root, const char16_t* windowsDir) {
  if (root == nullptr || windowsDir == nullptr) {
    Fail(kTagWindowsDir, "Unable to open 'system32' directory.", nullptr);
  }
  const std::unique_ptr<i_dir> windows(root->OpenDir(windowsDir));
  if (windows == nullptr) Fail(kTagWindowsDir, "Unable to open 'system32' directory.", root);
  return DetectPlatform(windows.get());
}

Platform DetectPlatform(i_dir* windowsDir) {
  static const char kOpenFailed[] = "Unable to open 'ntdll.dll'.";
  if (windowsDir == nullptr) Fail(kTagOpen, kOpenFailed, nullptr);
  const std::unique_ptr<ri_file> file(windowsDir->OpenFile(u"System32\\ntdll.dll", false));
  // The directory is the cause here because the failed open is recorded on it; errors of the file
  // object are handled separately below.
  if (file == nullptr || windowsDir->failed()) Fail(kTagOpen, kOpenFailed, windowsDir);
  if (file->failed()) Fail(kTagOpen, kOpenFailed, file.get());

  uint8_t dos[kDosHeaderSize];
  uint32_t count = 0;
  file->Read(dos, sizeof dos, count);
  // A short read is a failure too, because the later fields would come from uninitialised bytes.
  if (file->failed() || count != sizeof dos) {
    Fail(kTagDosHeader, "Failed access 'ntdll.dll', to detect platform.", file.get());
  }
  if (endian::Read16le(dos) != kDosMagic) {
    Fail(kTagMagic, "'ntdll.dll' magic doesn't equal.", nullptr);
  }
  // The offset is unsigned and widened to 64 bits, so a large value cannot turn into a negative
  // seek. The position reached must equal it exactly.
  const uint32_t lfanew = endian::Read32le(dos + kLfanewOffset);
  const uint64_t at = file->SeekSet(static_cast<int64_t>(lfanew));
  if (file->failed() || at != lfanew) {
    Fail(kTagSeek, "Access internal 'ntdll.dll' failed.", file.get());
  }
  uint8_t image[kImageHeaderSize];
  count = 0;
  file->Read(image, sizeof image, count);
  if (file->failed() || count != sizeof image) {
    Fail(kTagImageHeader, "Read 'ntdll.dll' image header failed.", file.get());
  }
  if (endian::Read32le(image) != kPeSignature) {
    Fail(kTagSignature, "Image 'ntdll.dll' nt signature doesn't equal", nullptr);
  }
  // Machine follows the four signature bytes: 64 86 in the file reads as 0x8664 and gives
  // PlatformX64.
  return PlatformOfMachine(endian::Read16le(image + kMachineOffset));
}
