#pragma once
// HostVolumeDir: the directory object that a host hands the library for a mounted Windows volume,
// over the POSIX folder where the volume is mounted.
//
// Windows names its files case-insensitively and with '\' between components; the folder's file
// system does neither. A HostVolumeDir therefore splits every name it is given at both '\' and
// '/', resolves each component against the real listing of its folder (an exact match first, else
// the first entry that equals it under simple case folding), and passes the resolved path on to
// the folder's own directory object. When it creates an entry whose name differs only in case from
// an existing one, it reuses the existing entry, as Windows would. Its paths are Windows-style:
// "\" for the volume's root, "\Windows\System32\" for a folder below it (with the names as the
// folder holds them), and a name that begins with a separator starts at the volume's root, so the
// path that GetPath reports for a child is accepted as a name.
//
// "." components are skipped and ".." goes one level up (never above the volume's root). Entries,
// identifiers and files are those of the folder's own directory objects: iterators and identifiers
// that Enumerate and Stat hand out are valid with the directory that made them. OpenDir of an entry
// or an identifier refuses (0x40007) a name that is not one component.
//
// Like every directory object it has no lock; separate objects are independent. It is host-visible:
// every host that hands the library a mounted volume can use it.
#include <memory>
#include <string>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "framework/export.h"

class HALVANE_EXPORT HostVolumeDir : public rio_dir {
 public:
  // The root of the volume mounted at `folder` (the folder's bytes). The folder need not exist yet.
  // Everything opened through it resolves below the folder: a symbolic link on the volume that
  // leads outside it is refused, and no file is written through a link (see fileobj/posix_dir.h).
  static std::unique_ptr<HostVolumeDir> OpenVolume(const std::string& folder);
  // The same over a folder of the host's own (a driver folder, a storage): names resolve alike,
  // but its links are followed wherever they lead, as the host chose them, and GetPath names the
  // host's folder, "FOLDER/" for it and "FOLDER/sub/" below it, so that trace lines tell several
  // such folders apart. Those paths are for showing only, not names on it.
  static std::unique_ptr<HostVolumeDir> OpenFolder(const std::string& folder);
  // The root of the volume over `folder`, a directory object of the folder (adopted); its names are
  // joined with '/' when they hold several components.
  explicit HostVolumeDir(std::unique_ptr<rio_dir> folder);
  ~HostVolumeDir() override;
  HostVolumeDir(const HostVolumeDir&) = delete;
  HostVolumeDir& operator=(const HostVolumeDir&) = delete;

  using o_dir::SetAttributes;

  ri_file* OpenFile(const char16_t* name, bool shared) override;
  ri_file* OpenFile(i_dir::iterator* entry, bool shared) override;
  ri_file* OpenFile(const file_identifier* id, bool shared) override;
  rio_dir* OpenDir(const char16_t* name) override;
  rio_dir* OpenDir(i_dir::iterator* entry) override;
  rio_dir* OpenDir(const file_identifier* id) override;
  rio_dir* OpenParent(const char16_t** path) override;
  i_dir::iterator* Enumerate() override;
  i_dir::iterator* Stat(const char16_t* name) override;
  i_dir::iterator* Stat(const file_identifier* id) override;
  i_dir::iterator* StatSelf() override;
  const char16_t* GetPath() override;
  // 0 the same folder, 1 `other` lies inside this one (names compared case-insensitively), 2
  // otherwise, for another volume or another class.
  uint32_t Compare(i_dir* other) override;
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
  // Passes "STME" (with the entry's name resolved) and "GSYP" (answering its own path) on to the
  // folder's directory object; anything else is not supported.
  void Control(RequestBlock* request) override;

  ro_file* OpenFileForWrite(const char16_t* name, bool shared) override;
  ro_file* OpenFileForWrite(i_dir::iterator* entry, bool shared) override;
  ro_file* OpenFileForWrite(const file_identifier* id, bool shared) override;
  rio_file* OpenFileRW(const char16_t* name, bool shared) override;
  rio_file* OpenFileRW(i_dir::iterator* entry, bool shared) override;
  rio_file* OpenFileRW(const file_identifier* id, bool shared) override;
  rio_file* CreateFileRW(const char16_t* name, bool shared,
                         const FileAttributes* attributes) override;

  void Unlink(const char16_t* name) override;
  // A new name that differs from the old one only in case renames the entry to that spelling; a
  // new name matching another existing entry replaces that entry.
  void Rename(const char16_t* old_name, const char16_t* new_name) override;
  void MakeDir(const char16_t* name, const FileAttributes* attributes) override;
  void RemoveDir(const char16_t* name) override;
  void SetAttributes(const char16_t* name, const FileAttributes* attributes) override;
  void Chown(const char16_t* name, uint32_t uid, uint32_t gid) override;
  void Chmod(const char16_t* name, uint32_t mode) override;
  void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                uint32_t minor) override;
  void Link(const char16_t* name, const char16_t* target) override;
  void Symlink(const char16_t* name, const char16_t* target, uint32_t kind,
               uint32_t reserved) override;

 private:
  using Components = std::vector<std::u16string>;

  // `self` is the folder's directory object of `components`, opened from `root`.
  HostVolumeDir(std::unique_ptr<rio_dir> root, std::unique_ptr<rio_dir> self,
                Components components);

  // The components of `name` relative to this directory, each resolved against the listing.
  Components Resolve(const char16_t* name);
  // The real spelling of `component` inside the folder `parent`, or the component itself.
  std::u16string ResolveComponent(const Components& parent, const std::u16string& component);
  // The components joined with '/' for the folder's directory object ("." for the root).
  static std::u16string FolderPath(const Components& components);
  std::u16string ResolvedPath(const char16_t* name) { return FolderPath(Resolve(name)); }
  // Takes the outcome of the last operation of `inner` over as this directory's.
  void TakeOutcome(file_object& inner);
  template <typename Result, typename Call>
  Result ByName(const char16_t* name, Call call);
  HostVolumeDir* Child(Components components);

  std::unique_ptr<rio_dir> root_;  // the volume's root folder
  std::unique_ptr<rio_dir> self_;  // this directory's folder
  Components components_;          // from the root, as the folder spells them where they exist
  std::u16string path_;            // GetPath's Windows-style text
  // OpenFolder's: the host's folder, and GetPath's text made from it and path_.
  bool labelled_ = false;
  std::u16string label_;
  std::u16string shown_;
  void SetLabel(bool labelled, const std::u16string& label);
};
