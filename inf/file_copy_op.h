#pragma once
// File copy: carries out the CopyFiles directives of one INF install section in the offline
// Windows.
//
// A CopyFiles value is "@" and a file name (one file, copied into the INF's default destination)
// or the name of a file-list section (each of its files, copied into that list's destination).
// Destinations come from the INF's DestinationDirs section: a directory ID (10 the Windows
// directory, 11 system32, 12 system32\drivers, 17 the INF directory, 23 the colour directory) and
// an optional subdirectory below it.
//
// A source file is looked for along a fixed chain, and the first place that gives it wins:
//   1. the driver's own source folders (the INF's folder, and the disk folders and subdirectories
//      that the driver sources name for the file);
//   2. for an INF of the Windows INF directory, the driver cache folders with their CAB archives;
//   3. for an INF of the Windows INF directory, a target that is already in place, then the
//      package folder that the offline driver store names for the INF;
//   4. the host, asked through the location callback for a folder until one holds the file.
// A place that does not hold the file, or cannot open it, leaves it to the next; a file that is
// found but cannot be read ends the chain with ErrFileCopy ("Cannot read source file '{0}'.",
// traced at level 4) whose cause is the read error.
//
// Every name and relative path that the INF gives (target and source names, "@" names,
// DestinationDirs subdirectories, the driver sources' folders) is checked before any directory sees
// it; a refused one fails the copy with ErrInfContent. A copy onto the very file it reads is not
// made: the file is in place. A copy that created its target and then failed removes the target
// again, so no later step takes a partial file for one in place.
#include <cstdint>
#include <memory>

#include "framework/error.h"

class Inf;
class WinSources;
class ri_dir;

namespace Drovan {

class CabSource;
class DriverSources;
class LocationCallback;

class FileCopyOp {
 public:
  virtual ~FileCopyOp();

  // The CAB source of the install run, used for the driver cache's archives; may be null.
  virtual void SetCabSource(CabSource* source) = 0;
  // The files that the install section needs, with their source folders; may be null.
  virtual void SetDriverSources(DriverSources* sources) = 0;
  // Asked for a further folder when a file is found nowhere else; may be null.
  virtual void SetLocationCallback(LocationCallback* callback) = 0;

  // Copies what one CopyFiles value names. `inf` is the parsed INF of the install section,
  // `inf_dir` the folder that holds it, `inf_name` its file name (may be null), used to find its
  // package in the offline driver store. The objects set above must outlive the call.
  //
  // Returns the empty error on success. An empty value gives 0x1d0002 without a text. Every other
  // failure gives 0x1d019d whose cause says why: 0x40007 (a missing file-list section, a missing
  // DestinationDirs section, a target directory that cannot be opened), 0x4000d (no destination
  // for the list, a malformed flags field), 0x40011 (a file found nowhere), 0x1d019a (a refused
  // name or path), or the error of a failed copy from the host's folder. Errors raised by the
  // copies (a target that cannot be created or written, 0x1d019d), by the driver store (0x1d0261)
  // and by the location callback pass through as thrown.
  [[nodiscard]] virtual Common::Error CopyFiles(Inf& inf, ri_dir* inf_dir, const char16_t* value,
                                                const char16_t* inf_name) = 0;
};

// A new file copy over the directory map `sources` (borrowed; must outlive the object) for the
// target platform `platform` (1 x86, 2 ia64, 3 x86-64), which selects the driver sources' records
// by their decoration.
std::unique_ptr<FileCopyOp> CreateFileCopyOp(WinSources* sources, uint32_t platform);

}  // namespace Drovan
