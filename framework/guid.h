#pragma once
// Random GUIDs (they name temporary files) and the random source behind them.
#include <cstddef>
#include <cstdint>
#include <string>

// A GUID in the Windows in-memory layout: a 32-bit field and two 16-bit fields, little-endian on
// the platforms the library runs on, then 8 single bytes.
struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16, "the Windows layout has no padding");

// Kinds of CreateGuid.
constexpr int kGuidRandom = 0;

// Kind 0 (kGuidRandom) fills `guid` with a random version-4 GUID and returns true; any other kind
// returns false and leaves `guid` untouched. Never fails otherwise: without a readable random
// device the bytes come from the C library's pseudo-random generator.
bool CreateGuid(GUID& guid, int kind);

// The GUID as 36 upper-case hexadecimal characters in groups of 8-4-4-4-12, without braces: the
// three integer fields as numbers, then the 8 bytes in order.
std::string GuidToString(const GUID& guid);

// Fills `buffer` with `count` random bytes from the random source of the system locations, opened
// once per process (close-on-exec) and kept open. Bytes the device cannot deliver come from rand(),
// seeded once from the current time. The random source state is process-wide and not synchronised:
// call it from one thread at a time.
void GetRandomBytes(void* buffer, size_t count);
