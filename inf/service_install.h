#pragma once
// Service installation: the services section of a driver's install section ("<section>.Services").
//
// Each AddService line writes a service key below the current control set's Services key from its
// service-install section (type, start, error control, image path and the optional values), applies
// that section's AddReg sections with HKR standing for the service key, and optionally creates an
// event-log source key with its own AddReg lines. Among the services flagged as candidates (0x2)
// one becomes the driver's associated service: the first one, replaced by a later one whose load
// order group comes earlier in the system's load order. A Needs line (with the services section's
// Include line) installs a services section of another INF of the offline Windows' INF directory.
// Within one call each such (file, section) pair is installed at most once and each include file
// is parsed at most once: a Needs line naming a pair already installed is passed over with a
// warning trace, and one naming a pair still being installed (a loop) fails the section.
//
// Keys and values written before a failure stay written.
#include <cstdint>

#include "framework/string.h"

class Inf;
class Section;
class WinSources;
class WindowsRegistry;

// Installs the services section `section_name` of `inf`. `sources` gives the INF directory for
// Needs lines (may be null: Needs lines then do nothing). `associated_service`, when not null, is
// cleared once the section has been found and receives the name of the associated service, or stays
// empty when no candidate was flagged. True when the whole section was installed; false at the
// first failure (a missing section, a malformed AddService line, a service that cannot be written,
// a needed section that fails or that is already being installed by this call), which the caller
// reports as ErrServiceInstall. Throws nothing of its own; what the registry view throws passes
// through.
bool InstallServices(Inf& inf, const char16_t* section_name, WindowsRegistry& registry,
                     WinSources* sources, WString* associated_service);

// The same with the call's marker: -1 is the top level (as above); any other value installs the
// section as a needed one, which leaves `associated_service` as it is unless a candidate of this
// section replaces it.
bool InstallServices(Inf& inf, const char16_t* section_name, WindowsRegistry& registry,
                     WinSources* sources, WString* associated_service, int64_t marker);

// Writes the service key Services\<service_name> from the service-install section `install` of
// `inf` and applies its AddReg sections. `flags` are the AddService line's flags (0x8 to 0x100
// keep existing values). False when the key cannot be had or written, when ServiceType, StartType,
// ErrorControl or ServiceBinary is missing or malformed, or when an AddReg section fails.
bool AddService(Inf& inf, uint32_t flags, const char16_t* service_name, Section& install,
                WindowsRegistry& registry);

// Creates Services\<key_path> and applies the AddReg lines of the event-log install section
// `install` with HKR standing for that key. False when the key cannot be had or an AddReg section
// fails.
bool AddEventLog(Inf& inf, const char16_t* key_path, Section& install, WindowsRegistry& registry);

// The number of load order groups that LoadOrderGroupIndex knows.
constexpr uint32_t kLoadOrderGroupCount = 61;

// The place of `group` in the system's load order (compared ignoring case with whole names), lower
// first; kLoadOrderGroupCount for a group that is not listed or a null text.
uint32_t LoadOrderGroupIndex(const char16_t* group);
