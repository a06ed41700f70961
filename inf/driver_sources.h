#pragma once
// Drovan::DriverSources: the files that one INF install section needs, resolved once from its
// CopyFiles directives, the file-list sections they name, its co-installer section, the INF's
// catalog and the SourceDisksFiles / SourceDisksNames sections, into a flat list of records: one
// per file and per place the INF describes for it, plus one for the INF and one for its catalog.
//
// The object borrows the folder, the layout INF and the section (and through it the INF); they must
// outlive it. Records handed out by GetFile stay valid while the object lives. Not reference
// counted; the creator owns it. The order of the virtual operations is fixed.
#include <cstdint>
#include <list>
#include <memory>

#include "framework/export.h"
#include "framework/string.h"

class Inf;
class Section;
class ri_dir;

namespace Drovan {

class HALVANE_EXPORT DriverSources {
 public:
  // The source disk a file lies on: a "SourceDisksNames" entry.
  struct SourceDiskInfo {
    Processor::String description;  // field 0, string tokens expanded
    Processor::String tagFile;      // field 1 as written
    Processor::String path;         // field 3 cleaned up: the disk's folder below the driver folder
  };

  // What `kind` of a record says; users test the bits.
  enum FileKind : uint32_t {
    kFileCopied = 0,   // a file the section copies
    kFileInf = 1,      // the INF itself
    kFileCatalog = 2,  // the INF's catalog
  };

  struct FileInformation {
    Processor::String name;          // as the INF writes it
    uint64_t size = 0;               // from the INF, else from the folder; 0 when neither has one
    Processor::String subdirectory;  // SourceDisksFiles field 1 cleaned up; empty for none
    SourceDiskInfo sourceDisk;
    Processor::String platform;  // decoration of the section the record came from, upper case
    uint32_t kind = kFileCopied;
  };

  virtual ~DriverSources();
  virtual uint32_t GetFileCount() const = 0;
  // Record `index`, or null when `index` is not below the count. Walking forwards or backwards
  // from the record returned last costs one step per index.
  virtual const FileInformation* GetFile(uint32_t index) = 0;
  // Appends each record of `other` (null: nothing) that no equal record precedes (IsFileInfoEqual).
  virtual void AddFiles(DriverSources* other) = 0;
  // A new list over the same folder, layout INF, section and platform with a copy of the records.
  virtual std::unique_ptr<DriverSources> Clone() const = 0;
};

// Equal names, subdirectories and source-disk paths ignoring case, and the same platform exactly.
HALVANE_EXPORT bool IsFileInfoEqual(const DriverSources::FileInformation& a,
                                    const DriverSources::FileInformation& b);

// The list of `section` of the INF in `folder`. `layout_inf` (may be null) is searched for source
// descriptions after the INF; `inf_name` is the INF's file name in the folder (may be empty);
// `platform` is the target platform (1 x86, 2 ia64, 3 x86-64; any other value takes the decorated
// sections of every platform). Null, after a level-4 trace, for a null folder or section. Throws a
// Common::Error 0x1d019a for a CopyFiles section that is missing, a file-list entry without a name,
// a SourceDisksFiles entry without fields, and a file name or source path that is not a plain
// relative name (every name, whatever describes it); the error names the INF and the section, and
// its cause, traced at level 4 before, the entry and what is wrong with it.
HALVANE_EXPORT std::unique_ptr<DriverSources> CreateDriverSources(ri_dir* folder,
                                                                  const Inf* layout_inf,
                                                                  const Section* section,
                                                                  const Processor::String& inf_name,
                                                                  uint32_t platform);

}  // namespace Drovan
