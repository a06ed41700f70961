#include "framework/guid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "framework/endian.h"
#include "framework/system_locations.h"

namespace {

// The random device, opened on first use; the attempt is made once per process.
struct RandomSource {
  int fd = -1;
  bool open_attempted = false;
};

RandomSource g_random_source;
bool g_rand_seeded = false;

// Reads as many of the bytes as the device gives; returns how many were read. A failed read or the
// end of the file stops reading.
size_t ReadFromDevice(unsigned char* bytes, size_t count) {
  if (!g_random_source.open_attempted) {
    g_random_source.open_attempted = true;
    g_random_source.fd = open(GetSystemLocations().random_source, O_RDONLY | O_CLOEXEC);
  }
  if (g_random_source.fd < 0) return 0;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = read(g_random_source.fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;  // a signal is no reason to fall back to rand()
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void FillFromRand(unsigned char* bytes, size_t count) {
  if (!g_rand_seeded) {
    g_rand_seeded = true;
    srand(static_cast<unsigned>(time(nullptr)));
  }
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(rand() & 0xFF);
}

}  // namespace

void GetRandomBytes(void* buffer, size_t count) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  const size_t read = ReadFromDevice(bytes, count);
  if (read < count) FillFromRand(bytes + read, count - read);
}

bool CreateGuid(GUID& guid, int kind) {
  if (kind != kGuidRandom) return false;
  unsigned char bytes[16];
  GetRandomBytes(bytes, sizeof bytes);
  guid.data1 = endian::Read32le(bytes);
  guid.data2 = endian::Read16le(bytes + 4);
  guid.data3 = endian::Read16le(bytes + 6);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);  // variant 10xx
  guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);   // version 4
  return true;
}

std::string GuidToString(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.data1), static_cast<unsigned short>(guid.data2),
                static_cast<unsigned short>(guid.data3), guid.data4[0], guid.data4[1],
                guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6],
                guid.data4[7]);
  return std::string(text);
}
