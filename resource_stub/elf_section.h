#pragma once
/* Finding a named section of an ELF file through its section headers, without mapping the file.
 * ELF32 and ELF64, little-endian only. Every offset and size read from the file is checked against
 * the file's size before it is used. */
#include <stdint.h>

typedef struct ElfSectionRange {
  uint64_t offset; /* of the section's first byte in the file */
  uint64_t size;   /* in bytes; offset + size lies within the file */
} ElfSectionRange;

typedef enum ElfSectionResult {
  kElfSectionFound = 0,
  kElfSectionNotElf,    /* no little-endian ELF32 or ELF64 header */
  kElfSectionMalformed, /* a header, table or name lies outside the file or is inconsistent */
  kElfSectionMissing,   /* no section of that name, or one that has no bytes in the file */
  kElfSectionReadError, /* the file could not be read */
} ElfSectionResult;

/* Looks up the first section called `name` in the file open on `fd`, whose size is `file_size`. */
ElfSectionResult FindElfSection(int fd, uint64_t file_size, const char* name,
                                ElfSectionRange* range);
