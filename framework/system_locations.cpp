#include "framework/system_locations.h"

namespace {

SystemLocations g_locations = {
    "/dev/urandom",  // random_source
    "/tmp",          // temp_dir
};

}  // namespace

const SystemLocations& GetSystemLocations() { return g_locations; }

void SetSystemLocationsForTesting(const SystemLocations& locations) { g_locations = locations; }
