#pragma once
// The resolution of a path below a root folder, on which a confined posix_dir builds every access
// to the file system (private to the POSIX file objects).
//
// The walk goes component by component from a descriptor of the root, opening each folder with
// O_PATH | O_NOFOLLOW, so the kernel never follows a symbolic link on its own. A link met on the
// way is read from the descriptor of the link itself and its text is walked in its place: a
// relative text from the link's folder, an absolute one from the root when it names a place
// lexically inside the root's path. A ".." that would climb above the root, an absolute text that
// names a place outside the root and a chain of more than kMaxLinksFollowed links are refused, so
// the result always lies below the root, through links or not. The folders of the root's own path
// are the host's choice and are followed as the kernel does.
#include <cerrno>
#include <string>

// What the walk does with a link in the last component of a path.
enum class LastLink {
  // Followed when it is a link (reading, listing): the result is the entry the link leads to.
  kFollow,
  // Left as it is (creating, writing, removing, describing): the result names the entry itself,
  // link or not, in its link-free folder.
  kKeep,
};

// Where a path below the root ended up.
struct BeneathTarget {
  BeneathTarget() = default;
  BeneathTarget(const BeneathTarget&) = delete;
  BeneathTarget& operator=(const BeneathTarget&) = delete;
  ~BeneathTarget();

  // An O_PATH descriptor of the folder that holds the entry.
  int folder = -1;
  // The entry's name in that folder: one component, or "." for the root itself.
  std::string name;
  // The entry's path through the root's path and link-free folders; the path calls that have no
  // descriptor form (the entry iterators' lstat64) use it.
  std::string path;
};

enum class BeneathResult {
  kFound,
  // The path or a link on it leads outside the root.
  kOutside,
  // A folder on the way could not be opened or a link not read; errno says why.
  kSystemError,
};

// Resolves `path` (absolute and normalised, lexically at or below `root`, itself absolute and
// normalised) below `root`. A missing last component is found (its folder exists); a missing
// folder before it gives kSystemError with ENOENT.
BeneathResult ResolveBeneath(const std::string& root, const std::string& path, LastLink last,
                             BeneathTarget& target);

// Whether `path` is `root` or lies lexically inside it (both absolute and normalised).
bool LiesWithin(const std::string& root, const std::string& path);
