/* The functions of the resource library over libzip. Each member handle owns its own archive
 * reader over its own descriptor, so handles share nothing and need no lock. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "resource_stub/elf_section.h"
#include "resource_stub/error_blob.h"
#include "resource_stub/libresource.h"

enum {
  kDataMagic = 0x52444154u,   /* "RDAT" */
  kMemberMagic = 0x524d454du, /* "RMEM" */
  /* A file name longer than the platform's path limit cannot be opened anyway. */
  kMaxPathUnits = 4096,
  /* The smallest ZIP archive, an empty end-of-central-directory record. */
  kMinArchiveSize = 22,
};

static const char kArchiveSection[] = ".zip";

/* Location tags of the errors this library makes. */
static const uint64_t kTagRead = 0x8e43d1c27a05b9f6ull;
static const uint64_t kTagTooLong = 0x2c7b90e4f13a6d58ull;
static const uint64_t kTagTooShort = 0xd05f6a3b9e8c1247ull;
static const uint64_t kTagRewind = 0x61a2e8f0c4d73b95ull;

typedef enum ArchivePlacement {
  kArchiveInElfSection,
  kArchiveIsWholeFile,
} ArchivePlacement;

typedef struct DataFile {
  uint32_t magic;
} DataFile;

typedef struct Member {
  uint32_t magic;
  zip_t* archive;
  zip_uint64_t index;
  zip_file_t* stream; /* null after a failed rewind */
  uint64_t size;      /* uncompressed, as the archive states it */
  uint64_t position;  /* bytes delivered since the last (re)opening */
  ResourceError error;
  char* name;
  char* path;
} Member;

static DataFile* AsDataFile(uintptr_t handle) {
  DataFile* data = (DataFile*)handle;
  return data != NULL && data->magic == kDataMagic ? data : NULL;
}

static Member* AsMember(uintptr_t handle) {
  Member* member = (Member*)handle;
  return member != NULL && member->magic == kMemberMagic ? member : NULL;
}

/* The file name whose bytes the UTF-16 units are; null when a unit is not a byte, the name is
 * empty or longer than any path. */
static char* NarrowPath(const uint16_t* path) {
  size_t length = 0;
  char* narrow;
  while (length < kMaxPathUnits && path[length] != 0) {
    if (path[length] > 0xFF) return NULL;
    ++length;
  }
  if (length == 0 || length == kMaxPathUnits) return NULL;
  narrow = malloc(length + 1);
  if (narrow == NULL) return NULL;
  for (size_t i = 0; i < length; ++i) narrow[i] = (char)path[i];
  narrow[length] = '\0';
  return narrow;
}

/* Opens the archive stored in the file: its ELF section ".zip" or the whole file. */
static zip_t* OpenArchive(const char* path, ArchivePlacement placement) {
  struct stat status;
  ElfSectionRange range;
  zip_error_t error;
  zip_source_t* source;
  zip_t* archive;
  FILE* file;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return NULL;
  }
  range.offset = 0;
  range.size = (uint64_t)status.st_size;
  if (placement == kArchiveInElfSection &&
      FindElfSection(fd, (uint64_t)status.st_size, kArchiveSection, &range) != kElfSectionFound) {
    close(fd);
    return NULL;
  }
  /* The size fits the signed length: it lies within a file whose size is an off_t. */
  if (range.size < kMinArchiveSize) {
    close(fd);
    return NULL;
  }
  file = fdopen(fd, "rb");
  if (file == NULL) {
    close(fd);
    return NULL;
  }
  zip_error_init(&error);
  source = zip_source_filep_create(file, range.offset, (zip_int64_t)range.size, &error);
  if (source == NULL) {
    fclose(file);
    zip_error_fini(&error);
    return NULL;
  }
  archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == NULL) zip_source_free(source);
  zip_error_fini(&error);
  return archive;
}

static void FreeMember(Member* member) {
  member->magic = 0;
  if (member->stream != NULL) zip_fclose(member->stream);
  if (member->archive != NULL) zip_discard(member->archive);
  free(member->name);
  free(member->path);
  free(member);
}

/* Opens the member's stream and records its size; 0 on success. */
static int OpenMemberStream(Member* member, const char* name) {
  zip_stat_t status;
  zip_int64_t index = zip_name_locate(member->archive, name, ZIP_FL_ENC_RAW);
  if (index < 0) return -1;
  member->index = (zip_uint64_t)index;
  zip_stat_init(&status);
  if (zip_stat_index(member->archive, member->index, 0, &status) != 0 ||
      (status.valid & ZIP_STAT_SIZE) == 0)
    return -1;
  member->size = status.size;
  member->stream = zip_fopen_index(member->archive, member->index, 0);
  return member->stream != NULL ? 0 : -1;
}

static bool OpenMember(uintptr_t* handle, const uint16_t* path, const char* name, uintptr_t data,
                       ArchivePlacement placement) {
  Member* member;
  if (handle == NULL || path == NULL || name == NULL || AsDataFile(data) == NULL) return false;
  member = calloc(1, sizeof *member);
  if (member == NULL) return false;
  member->magic = kMemberMagic;
  member->path = NarrowPath(path);
  member->name = strdup(name);
  if (member->path == NULL || member->name == NULL) {
    FreeMember(member);
    return false;
  }
  member->archive = OpenArchive(member->path, placement);
  if (member->archive == NULL || OpenMemberStream(member, name) != 0) {
    FreeMember(member);
    return false;
  }
  *handle = (uintptr_t)member;
  return true;
}

/* Keeps only printable ASCII, so that the message is valid UTF-8 whatever the locale gave. */
static void CopyAscii(char* out, size_t capacity, const char* prefix, const char* detail) {
  size_t used = 0;
  const char* parts[2] = {prefix, detail};
  for (int part = 0; part < 2; ++part) {
    for (const char* p = parts[part]; p != NULL && *p != '\0' && used + 1 < capacity; ++p) {
      unsigned char c = (unsigned char)*p;
      out[used++] = c >= 0x20 && c < 0x7F ? (char)c : '?';
    }
  }
  out[used] = '\0';
}

static void SetError(Member* member, uint32_t code, uint64_t tag, const char* message,
                     zip_error_t* cause) {
  ResourceError* error = &member->error;
  memset(error, 0, sizeof *error);
  error->code = code;
  error->tag = tag;
  if (cause == NULL) {
    CopyAscii(error->message, sizeof error->message, message, NULL);
    return;
  }
  CopyAscii(error->message, sizeof error->message, message, zip_error_strerror(cause));
  error->zip_error = zip_error_code_zip(cause);
  if (zip_error_system_type(cause) == ZIP_ET_SYS)
    error->system_error = zip_error_code_system(cause);
}

uintptr_t InitResourceDataFileApi(void) {
  DataFile* data = calloc(1, sizeof *data);
  if (data == NULL) return 0;
  data->magic = kDataMagic;
  return (uintptr_t)data;
}

void CloseResourceDataFileApi(uintptr_t handle) {
  DataFile* data = AsDataFile(handle);
  if (data == NULL) return;
  data->magic = 0;
  free(data);
}

bool OpenResourceFileExtApi(uintptr_t* member, const uint16_t* path, const char* name,
                            uintptr_t data) {
  return OpenMember(member, path, name, data, kArchiveInElfSection);
}

bool OpenResourceFileZipApi(uintptr_t* member, const uint16_t* path, const char* name,
                            uintptr_t data) {
  return OpenMember(member, path, name, data, kArchiveIsWholeFile);
}

void CloseResourceFileApi(uintptr_t handle) {
  Member* member = AsMember(handle);
  if (member != NULL) FreeMember(member);
}

bool RewindResourceFileApi(uintptr_t handle) {
  Member* member = AsMember(handle);
  if (member == NULL) return false;
  /* The decompressor cannot seek backwards, so the member is opened afresh. */
  if (member->stream != NULL) zip_fclose(member->stream);
  member->position = 0;
  memset(&member->error, 0, sizeof member->error);
  member->stream = zip_fopen_index(member->archive, member->index, 0);
  if (member->stream != NULL) return true;
  SetError(member, RESOURCE_ERROR_REWIND, kTagRewind,
           "The member of the resource archive could not be opened again: ",
           zip_get_error(member->archive));
  return false;
}

bool SizeResourceFileApi(uintptr_t handle, uint64_t* size) {
  Member* member = AsMember(handle);
  if (member == NULL || size == NULL) return false;
  *size = member->size;
  return true;
}

bool ReadResourceFileApi(uintptr_t handle, void* buffer, uint32_t count, uint32_t* read) {
  Member* member = AsMember(handle);
  unsigned char* out = buffer;
  uint32_t done = 0;
  if (read != NULL) *read = 0;
  if (member == NULL || read == NULL || (buffer == NULL && count > 0)) return false;
  /* A stream that failed once cannot be trusted to continue where it stopped. */
  if (member->error.code != 0 || member->stream == NULL) return false;
  while (done < count) {
    zip_int64_t got = zip_fread(member->stream, out + done, count - done);
    if (got < 0) {
      SetError(
          member, RESOURCE_ERROR_READ, kTagRead,
          "Reading a member of the resource archive failed: ", zip_file_get_error(member->stream));
      *read = done;
      return false;
    }
    if (got == 0) break;
    if ((uint64_t)got > member->size - member->position) {
      SetError(member, RESOURCE_ERROR_INCONSISTENT, kTagTooLong,
               "A member of the resource archive holds more data than its stated size.", NULL);
      *read = done;
      return false;
    }
    member->position += (uint64_t)got;
    done += (uint32_t)got;
  }
  *read = done;
  if (done < count && member->position != member->size) {
    SetError(member, RESOURCE_ERROR_INCONSISTENT, kTagTooShort,
             "A member of the resource archive ends before its stated size.", NULL);
    return false;
  }
  return true;
}

bool GetResourceFileErrorApi(uintptr_t handle, void* buffer, uint32_t reserved) {
  Member* member = AsMember(handle);
  if (member == NULL || buffer == NULL || reserved != 0 || member->error.code == 0) return false;
  return SerializeResourceError(&member->error, member->name, member->path, buffer,
                                RESOURCE_ERROR_BUFFER_SIZE) > 0;
}
