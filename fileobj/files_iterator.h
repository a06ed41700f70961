#pragma once
// FilesIterator: walks the file entries of a directory object and hands them out one at a time as
// the pair (directory object that holds the file, the file's name). The plain walker lists the
// entries of one directory that are not directories; the recursive walker walks a whole tree depth
// first and pre-order, in the order of the directories' iterators. Directory entries named "." or
// "..", which some listings report, are never entered.
//
// The directory pointers handed out are owned by the walker (for the plain walker, by its caller)
// and stay valid until the walker leaves that directory, is reset or is destroyed. The walkers keep
// no error of their own: the reasons stay in the directory objects and iterators.
#include <memory>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"

class FilesIterator {
 public:
  FilesIterator() = default;
  FilesIterator(const FilesIterator&) = delete;
  FilesIterator& operator=(const FilesIterator&) = delete;

  virtual ~FilesIterator();
  // Starts the walk again at the beginning.
  virtual void Reset() = 0;
  // Next, with its outputs thrown away.
  virtual bool Advance();
  // The directory object and iterator of the current position, or null.
  virtual i_dir* CurrentDir() = 0;
  virtual i_dir::iterator* CurrentIterator() = 0;
  // Moves to the next file and reports its directory and name; false when the walk is over or a
  // directory cannot be read. The recursive walker, unless it was made for files only, also
  // reports each directory it enters, as the new directory object with an empty name.
  virtual bool Next(i_dir*& dir, std::u16string& name) = 0;
  // Marks the current position to be skipped by the next Next. The recursive walker then leaves
  // the directory just reported without entering it, or, after a file, the rest of that file's
  // directory. The plain walker has no levels to leave: its walk ends, and Next returns false until
  // Reset.
  virtual void SkipCurrent() = 0;
};

// A plain walker over `dir`, which the caller must keep alive while the walker is used; null for
// a null directory.
std::unique_ptr<FilesIterator> MakePlainFilesIterator(i_dir* dir);
// A recursive walker below `root` (borrowed likewise); null for a null root. With `files_only`,
// directories are entered but never reported.
std::unique_ptr<FilesIterator> MakeRecursiveFilesIterator(i_dir* root, bool files_only);
