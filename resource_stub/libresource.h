#pragma once
/* The resource library: reads the members of the ZIP archive that a file carries in its ELF
 * section ".zip" (or, through OpenResourceFileZipApi, the members of a plain ZIP file).
 *
 * Handles are pointer-sized values; 0 is never a valid handle. Every function accepts any value
 * that a successful open or init returned and not yet closed; other values are undefined.
 * Boolean results are one byte. A member handle is used by one thread at a time; different
 * handles may be used on different threads.
 *
 * An error of a member is kept in its handle until the member is rewound, and is delivered by
 * GetResourceFileErrorApi as a serialized error blob: a version byte 1, then records of
 * {u32 code, u32 tag low, u32 tag high, UTF-8 message with NUL, fields, 0 byte}, ended by a u32 0.
 * A field is a NUL-terminated name, a type byte and its value ('N': 8 bytes little-endian signed,
 * 'W': UTF-8 text with NUL, 'A': 8-bit text with NUL). */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_API __attribute__((visibility("default")))

/* Size of the buffer that GetResourceFileErrorApi fills. */
#define RESOURCE_ERROR_BUFFER_SIZE 4096u

/* Error codes of this library, (module << 16) | number, module 200. */
#define RESOURCE_ERROR_READ 0xC80001u         /* the archive reader failed (field zip_error) */
#define RESOURCE_ERROR_INCONSISTENT 0xC80002u /* member data longer or shorter than stated */
#define RESOURCE_ERROR_REWIND 0xC80003u       /* the member could not be reopened */

/* A new data handle, or 0 when none can be made (the caller asks again later). */
RESOURCE_API uintptr_t InitResourceDataFileApi(void);
/* Releases a data handle. Member handles opened with it stay valid. */
RESOURCE_API void CloseResourceDataFileApi(uintptr_t data);

/* Opens the member `name` (exact, case-sensitive) of the archive in the section ".zip" of the
 * file at `path`. The path is NUL-terminated UTF-16 whose code units are the bytes of the file
 * name (each unit at most 0xFF). On success *member is a new member handle and the result true;
 * on any failure *member is left as it was and the result is false. */
RESOURCE_API bool OpenResourceFileExtApi(uintptr_t* member, const uint16_t* path, const char* name,
                                         uintptr_t data);
/* The same for a file that is itself a ZIP archive. */
RESOURCE_API bool OpenResourceFileZipApi(uintptr_t* member, const uint16_t* path, const char* name,
                                         uintptr_t data);
/* Closes a member handle. */
RESOURCE_API void CloseResourceFileApi(uintptr_t member);
/* Starts the member again at its first byte and clears a pending error. */
RESOURCE_API bool RewindResourceFileApi(uintptr_t member);
/* The member's uncompressed size in bytes. */
RESOURCE_API bool SizeResourceFileApi(uintptr_t member, uint64_t* size);
/* Reads up to `count` bytes. True with *read = count, or fewer only where the member ends (0 at
 * its end, where the data's CRC and length have been checked). False with *read = the bytes
 * delivered before the failure; the handle then keeps the error and fails every further read
 * until it is rewound. */
RESOURCE_API bool ReadResourceFileApi(uintptr_t member, void* buffer, uint32_t count,
                                      uint32_t* read);
/* Writes the pending error of the member as a serialized error blob into `buffer`, which holds
 * RESOURCE_ERROR_BUFFER_SIZE bytes, and returns true; false (nothing written) when the member
 * holds no error. `reserved` must be 0. */
RESOURCE_API bool GetResourceFileErrorApi(uintptr_t member, void* buffer, uint32_t reserved);

#ifdef __cplusplus
}
#endif
