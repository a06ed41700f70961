#pragma once
// The public names of the hive layer that its users share: why a hive did not open, how a key
// creation ended, the value types, and the limits and codes the key handles report by.
#include <cstdint>

#include "error_codes.h"
#include "framework/export.h"
#include "message_ids.h"

namespace registry {

// Why a file is not an open hive: the first check that failed.
enum class HiveOpenError {
  kNone,
  kCannotOpen,         // the file could not be opened
  kCannotRead,         // its size or its bytes could not be read
  kTooShort,           // shorter than a base block
  kNotAHive,           // no "regf" signature
  kNotWholePages,      // a size that is not a whole number of 4096-byte pages
  kBadChecksum,        // the base block's checksum does not match
  kUnsupportedFormat,  // a major version, minor version or format this code does not read
  kDirty,              // unequal sequence numbers: a write was interrupted and a log is needed
  kBadLength,          // a data length that is not whole pages or passes the offset limit
  kCannotResize,       // a read-write file could not be cut or extended to its length
  kTooLarge,           // more data than cell offsets can address, or than memory can hold
};

// A short English text of the reason, for tools ("bad base block checksum"); host-visible.
HALVANE_EXPORT const char* DescribeHiveOpenError(HiveOpenError error);

// How inserting a new key into its parent's subkey index ended: done, refused with nothing
// changed, or stopped because the key node of an entry could not be read while the new key's
// place was searched (the last entry's, or one met by the search), which says the index is
// damaged.
enum class AddStatus { kAdded, kRefused, kLastEntryUnreadable, kSearchEntryUnreadable };

// The value types that the hive code produces or interprets.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Windows keeps its registry trees at most this many levels below a hive's root; no key is created
// deeper, and deeper subkey lists are treated as damage.
constexpr uint32_t kMaxKeyDepth = 512;

// The module of the registry's errors and traces.
constexpr uint32_t kRegistryModule = 0xbe;
// The catalog message of ErrorHiveKeyNodeNotFound, the error of a damaged subkey index met while a
// key is created (AddStatus::k*Unreadable), as the registry's key objects raise it.
constexpr uint32_t kMessageKeyNodeNotFound = MessageId::kKeynodeNotFound;

}  // namespace registry
