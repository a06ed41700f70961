#include "fileobj/files_iterator.h"

#include <list>
#include <utility>

namespace {

bool IsDirectory(i_dir::iterator& entry) { return entry.GetType() == EntryTypeDirectory; }

// The entries for the directory itself and its parent that some listings report. Entering the
// first would walk the same directory again without end, the second would leave the tree.
bool IsSelfOrParent(i_dir::iterator& entry) {
  const char16_t* name = entry.GetName();
  if (name == nullptr || name[0] != u'.') return false;
  return name[1] == u'\0' || (name[1] == u'.' && name[2] == u'\0');
}

void CopyName(i_dir::iterator& entry, std::u16string& name) {
  const char16_t* text = entry.GetName();
  if (text == nullptr) {
    name.clear();
  } else {
    name.assign(text);
  }
}

// The entries of one directory that are not directories. The directory is the caller's.
class PlainIteratorImpl : public FilesIterator {
 public:
  explicit PlainIteratorImpl(i_dir* dir) : dir_(dir) {}
  ~PlainIteratorImpl() override { PlainIteratorImpl::Reset(); }

  void Reset() override {
    skip_ = false;
    delete iterator_;
    iterator_ = nullptr;
  }

  i_dir* CurrentDir() override { return dir_; }
  i_dir::iterator* CurrentIterator() override { return iterator_; }

  // Enumerates on the first call; the iterator so obtained is kept even when it already holds an
  // error, so that a walk that has ended stays ended.
  bool Next(i_dir*& dir, std::u16string& name) override {
    if (skip_) return false;
    if (iterator_ == nullptr) {
      iterator_ = dir_->Enumerate();
      if (iterator_ == nullptr) return false;
    } else {
      iterator_->Next();
    }
    while (iterator_->good() && IsDirectory(*iterator_)) iterator_->Next();
    if (iterator_->failed()) return false;
    dir = dir_;
    CopyName(*iterator_, name);
    return true;
  }

  void SkipCurrent() override { skip_ = true; }

 private:
  i_dir* dir_;
  i_dir::iterator* iterator_ = nullptr;
  bool skip_ = false;
};

// Depth first, pre-order. The stack's front is the directory being walked; each level owns its
// iterator (null until the directory has been enumerated) and its directory handle.
class RecusriveIteratorImpl : public FilesIterator {
 public:
  RecusriveIteratorImpl(i_dir* root, bool files_only) : root_(root), files_only_(files_only) {}
  ~RecusriveIteratorImpl() override { RecusriveIteratorImpl::Reset(); }

  void Reset() override {
    skip_ = false;
    while (!stack_.empty()) Pop();
  }

  i_dir* CurrentDir() override { return stack_.empty() ? nullptr : stack_.front().second; }
  i_dir::iterator* CurrentIterator() override {
    return stack_.empty() ? nullptr : stack_.front().first;
  }

  bool Next(i_dir*& dir, std::u16string& name) override {
    if (stack_.empty()) {
      i_dir* self = OpenSelf(root_);
      if (self == nullptr) return false;
      stack_.emplace_front(nullptr, self);
    }
    while (!stack_.empty()) {
      Level& top = stack_.front();
      if (skip_) {
        skip_ = false;
        Pop();
        continue;
      }
      if (top.first != nullptr) {
        top.first->Next();
      } else {
        top.first = top.second->Enumerate();
        if (top.first == nullptr) {
          Pop();
          continue;
        }
      }
      // The end of this directory, or a failure: the walk goes on with the parent.
      if (top.first->failed()) {
        Pop();
        continue;
      }
      if (!IsDirectory(*top.first)) {
        dir = top.second;
        CopyName(*top.first, name);
        return true;
      }
      if (IsSelfOrParent(*top.first)) continue;
      i_dir* sub = top.second->OpenDir(top.first);
      if (sub == nullptr) continue;
      stack_.emplace_front(nullptr, sub);
      if (files_only_) continue;
      dir = sub;
      name.clear();
      return true;
    }
    return false;
  }

  void SkipCurrent() override { skip_ = true; }

 private:
  using Level = std::pair<i_dir::iterator*, i_dir*>;

  void Pop() {
    delete stack_.front().first;
    delete stack_.front().second;
    stack_.pop_front();
  }

  i_dir* root_;
  std::list<Level> stack_;
  bool skip_ = false;
  bool files_only_;
};

}  // namespace

FilesIterator::~FilesIterator() = default;

bool FilesIterator::Advance() {
  i_dir* dir = nullptr;
  std::u16string name;
  return Next(dir, name);
}

std::unique_ptr<FilesIterator> MakePlainFilesIterator(i_dir* dir) {
  if (dir == nullptr) return nullptr;
  return std::make_unique<PlainIteratorImpl>(dir);
}

std::unique_ptr<FilesIterator> MakeRecursiveFilesIterator(i_dir* root, bool files_only) {
  if (root == nullptr) return nullptr;
  return std::make_unique<RecusriveIteratorImpl>(root, files_only);
}
