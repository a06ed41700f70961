#pragma once
// Request blocks: the argument of Control on directories and files.
//
// A request is a block of 32-bit words whose first word is a four-character tag, stored as the
// characters in reading order in memory. The object that knows a tag performs the request; any
// other answers with the default of its class (0x4000e). Fields are natural types (a pointer is
// pointer-sized); the i386 sizes are part of the binary interface with the host and asserted below.
// Times are signed 64-bit milliseconds since 1970-01-01 UTC.
#include <cstddef>
#include <cstdint>

class file_backup_writer;
class file_backup_callback;
class file_restore_source;

// The tag word whose bytes in memory spell `text` ("SFTM" gives 0x4D544653).
constexpr uint32_t MakeRequestTag(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr uint32_t kRequestSetFileTimes = MakeRequestTag("SFTM");
constexpr uint32_t kRequestSetTimes = MakeRequestTag("STME");
constexpr uint32_t kRequestDevicePath = MakeRequestTag("GSYP");
constexpr uint32_t kRequestBackup = MakeRequestTag("BKUP");
constexpr uint32_t kRequestRestore = MakeRequestTag("RSTR");
constexpr uint32_t kRequestIoctl = MakeRequestTag("UIOC");
constexpr uint32_t kRequestSector = MakeRequestTag("GSEC");

static_assert(kRequestSetFileTimes == 0x4D544653, "tag bytes are in reading order");
static_assert(kRequestBackup == 0x50554B42 && kRequestRestore == 0x52545352, "tag bytes");

// The head of every request. Control receives a pointer to it; the receiver reads the tag and then
// views the block as the request of that tag (each request is a standard-layout struct whose first
// member is this head, so the two addresses are the same).
struct RequestBlock {
  uint32_t tag;
};

// Views `block` as the request `Request`, whose first member is the head.
template <typename Request>
Request* RequestAs(RequestBlock* block) {
  static_assert(offsetof(Request, header) == 0, "the head comes first");
  return reinterpret_cast<Request*>(block);
}

// Every request starts with its tag and zeros in all later fields, so that a receiver never reads
// an unset word; the sender then fills the fields it uses.

// "SFTM", to a file: sets the file's times. The creation time is carried but not applied on POSIX.
struct RequestSetFileTimes {
  RequestBlock header{kRequestSetFileTimes};
  int64_t modification_time = 0;
  int64_t creation_time = 0;
  int64_t access_time = 0;
};

// "STME", to a directory: sets the times of the named entry.
struct RequestSetTimes {
  RequestBlock header{kRequestSetTimes};
  const char16_t* name = nullptr;
  int64_t modification_time = 0;
  int64_t creation_time = 0;
  int64_t access_time = 0;
};

// "GSYP", to a directory: the receiver fills in the directory's path (owned by the directory) and
// the device numbers of its nearest existing ancestor.
struct RequestDevicePath {
  RequestBlock header{kRequestDevicePath};
  uint32_t unused1 = 0;
  uint32_t unused2 = 0;
  const char16_t* path = nullptr;
  uint32_t device_major = 0;
  uint32_t device_minor = 0;
};

// Flags of the backup and restore requests.
constexpr uint32_t RestoreFlagSkipTimes = 2;  // a restore ignores the times streams
constexpr uint32_t BackupFlagSkipData = 4;    // a backup writes no content
constexpr uint32_t BackupFlagSkipMetadata =
    8;  // a backup writes no attribute, times or POSIX stream

// "BKUP", to a directory: backs one entry up into the writer's streams. A null name means the
// directory itself.
struct RequestBackup {
  RequestBlock header{kRequestBackup};
  file_backup_writer* writer = nullptr;
  file_backup_callback* callback = nullptr;  // may be null
  uint32_t flags = 0;
  const char16_t* name = nullptr;
};

// "RSTR", to a directory: restores the named entry from the source's streams.
struct RequestRestore {
  RequestBlock header{kRequestRestore};
  file_restore_source* source = nullptr;
  file_backup_callback* callback = nullptr;  // may be null
  uint32_t flags = 0;
  const char16_t* name = nullptr;
};

// "UIOC", to a file: a raw ioctl on the file's descriptor. The receiver stores the call's result
// and, when that is not 0, errno; the file's error is not touched.
struct RequestIoctl {
  RequestBlock header{kRequestIoctl};
  uint32_t request = 0;
  uintptr_t argument = 0;  // often an address, so pointer-sized
  int32_t result = 0;
  int32_t error_number = 0;
};

// "GSEC", to a file: the disk sector of the current position.
struct RequestSector {
  RequestBlock header{kRequestSector};
  uint32_t sector = 0;
  uint32_t reserved = 0;      // set to 0 by the receiver
  uint8_t reserved_byte = 0;  // set to 0 by the receiver
};

#if defined(__i386__)
// The block sizes that the host and the library agree on.
static_assert(sizeof(RequestSetFileTimes) == 28, "SFTM: tag and three 64-bit times");
static_assert(sizeof(RequestSetTimes) == 32, "STME: tag, name pointer and three 64-bit times");
static_assert(sizeof(RequestDevicePath) == 24, "GSYP: tag and 20 bytes");
static_assert(offsetof(RequestDevicePath, path) == 12 &&
                  offsetof(RequestDevicePath, device_major) == 16 &&
                  offsetof(RequestDevicePath, device_minor) == 20,
              "GSYP: path at 12, device numbers at 16 and 20");
static_assert(sizeof(RequestBackup) == 20 && sizeof(RequestRestore) == 20, "BKUP, RSTR: 20 bytes");
static_assert(offsetof(RequestBackup, flags) == 12 && offsetof(RequestBackup, name) == 16,
              "BKUP: flags at 12, name at 16");
static_assert(offsetof(RequestRestore, flags) == 12 && offsetof(RequestRestore, name) == 16,
              "RSTR: flags at 12, name at 16");
static_assert(sizeof(RequestIoctl) == 20, "UIOC: tag and four words");
static_assert(offsetof(RequestSector, reserved_byte) == 12, "GSEC: two words and a byte");
#endif
