#include "resource_stub/error_blob.h"

#include <string.h>

enum {
  kBlobVersion = 1,
  kRecordHeaderSize = 12, /* code, tag low, tag high */
  kRecordEndSize = 1,     /* the empty name that ends the fields */
  kListEndSize = 4,       /* the code 0 that ends the records */
};

typedef struct BlobWriter {
  unsigned char* data;
  size_t capacity;
  size_t used;
  size_t reserved; /* bytes kept free for what must follow */
} BlobWriter;

static size_t Room(const BlobWriter* writer) {
  size_t end = writer->used + writer->reserved;
  return end <= writer->capacity ? writer->capacity - end : 0;
}

static void PutBytes(BlobWriter* writer, const void* bytes, size_t size) {
  memcpy(writer->data + writer->used, bytes, size);
  writer->used += size;
}

static void PutLe32(BlobWriter* writer, uint32_t value) {
  unsigned char bytes[4] = {(unsigned char)value, (unsigned char)(value >> 8),
                            (unsigned char)(value >> 16), (unsigned char)(value >> 24)};
  PutBytes(writer, bytes, sizeof bytes);
}

static void PutLe64(BlobWriter* writer, uint64_t value) {
  PutLe32(writer, (uint32_t)value);
  PutLe32(writer, (uint32_t)(value >> 32));
}

/* A text field of type 'A', only when the whole field fits. */
static void PutTextField(BlobWriter* writer, const char* name, const char* value) {
  size_t name_size = strlen(name) + 1;
  size_t value_size = strlen(value) + 1;
  if (name_size + 1 + value_size > Room(writer)) return;
  PutBytes(writer, name, name_size);
  PutBytes(writer, "A", 1);
  PutBytes(writer, value, value_size);
}

/* A number field of type 'N', only when it is not 0 and fits. */
static void PutNumberField(BlobWriter* writer, const char* name, int64_t value) {
  size_t name_size = strlen(name) + 1;
  if (value == 0 || name_size + 1 + 8 > Room(writer)) return;
  PutBytes(writer, name, name_size);
  PutBytes(writer, "N", 1);
  PutLe64(writer, (uint64_t)value);
}

size_t SerializeResourceError(const ResourceError* error, const char* member, const char* archive,
                              unsigned char* buffer, size_t capacity) {
  BlobWriter writer = {buffer, capacity, 0, 0};
  size_t message_size;
  /* Version, record header, an empty message, the fields' end and the list's end. */
  if (capacity < 1 + kRecordHeaderSize + 1 + kRecordEndSize + kListEndSize) return 0;
  writer.data[writer.used++] = kBlobVersion;
  PutLe32(&writer, error->code);
  PutLe64(&writer, error->tag);
  writer.reserved = kRecordEndSize + kListEndSize;
  /* The message is ASCII, so cutting it anywhere leaves valid UTF-8. */
  message_size = strnlen(error->message, sizeof error->message);
  if (message_size + 1 > Room(&writer)) message_size = Room(&writer) - 1;
  PutBytes(&writer, error->message, message_size);
  writer.data[writer.used++] = '\0';
  PutNumberField(&writer, "zip_error", error->zip_error);
  PutNumberField(&writer, "system_error", error->system_error);
  if (member != NULL) PutTextField(&writer, "member", member);
  if (archive != NULL) PutTextField(&writer, "archive", archive);
  writer.reserved = 0;
  writer.data[writer.used++] = '\0';
  PutLe32(&writer, 0);
  return writer.used;
}
