#pragma once
// The interfaces through which callers steer the INF engine and learn what it does: which INF files
// it may use (InfFilter), the options of a search location (LocationInfo), a further folder for a
// file that a driver needs (LocationCallback), the progress of a run (OperationsProgress), and an
// install that replaces the engine's own (CustomInstall).
//
// They are plain abstract classes: no reference count, no data. The engine keeps raw pointers to
// them and never deletes one; whoever registers an object keeps it alive as long as the engine may
// call it. The engine calls them on the thread that called it, one call at a time, and catches
// nothing they throw (but a content error of a candidate, see CustomInstall::Install): a
// Common::Error thrown from any operation ends the run and reaches the engine's caller. The order
// of the virtual operations is fixed.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/error.h"
#include "hwdetect/hw_id_rank.h"

class Inf;
class Section;
class WinSources;
class WindowsRegistry;
class ri_dir;

namespace Drovan {

// Decides whether the engine may use an INF file. Asked while the INF is parsed, once its
// [Version] section has been read, with the INF as parsed so far.
class InfFilter {
 public:
  virtual ~InfFilter();
  // 0 accepts the INF (no further filter is asked); 0x1d0001 (cancelled) or 0x1d0198 (rejected)
  // rejects it at once; any other code leaves the decision to the next filter. An INF that no
  // filter accepts is rejected; with no filter every INF is used.
  virtual uint32_t Check(const Inf* inf) const = 0;
};

// The options of one search location.
class LocationInfo {
 public:
  virtual ~LocationInfo();
  // A forcing location's candidates win ties of equal rank and are tried before all others.
  virtual bool IsForcing() const = 0;
  // True: the whole tree below the location is searched; false: only the files directly in it.
  virtual bool IsRecursive() const = 0;
};

// Supplies a further folder when a file that a driver needs was found nowhere else.
class LocationCallback {
 public:
  virtual ~LocationCallback();
  // A folder in which the file `file_name` (NUL-terminated, valid during the call) is looked for
  // once more, owned by the caller; null when there is none. May throw a Common::Error instead.
  virtual std::unique_ptr<ri_dir> RequestFile(const char16_t* file_name) = 0;
};

// Receives the progress of an install run. The texts are NUL-terminated, owned by the engine and
// valid during the call.
class OperationsProgress {
 public:
  virtual ~OperationsProgress();
  // An INF file (its name without directory) is about to be examined.
  virtual void OnInfFile(const char16_t* file_name) = 0;
  // An install step ("CopyFiles", "Needs", "AddReg", a services section's name, ...) begins.
  virtual void OnOperation(const char16_t* step_name) = 0;
  // The run stands at `position` of `total` (100).
  virtual void OnProgress(uint32_t position, uint32_t total) = 0;
  // The engine begins with a device that has candidates; the display names are those of its
  // best-ranked candidate.
  virtual void OnDeviceInstall(const HwIdRank& device, const char16_t* manufacturer,
                               const char16_t* model) = 0;
  // The outcome for a device that had candidates: empty when one installed.
  virtual void OnDeviceResult(const HwIdRank& device, const Common::Error& result) = 0;
};

// Replaces the engine's own install of a chosen driver and its own offline-registry clean-up for
// one run. The directory, section and texts it is given are owned by the engine and valid until the
// run ends.
class CustomInstall {
 public:
  virtual ~CustomInstall();
  // The candidate about to be tried: the directory that holds its INF file, the device, the
  // install section and the INF file's name.
  virtual void SetCandidate(ri_dir* inf_directory, const HwIdRank& device,
                            const Section* install_section, const std::u16string& inf_name) = 0;
  // The candidate's manufacturer and model display names.
  virtual void SetDescription(const std::u16string& manufacturer, const std::u16string& model) = 0;
  // Installs the candidate: empty when the device is done, any other error makes the engine try
  // the next candidate. A thrown content error of the candidate's INF (0x1d019a) is taken as this
  // candidate's failure too, as in the engine's own install; anything else thrown ends the run.
  [[nodiscard]] virtual Common::Error Install(WinSources* sources, WindowsRegistry* registry) = 0;
  // Called once at the start of the run, on the temporary SYSTEM hive, instead of the engine's own
  // clean-up of stale devices, services and network settings.
  virtual void Cleanup(WinSources* sources, WindowsRegistry* registry) = 0;
};

}  // namespace Drovan
