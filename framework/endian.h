#pragma once
// Explicit little-endian reads and writes of fixed-width fields. Every file format the library
// reads or writes (hives, the message catalog, error blobs, PE headers, AML, DMI, the driver-store
// index, GUID bytes) goes through these instead of overlaying structs, so the host's byte order
// and alignment never matter. The caller checks that the bytes are there.

#include <cstdint>

namespace endian {

inline uint16_t Read16le(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t Read32le(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t Read64le(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<uint64_t>(Read32le(p)) | static_cast<uint64_t>(Read32le(p + 4)) << 32;
}

inline void Write16le(void* at, uint16_t value) {
  auto* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

inline void Write32le(void* at, uint32_t value) {
  auto* p = static_cast<unsigned char*>(at);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void Write64le(void* at, uint64_t value) {
  auto* p = static_cast<unsigned char*>(at);
  Write32le(p, static_cast<uint32_t>(value));
  Write32le(p + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace endian
