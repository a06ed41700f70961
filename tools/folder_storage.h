#pragma once
// FolderStorage: a driver storage over a folder of the host's file system, seen through the
// host-style volume directory (names resolved ignoring case, as driver packages made for Windows
// expect), whose paths name the folder (HostVolumeDir::OpenFolder), so that the library's trace
// lines tell storages apart. The folder is always at hand, so the storage is connected from the
// start.
#include <memory>
#include <string>

#include "framework/auto_ref.h"
#include "framework/string.h"
#include "install/driver_storage.h"

class HostVolumeDir;

class FolderStorage : public Drovan::DriverStorage {
 public:
  // A new storage over `folder` (the file system's bytes, shown to the user as UTF-8).
  static Processor::AutoRef<Drovan::DriverStorage> Create(const std::string& folder);

  const Processor::String& GetPath() override;
  ri_dir* GetDirectory() override;

 private:
  explicit FolderStorage(const std::string& folder);
  ~FolderStorage() override;

  Processor::String path_;
  std::unique_ptr<HostVolumeDir> directory_;
};
