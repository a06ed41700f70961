/*
 * Keeps one mutable table for the whole process; the getter returns a reference, so a replacement
 * shows through references taken earlier.
 */
#include "framework/system_locations.h"

namespace {

SystemLocations g_locations = {
    "/dev/urandom",  // random_source
    "/tmp",          // temp_dir
    "/",             // hardware_root
    nullptr,         // library_dir
    nullptr,         // cpuid
};

}  // namespace

const SystemLocations& GetSystemLocations() { return g_locations; }

void SetSystemLocationsForTesting(const SystemLocations& locations) { g_locations = locations; }
