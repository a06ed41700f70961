#include "resource_stub/elf_section.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

enum {
  kElfIdentSize = 16,
  kElfClass32 = 1,
  kElfClass64 = 2,
  kElfDataLittle = 1,
  kElfVersionCurrent = 1,
  kElf32HeaderSize = 52,
  kElf64HeaderSize = 64,
  kElf32SectionHeaderSize = 40,
  kElf64SectionHeaderSize = 64,
  kSectionTypeNoBits = 8,
  kSectionIndexExtended = 0xFFFF, /* SHN_XINDEX: the real index is in section 0's sh_link */
  kMaxSectionNameLength = 255,
};

static const unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

/* Linkers write a few dozen sections; a count beyond this is taken as a damaged header rather
 * than walked one read at a time. */
static const uint64_t kMaxSectionCount = 1u << 20;

/* The fields of the file header that the look-up needs, in the layout of either class. */
typedef struct ElfLayout {
  int is_64;
  uint64_t section_table_offset;
  uint32_t section_entry_size;
  uint64_t section_count;
  uint32_t name_table_index;
} ElfLayout;

typedef struct SectionHeader {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
} SectionHeader;

static uint16_t ReadLe16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t ReadLe32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t ReadLe64(const unsigned char* p) {
  return (uint64_t)ReadLe32(p) | ((uint64_t)ReadLe32(p + 4) << 32);
}

/* Whether [offset, offset + size) lies within a file of `file_size` bytes, without overflow. */
static int RangeInFile(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

/* Reads exactly `size` bytes at `offset`; 0 on success, -1 on a failure or a short file. */
static int ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  unsigned char* out = buffer;
  while (size > 0) {
    ssize_t got = pread(fd, out, size, (off_t)offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    out += got;
    offset += (uint64_t)got;
    size -= (size_t)got;
  }
  return 0;
}

static ElfSectionResult ReadLayout(int fd, uint64_t file_size, ElfLayout* layout) {
  unsigned char header[kElf64HeaderSize];
  if (file_size < kElf32HeaderSize) return kElfSectionNotElf;
  if (ReadAt(fd, 0, header, kElfIdentSize) != 0) return kElfSectionReadError;
  if (memcmp(header, kElfMagic, sizeof kElfMagic) != 0 || header[5] != kElfDataLittle ||
      header[6] != kElfVersionCurrent)
    return kElfSectionNotElf;
  if (header[4] == kElfClass32) {
    if (ReadAt(fd, 0, header, kElf32HeaderSize) != 0) return kElfSectionReadError;
    layout->is_64 = 0;
    layout->section_table_offset = ReadLe32(header + 32);
    layout->section_entry_size = ReadLe16(header + 46);
    layout->section_count = ReadLe16(header + 48);
    layout->name_table_index = ReadLe16(header + 50);
    if (layout->section_entry_size < kElf32SectionHeaderSize) return kElfSectionMalformed;
    return kElfSectionFound;
  }
  if (header[4] == kElfClass64) {
    if (file_size < kElf64HeaderSize) return kElfSectionNotElf;
    if (ReadAt(fd, 0, header, kElf64HeaderSize) != 0) return kElfSectionReadError;
    layout->is_64 = 1;
    layout->section_table_offset = ReadLe64(header + 40);
    layout->section_entry_size = ReadLe16(header + 58);
    layout->section_count = ReadLe16(header + 60);
    layout->name_table_index = ReadLe16(header + 62);
    if (layout->section_entry_size < kElf64SectionHeaderSize) return kElfSectionMalformed;
    return kElfSectionFound;
  }
  return kElfSectionNotElf;
}

/* Reads section header `index`; the caller has checked that the table lies within the file. */
static ElfSectionResult ReadSectionHeader(int fd, const ElfLayout* layout, uint64_t index,
                                          SectionHeader* section) {
  unsigned char entry[kElf64SectionHeaderSize];
  uint64_t at = layout->section_table_offset + index * layout->section_entry_size;
  if (!layout->is_64) {
    if (ReadAt(fd, at, entry, kElf32SectionHeaderSize) != 0) return kElfSectionReadError;
    section->name = ReadLe32(entry + 0);
    section->type = ReadLe32(entry + 4);
    section->offset = ReadLe32(entry + 16);
    section->size = ReadLe32(entry + 20);
    section->link = ReadLe32(entry + 24);
    return kElfSectionFound;
  }
  if (ReadAt(fd, at, entry, kElf64SectionHeaderSize) != 0) return kElfSectionReadError;
  section->name = ReadLe32(entry + 0);
  section->type = ReadLe32(entry + 4);
  section->offset = ReadLe64(entry + 24);
  section->size = ReadLe64(entry + 32);
  section->link = ReadLe32(entry + 40);
  return kElfSectionFound;
}

/* Applies the extended numbering (counts and indices too large for the file header are kept in
 * section 0) and checks that the whole section header table lies within the file. */
static ElfSectionResult CheckSectionTable(int fd, uint64_t file_size, ElfLayout* layout) {
  SectionHeader first;
  ElfSectionResult result;
  if (layout->section_table_offset == 0) return kElfSectionMissing;
  if (!RangeInFile(layout->section_table_offset, layout->section_entry_size, file_size))
    return kElfSectionMalformed;
  result = ReadSectionHeader(fd, layout, 0, &first);
  if (result != kElfSectionFound) return result;
  if (layout->section_count == 0) layout->section_count = first.size;
  if (layout->name_table_index == kSectionIndexExtended) layout->name_table_index = first.link;
  if (layout->section_count == 0 || layout->section_count > kMaxSectionCount)
    return kElfSectionMalformed;
  /* Both factors are bounded (2^20 and 2^16), so the product cannot overflow. */
  if (!RangeInFile(layout->section_table_offset, layout->section_count * layout->section_entry_size,
                   file_size))
    return kElfSectionMalformed;
  if (layout->name_table_index >= layout->section_count) return kElfSectionMalformed;
  return kElfSectionFound;
}

/* Whether the section's name, read from the name table, is `name`. */
static ElfSectionResult NameMatches(int fd, const SectionHeader* names, uint32_t name_offset,
                                    const char* name, size_t name_length, int* matches) {
  char stored[kMaxSectionNameLength + 1];
  *matches = 0;
  /* The stored name must hold the wanted bytes and its NUL inside the name table. */
  if (name_offset >= names->size || names->size - name_offset < name_length + 1)
    return kElfSectionFound;
  if (ReadAt(fd, names->offset + name_offset, stored, name_length + 1) != 0)
    return kElfSectionReadError;
  *matches = memcmp(stored, name, name_length) == 0 && stored[name_length] == '\0';
  return kElfSectionFound;
}

ElfSectionResult FindElfSection(int fd, uint64_t file_size, const char* name,
                                ElfSectionRange* range) {
  ElfLayout layout;
  SectionHeader names;
  size_t name_length = strlen(name);
  ElfSectionResult result;
  uint64_t index;
  if (name_length > kMaxSectionNameLength) return kElfSectionMissing;
  result = ReadLayout(fd, file_size, &layout);
  if (result != kElfSectionFound) return result;
  result = CheckSectionTable(fd, file_size, &layout);
  if (result != kElfSectionFound) return result;
  result = ReadSectionHeader(fd, &layout, layout.name_table_index, &names);
  if (result != kElfSectionFound) return result;
  if (names.type == kSectionTypeNoBits || !RangeInFile(names.offset, names.size, file_size))
    return kElfSectionMalformed;
  for (index = 1; index < layout.section_count; ++index) {
    SectionHeader section;
    int matches;
    result = ReadSectionHeader(fd, &layout, index, &section);
    if (result != kElfSectionFound) return result;
    result = NameMatches(fd, &names, section.name, name, name_length, &matches);
    if (result != kElfSectionFound) return result;
    if (!matches) continue;
    if (section.type == kSectionTypeNoBits) return kElfSectionMissing;
    if (!RangeInFile(section.offset, section.size, file_size)) return kElfSectionMalformed;
    range->offset = section.offset;
    range->size = section.size;
    return kElfSectionFound;
  }
  return kElfSectionMissing;
}
