#pragma once
// WinSources: the install run's map of the well-known directories of the offline Windows: the
// Windows directory, system32, system32\drivers, "Driver Cache", the INF directory (chosen from
// the SOFTWARE value DevicePath) and the colour-profile directory.
//
// The map opens each directory on its first request and keeps it until it is destroyed; callers
// borrow the directory objects and never delete them. A directory whose open failed is tried again
// at the next request. No operation throws or traces: a directory that cannot be had is null (the
// INF directory falls back to "inf" under the Windows directory). The map does not test whether a
// directory exists; it returns what OpenDir gives. Used by the one thread of its install run.
#include <memory>

class rio_dir;

class WinSources {
 public:
  virtual ~WinSources();

  // The Windows directory; null when the map was made without a volume root.
  virtual rio_dir* GetWindowsDir() = 0;
  // "system32", "system32\drivers" and "Driver Cache" under the Windows directory.
  virtual rio_dir* GetSystem32Dir() = 0;
  virtual rio_dir* GetDriversDir() = 0;
  virtual rio_dir* GetDriverCacheDir() = 0;
  // The INF directory. With `only_inf_entry` true the first DevicePath entry that equals
  // "%SystemRoot%\inf" (ignoring case) is taken when it resolves; otherwise, and when DevicePath is
  // missing, unreadable or not a string, "inf" under the Windows directory. Once a directory has
  // been found it is returned from then on, whatever the argument.
  virtual rio_dir* GetDevicePathDir(bool only_inf_entry) = 0;
  // "spool\drivers\color" under GetSystem32Dir().
  virtual rio_dir* GetColorDir() = 0;
};

// A new map over the volume root `root` (borrowed: the map takes a handle of its own; may be null,
// and then every operation gives null) and the Windows directory at `windows_path` relative to it.
// Opens only the root handle and the Windows directory.
std::unique_ptr<WinSources> CreateWinSources(rio_dir* root, const char16_t* windows_path);

// The directory that one DevicePath entry names, owned by the caller, or null. The entry starts
// with "%SystemRoot%" (the Windows directory `windows`), "%SystemDrive%" or a single separator (the
// volume root `root`); its components are separated by '\' or '/'. Since the entry comes from the
// offline registry, any other start and any component that is empty, ".", ".." or holds a drive
// prefix resolve to nothing, so an entry never leads out of the volume.
std::unique_ptr<rio_dir> ResolveWindowsPath(rio_dir* root, rio_dir* windows, const char16_t* entry);
