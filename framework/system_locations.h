#pragma once
// The fixed Linux locations that the library reads or writes, in one place so that tests can point
// them elsewhere. Each defaults to the real location. Internal: not exported, and never taken from
// the environment.
//
// Adding a location: add a field here and its default in system_locations.cpp. The fields are
// plain pointers so that the table is constant-initialised and trivially destructible: static
// initialisers and exit handlers may read it at any time.

#include <cstdint>

struct SystemLocations {
  // The device read for random bytes ("/dev/urandom").
  const char* random_source;
  // The temporary directory ("/tmp").
  const char* temp_dir;
  // The root under which every Linux source of hardware detection is opened ("/": /proc/bus/pci,
  // /proc/acpi, /proc/cpuinfo, the DSDT, /sys/firmware, /dev/mem).
  const char* hardware_root;
  // The folder where the library's own data files (hwdb.txt) are looked up; null means the folder
  // of the library file itself.
  const char* library_dir;
  // The CPUID instruction: fills eax, ebx, ecx, edx for a leaf (and subleaf); null means the
  // processor's own instruction.
  void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);
};

// The locations in force.
const SystemLocations& GetSystemLocations();

// Tests only: replaces the locations in force. The texts must outlive every use. Not synchronised:
// call it before the code under test runs. Locations that the library reads once per process
// (the random source) take effect only before that first read.
void SetSystemLocationsForTesting(const SystemLocations& locations);
