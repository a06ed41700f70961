#include "fileobj/posix_dir_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "fileobj/posix_dir.h"
#include "fileobj/posix_error.h"

namespace {

// As many links as the kernel follows in one path lookup: a longer chain is a loop or an attack.
constexpr int kMaxLinksFollowed = 40;
// A link text longer than the longest path the kernel accepts cannot be walked anyway.
constexpr size_t kMaxLinkText = 4096;

// Owns the folder descriptors of the walk, the root first.
class FolderStack {
 public:
  FolderStack() = default;
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  ~FolderStack() {
    while (!folders_.empty()) Pop();
  }

  void Push(int folder, const std::string& name) {
    folders_.push_back(folder);
    names_.push_back(name);
  }
  void Pop() {
    close(folders_.back());
    folders_.pop_back();
    names_.pop_back();
  }
  // Back to the root alone.
  void Unwind() {
    while (folders_.size() > 1) Pop();
  }
  int Top() const { return folders_.back(); }
  bool AtRoot() const { return folders_.size() == 1; }
  // Hands the top descriptor over to the caller.
  int Release() {
    const int folder = folders_.back();
    folders_.pop_back();
    names_.pop_back();
    return folder;
  }
  // The root's path followed by the names of the folders above it.
  std::string Path(const std::string& root) const {
    std::string path = root;
    for (size_t i = 1; i < names_.size(); ++i) {
      if (path.size() > 1) path += '/';
      path += names_[i];
    }
    return path;
  }
  const std::string& TopName() const { return names_.back(); }

 private:
  std::vector<int> folders_;
  std::vector<std::string> names_;
};

// Puts the components of `text` in front of `pending`, keeping their order; empty and "."
// components are dropped, ".." is kept for the walk to climb.
void PrependComponents(const std::string& text, std::deque<std::string>& pending) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && !(end - start == 1 && text[start] == '.'))
      parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The text of the link open as `link` (an O_PATH descriptor); false with errno set.
bool ReadLinkText(int link, std::string& text) {
  char buffer[kMaxLinkText + 1];
  const ssize_t length = readlinkat(link, "", buffer, sizeof buffer);
  if (length < 0) return false;
  if (static_cast<size_t>(length) > kMaxLinkText) {
    errno = ENAMETOOLONG;
    return false;
  }
  text.assign(buffer, static_cast<size_t>(length));
  return true;
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
  if (name == ".") return folder;
  return folder.size() > 1 ? folder + '/' + name : folder + name;
}

}  // namespace

BeneathTarget::~BeneathTarget() {
  if (folder >= 0) close(folder);
}

bool LiesWithin(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root.size() == 1 || path[root.size()] == '/';
}

BeneathResult ResolveBeneath(const std::string& root, const std::string& path, LastLink last,
                             BeneathTarget& target) {
  FolderStack stack;
  const int root_folder =
      RetryOnInterrupt([&] { return open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (root_folder < 0) return BeneathResult::kSystemError;
  stack.Push(root_folder, std::string());

  std::deque<std::string> pending;
  PrependComponents(path.substr(root.size()), pending);
  int links = 0;
  // Set while the last component walked was a folder that was entered: the result is that folder.
  bool entered_last = true;
  while (!pending.empty()) {
    const std::string component = pending.front();
    pending.pop_front();
    const bool is_last = pending.empty();
    if (component == "..") {
      if (stack.AtRoot()) return BeneathResult::kOutside;
      stack.Pop();
      entered_last = true;
      continue;
    }
    if (is_last && last == LastLink::kKeep) {
      target.name = component;
      entered_last = false;
      break;
    }
    const int entry = RetryOnInterrupt(
        [&] { return openat(stack.Top(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (entry < 0) {
      if (errno != ENOENT || !is_last) return BeneathResult::kSystemError;
      target.name = component;
      entered_last = false;
      break;
    }
    struct stat64 status;
    if (fstat64(entry, &status) != 0) {
      close(entry);
      return BeneathResult::kSystemError;
    }
    if (S_ISLNK(status.st_mode)) {
      std::string text;
      const bool read = ++links <= kMaxLinksFollowed && ReadLinkText(entry, text);
      if (links > kMaxLinksFollowed) errno = ELOOP;
      close(entry);
      if (!read) return BeneathResult::kSystemError;
      if (!text.empty() && text[0] == '/') {
        // An absolute text is the host's view of the file system: only a place inside the root's
        // own path stays on the volume.
        std::string absolute = "/";
        JoinPath(absolute, text.c_str());
        if (!LiesWithin(root, absolute)) return BeneathResult::kOutside;
        stack.Unwind();
        text = absolute.substr(root.size());
      }
      PrependComponents(text, pending);
      entered_last = true;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      stack.Push(entry, component);
      entered_last = true;
      continue;
    }
    close(entry);
    if (!is_last) {
      errno = ENOTDIR;
      return BeneathResult::kSystemError;
    }
    target.name = component;
    entered_last = false;
  }

  if (entered_last) {
    // The path ends at a folder of the stack: it is named in its own parent, the root as ".".
    if (stack.AtRoot()) {
      target.name = ".";
    } else {
      target.name = stack.TopName();
      stack.Pop();
    }
  }
  const std::string folder_path = stack.Path(root);
  target.path = JoinedPath(folder_path, target.name);
  target.folder = stack.Release();
  return BeneathResult::kFound;
}
