#pragma once
// The critical device database of the offline Windows' current control set
// (control\CriticalDeviceDatabase): the keys, named after device IDs, that tell Windows at its
// start which service drives a boot device before any INF has been read.
#include <cstddef>

#include "framework/error.h"
#include "framework/event_notifier.h"
#include "hwdetect/hw_id_rank.h"
#include "inf/engine_callbacks.h"

class WindowsRegistry;

// Writes the device into the database: its own key, named after its ID at `matched_id` (the ID
// that the chosen model line claims, so that two drivers share a key only where their INF files
// claim the same ID) with '\' made '#', with `class_guid` and `service`; then, in the existing keys
// of its first five IDs, the same two values (a failure there is traced and passed over). An index
// outside the device's IDs, a database or key that cannot be opened or created, or a value of the
// device's own key that cannot be set give ErrRegistryAccess. `progress` hears the step.
[[nodiscard]] Common::Error UpdateCriticalDeviceDatabase(
    WindowsRegistry& registry, const Drovan::HwIdRank& device, size_t matched_id,
    const char16_t* class_guid, const char16_t* service,
    Utils::EventNotifier<Drovan::OperationsProgress>& progress);
