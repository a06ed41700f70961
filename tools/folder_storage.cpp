/*
 * Makes a host folder usable as a driver storage, with one path giving both the name and the
 * directory.
 */
#include "tools/folder_storage.h"

#include "fileobj/host_volume_dir.h"

Processor::AutoRef<Drovan::DriverStorage> FolderStorage::Create(const std::string& folder) {
  return Processor::AutoRef<Drovan::DriverStorage>(new FolderStorage(folder),
                                                   Processor::kAttachRef);
}

FolderStorage::FolderStorage(const std::string& folder)
    : path_(icu::UnicodeString::fromUTF8(folder)), directory_(HostVolumeDir::OpenFolder(folder)) {}

// Defined here because unique_ptr needs the complete HostVolumeDir, which the header only
// declares.
FolderStorage::~FolderStorage() = default;

const Processor::String& FolderStorage::GetPath() { return path_; }

ri_dir* FolderStorage::GetDirectory() { return directory_.get(); }
