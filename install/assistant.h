#pragma once
// The assistant: a small Windows service that every InstallDrivers call installs beside the boot
// drivers, like a driver. Its INF and program, carried as resources of the library, are written
// into a folder of the temporary directory that is private to the call; a local storage over that
// folder and the pseudo-device that only the assistant's INF serves join the call's lists.
#include <list>
#include <memory>
#include <string>

#include "framework/error.h"
#include "hwdetect/hw_id_rank.h"
#include "install/driver_storage.h"

class rio_dir;
class si_file;

// The hardware ID of the assistant's pseudo-device.
inline constexpr char kAssistantDeviceId[] = "DisableHWUI_ID";

// The call's private folder in the temporary directory. It is removed with the files in it when
// the object goes, whichever way the call ends; a removal that fails is traced as a warning.
class AssistantFolder {
 public:
  AssistantFolder();
  ~AssistantFolder();
  AssistantFolder(const AssistantFolder&) = delete;
  AssistantFolder& operator=(const AssistantFolder&) = delete;

  // The folder `name` just made in `temp`, to be removed.
  void Adopt(std::unique_ptr<rio_dir> temp, std::u16string name);

 private:
  void Remove();

  std::unique_ptr<rio_dir> temp_;
  std::u16string name_;
};

// Makes the private folder (handed to `folder` for its removal as soon as it exists), writes both
// resources into it, and appends a storage over it to `storages` and the pseudo-device to
// `devices`. Throws 0x1d025c when the temporary directory or the folder cannot be made or used,
// 0x1d0332 when a resource is missing, 0x1d0193 when no storage results. The storage must go before
// `folder` does.
void PrepareAssistantStorage(std::list<Drovan::HwIdRank>& devices,
                             Drovan::DriverStorageList& storages, AssistantFolder& folder);

// Writes the resources assistant.inf and drovan_assistant.exe into `folder`, both opened before
// either is written.
[[nodiscard]] Common::Error InstallAssistantFiles(rio_dir* folder);

// Creates the file `name` in `folder` (exclusively, owner only) and copies `resource` into it; the
// folder's error when the file cannot be created.
[[nodiscard]] Common::Error WriteResourceToFile(si_file* resource, rio_dir* folder,
                                                const char16_t* name);
