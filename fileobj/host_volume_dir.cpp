/*
 * Puts a case-insensitive, Windows-style view over a case-sensitive folder by translating names
 * and handing the real work to two inner directory objects. A name is split and matched against
 * live listings, then goes to root_ as a path from the volume's root. Listings, and files opened
 * by entry or identifier, go to self_, which stands for this directory's own folder. After an
 * inner operation its error is moved into this object, so callers look at one error here. Opened
 * subdirectories get inner objects of their own and share nothing with their parent.
 */
#include "fileobj/host_volume_dir.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "fileobj/request_block.h"
#include "fileobj/the_identifier.h"

namespace {

// Each tag marks one place below that makes an error. They tell apart failures that carry the same
// code and text, such as a bad entry and a bad identifier.
constexpr uint64_t kTagBadEntry = 0x5e0c3a9d7b1f2648ULL;
constexpr uint64_t kTagBadIdentifier = 0xc2a6f4180e9d7b35ULL;
constexpr uint64_t kTagNoClone = 0x7f3b9e2d05c8a164ULL;
constexpr uint64_t kTagNoFolder = 0x3d81c6a9f2e04b57ULL;

bool IsVolumeSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Equality under simple case folding, code point by code point, as a case-insensitive volume
// compares names (no expansions such as the German sharp s to "ss").
bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  // The two indexes advance separately because U16_NEXT consumes one or two code units, and a
  // character and its counterpart need not take the same number.
  int32_t i = 0;
  int32_t j = 0;
  const int32_t a_length = static_cast<int32_t>(a.size());
  const int32_t b_length = static_cast<int32_t>(b.size());
  while (i < a_length && j < b_length) {
    UChar32 ca;
    UChar32 cb;
    U16_NEXT(a.data(), i, a_length, ca);
    U16_NEXT(b.data(), j, b_length, cb);
    if (u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
  }
  // Both strings must be used up: "abc" against "abcd" leaves the loop with i = 3 and j = 3, and j
  // is still short of 4.
  return i == a_length && j == b_length;
}

// Whether an entry's or identifier's name is one entry of its directory. Any other name (empty, "."
// or "..", or with a separator of either kind) would be read as a path and could lead out of the
// volume's folder.
bool IsOneComponent(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  // Only the exact names "." and ".." are turned away here; ".x" and "..." are ordinary names and
  // pass.
  if (name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0))) return false;
  for (const char16_t* c = name; *c != 0; ++c) {
    if (IsVolumeSeparator(*c)) return false;
  }
  return true;
}

// The text after the last separator of `name`.
std::u16string LastComponent(const char16_t* name) {
  const char16_t* last = name;
  for (const char16_t* p = name; *p != 0; ++p) {
    if (IsVolumeSeparator(*p)) last = p + 1;
  }
  // Without a separator this is the whole name, and after a trailing one it is empty: "a\b" gives
  // "b", "a\" gives "". Rename relies on the empty case to leave the spelling alone.
  return last;
}

// `folder` as an absolute path without empty, "." or ".." components (".." is taken lexically),
// relative to the working directory when it is relative.
std::string AbsoluteFolder(const std::string& folder) {
  std::string text = folder;
  if (folder.empty() || folder[0] != '/') {
    // A relative folder is tied to the working directory of this moment, so a later change of
    // directory does not move the volume. With a null buffer getcwd allocates the result itself,
    // hence the release through free. If it fails, the folder is taken from "/".
    std::unique_ptr<char, decltype(&free)> current(getcwd(nullptr, 0), &free);
    text = std::string(current ? current.get() : "") + '/' + folder;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that a text ending in '/' yields one last empty part, which is
  // dropped; start then becomes size + 1 and ends the loop. "/mnt/./vol/../c/" collects mnt and
  // vol, drops vol at "..", adds c and gives "/mnt/c".
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      // A ".." at the top has nothing to remove and is ignored, so "/../a" is "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += '/' + part;
  return path.empty() ? "/" : path;
}

}  // namespace

std::unique_ptr<HostVolumeDir> HostVolumeDir::OpenVolume(const std::string& folder) {
  // The folder is the root below which everything on the volume must resolve.
  const std::string root = AbsoluteFolder(folder);
  return std::make_unique<HostVolumeDir>(std::make_unique<posix_dir>(root, root));
}

std::unique_ptr<HostVolumeDir> HostVolumeDir::OpenFolder(const std::string& folder) {
  auto directory =
      std::make_unique<HostVolumeDir>(std::make_unique<posix_dir>(AbsoluteFolder(folder)));
  // The label keeps the folder as the host wrote it, not the absolute form. Trailing slashes are
  // cut because path_ begins with a separator of its own: "drv//" becomes "drv" and is shown as
  // "drv/".
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(folder);
  std::u16string label(wide.getBuffer(), static_cast<size_t>(wide.length()));
  while (!label.empty() && label.back() == u'/') label.pop_back();
  directory->SetLabel(true, label);
  return directory;
}

// Builds shown_ from path_, so it has to run after the constructor has filled path_. With the
// label "drv" and the path "\sub\" the result is "drv/sub/".
void HostVolumeDir::SetLabel(bool labelled, const std::u16string& label) {
  labelled_ = labelled;
  label_ = label;
  shown_.clear();
  if (!labelled_) return;
  shown_ = label_;
  for (char16_t c : path_) shown_.push_back(c == u'\\' ? u'/' : c);
}

// path_ is built in the initialiser lists: GCC 12 at -O2/-O3 reports a false -Wrestrict inside
// std::u16string::operator= when a literal is assigned to it in the constructor bodies.
HostVolumeDir::HostVolumeDir(std::unique_ptr<rio_dir> folder)
    : root_(std::move(folder)), path_(u"\\") {
  // A second object for the same folder, so that listings through self_ keep their error apart
  // from that of root_. The folder passed in must not be null.
  self_.reset(root_->OpenDir(u"."));
}

HostVolumeDir::HostVolumeDir(std::unique_ptr<rio_dir> root, std::unique_ptr<rio_dir> self,
                             Components components)
    : root_(std::move(root)),
      self_(std::move(self)),
      components_(std::move(components)),
      path_(u"\\") {
  // Reads the member, since the parameter has already been moved from. Every component adds its
  // own trailing separator, so a and b give "\a\b\".
  for (const std::u16string& component : components_) path_ += component + u"\\";
}

HostVolumeDir::~HostVolumeDir() = default;

// Names

std::u16string HostVolumeDir::FolderPath(const Components& components) {
  // The result has no leading separator: it is meant for root_, which takes it relative to the
  // volume's root.
  if (components.empty()) return u".";
  std::u16string path;
  for (const std::u16string& component : components) {
    if (!path.empty()) path += u'/';
    path += component;
  }
  return path;
}

std::u16string HostVolumeDir::ResolveComponent(const Components& parent,
                                               const std::u16string& component) {
  // Reads the listing afresh on each call, so entries made or renamed meanwhile are seen, at the
  // cost of one listing per component. If the parent cannot be opened or listed, the component
  // goes back unchanged and the operation that follows reports the outcome.
  std::unique_ptr<rio_dir> folder(root_->OpenDir(FolderPath(parent).c_str()));
  if (!folder) return component;
  std::unique_ptr<i_dir::iterator> entry(folder->Enumerate());
  if (!entry) return component;
  std::u16string found;
  for (; entry->good(); entry->Next()) {
    const char16_t* name = entry->GetName();
    if (name == nullptr) continue;
    if (component == name) return component;
    // A folded match is remembered but does not end the search, because an exact one may still
    // follow. With "README" listed before "readme", asking for "readme" returns "readme", while
    // "ReadMe" returns "README".
    if (found.empty() && EqualIgnoringCase(component, name)) found = name;
  }
  return found.empty() ? component : found;
}

// Works from left to right, since each component is looked up in the folder that the earlier ones
// resolved to. From "\Windows\", the name "..\temp//x" drops Windows, finds temp in the root,
// skips the empty part and looks for x inside temp. A null or empty name means this directory
// itself.
HostVolumeDir::Components HostVolumeDir::Resolve(const char16_t* name) {
  if (name == nullptr) name = u"";
  Components resolved = IsVolumeSeparator(name[0]) ? Components() : components_;
  const char16_t* start = name;
  while (*start != 0) {
    const char16_t* end = start;
    while (*end != 0 && !IsVolumeSeparator(*end)) ++end;
    const std::u16string component(start, end);
    if (component == u"..") {
      // Purely lexical: the component before ".." is dropped whether or not it exists.
      if (!resolved.empty()) resolved.pop_back();
    } else if (!component.empty() && component != u".") {
      resolved.push_back(ResolveComponent(resolved, component));
    }
    // Steps over a separator but stays on the terminating zero, so the loop never reads past the
    // end of the name.
    start = *end != 0 ? end + 1 : end;
  }
  return resolved;
}

// Moves the error instead of copying it: the inner object is left clean. A success is taken over
// too and clears an older error held here.
void HostVolumeDir::TakeOutcome(file_object& inner) { SetError(TakeError(inner)); }

// Resolving comes first because it uses root_ as well and may leave an error there; the call then
// sets the outcome that counts, and it is collected last. The path lives here until the call has
// returned.
template <typename Result, typename Call>
Result HostVolumeDir::ByName(const char16_t* name, Call call) {
  const std::u16string path = ResolvedPath(name);
  Result result = call(path.c_str());
  TakeOutcome(*root_);
  return result;
}

HostVolumeDir* HostVolumeDir::Child(Components components) {
  // The child gets its own clone of the root, so it stays usable after this directory is deleted
  // and their errors do not mix.
  std::unique_ptr<rio_dir> root(root_->Clone());
  if (!root) {
    SetError(MakeFileError(kTagNoClone, FileErrNoMemory, FileMsgNoMemory));
    return nullptr;
  }
  // A directory whose folder object cannot be made (a name that the folder's code page cannot
  // hold) would have nothing to list or describe: there is none.
  std::unique_ptr<rio_dir> self(root->OpenDir(FolderPath(components).c_str()));
  if (!self) {
    // Opening may return null without leaving an error, and the caller must still find a reason,
    // so a general one is put in.
    const Common::Error error = TakeError(*root);
    SetError(error.Code() != 0 ? error
                               : MakeFileError(kTagNoFolder, FileErrNoMemory, FileMsgNoMemory));
    return nullptr;
  }
  ClearError();
  auto* child = new HostVolumeDir(std::move(root), std::move(self), std::move(components));
  // Hands down the bare label; the child combines it with its own path_.
  child->SetLabel(labelled_, label_);
  return child;
}

// Opening

ri_file* HostVolumeDir::OpenFile(const char16_t* name, bool shared) {
  return ByName<ri_file*>(name,
                          [&](const char16_t* path) { return root_->OpenFile(path, shared); });
}

// An entry already carries the folder's real spelling, so it goes straight to self_ with no
// lookup. The identifier overloads do the same.
ri_file* HostVolumeDir::OpenFile(i_dir::iterator* entry, bool shared) {
  ri_file* file = self_->OpenFile(entry, shared);
  TakeOutcome(*self_);
  return file;
}

ri_file* HostVolumeDir::OpenFile(const file_identifier* id, bool shared) {
  ri_file* file = self_->OpenFile(id, shared);
  TakeOutcome(*self_);
  return file;
}

ro_file* HostVolumeDir::OpenFileForWrite(const char16_t* name, bool shared) {
  return ByName<ro_file*>(
      name, [&](const char16_t* path) { return root_->OpenFileForWrite(path, shared); });
}

ro_file* HostVolumeDir::OpenFileForWrite(i_dir::iterator* entry, bool shared) {
  ro_file* file = self_->OpenFileForWrite(entry, shared);
  TakeOutcome(*self_);
  return file;
}

ro_file* HostVolumeDir::OpenFileForWrite(const file_identifier* id, bool shared) {
  ro_file* file = self_->OpenFileForWrite(id, shared);
  TakeOutcome(*self_);
  return file;
}

rio_file* HostVolumeDir::OpenFileRW(const char16_t* name, bool shared) {
  return ByName<rio_file*>(name,
                           [&](const char16_t* path) { return root_->OpenFileRW(path, shared); });
}

rio_file* HostVolumeDir::OpenFileRW(i_dir::iterator* entry, bool shared) {
  rio_file* file = self_->OpenFileRW(entry, shared);
  TakeOutcome(*self_);
  return file;
}

rio_file* HostVolumeDir::OpenFileRW(const file_identifier* id, bool shared) {
  rio_file* file = self_->OpenFileRW(id, shared);
  TakeOutcome(*self_);
  return file;
}

// A last component that matches nothing comes back from resolving as given, so a new file gets the
// caller's spelling.
rio_file* HostVolumeDir::CreateFileRW(const char16_t* name, bool shared,
                                      const FileAttributes* attributes) {
  return ByName<rio_file*>(
      name, [&](const char16_t* path) { return root_->CreateFileRW(path, shared, attributes); });
}

rio_dir* HostVolumeDir::OpenDir(const char16_t* name) { return Child(Resolve(name)); }

rio_dir* HostVolumeDir::OpenDir(i_dir::iterator* entry) {
  // The entry is asked for its name only while it is good; a null, ended or failed one leaves name
  // null, which the check below rejects.
  const char16_t* name = entry != nullptr && entry->good() ? entry->GetName() : nullptr;
  if (!IsOneComponent(name)) {
    SetError(MakeFileError(kTagBadEntry, FileErrOpen, FileMsgOpen));
    return nullptr;
  }
  // The name is added as it stands, without a case-insensitive lookup, so it must be the folder's
  // own spelling.
  Components components = components_;
  components.push_back(name);
  return Child(std::move(components));
}

rio_dir* HostVolumeDir::OpenDir(const file_identifier* id) {
  const the_identifier* ours = AsTheIdentifier(id);
  // The null test has to come first: an identifier of another kind gives no object to ask for a
  // name.
  if (ours == nullptr || !IsOneComponent(ours->GetName())) {
    SetError(MakeFileError(kTagBadIdentifier, FileErrOpen, FileMsgOpen));
    return nullptr;
  }
  Components components = components_;
  components.push_back(ours->GetName());
  return Child(std::move(components));
}

rio_dir* HostVolumeDir::OpenParent(const char16_t** path) {
  const char16_t* name = *path;
  const char16_t* last = nullptr;
  for (const char16_t* p = name; *p != 0; ++p) {
    if (IsVolumeSeparator(*p)) last = p;
  }
  if (last == nullptr) return OpenDir(u".");
  // The separator is kept in the parent, so "\c" opens "\", the volume's root, and not an empty
  // name, which would mean this directory.
  const std::u16string parent(name, static_cast<size_t>(last - name) + 1);
  rio_dir* dir = OpenDir(parent.c_str());
  // The caller's pointer moves to the last component only on success: "a\b\c" then points at "c".
  // On failure it still names the whole path. It points into the caller's own text.
  if (dir != nullptr) *path = last + 1;
  return dir;
}

// Listing and status

i_dir::iterator* HostVolumeDir::Enumerate() {
  i_dir::iterator* entries = self_->Enumerate();
  TakeOutcome(*self_);
  return entries;
}

i_dir::iterator* HostVolumeDir::Stat(const char16_t* name) {
  return ByName<i_dir::iterator*>(name, [&](const char16_t* path) { return root_->Stat(path); });
}

i_dir::iterator* HostVolumeDir::Stat(const file_identifier* id) {
  i_dir::iterator* entry = self_->Stat(id);
  TakeOutcome(*self_);
  return entry;
}

i_dir::iterator* HostVolumeDir::StatSelf() {
  i_dir::iterator* entry = self_->StatSelf();
  TakeOutcome(*self_);
  return entry;
}

// Queries

const char16_t* HostVolumeDir::GetPath() { return labelled_ ? shown_.c_str() : path_.c_str(); }

uint32_t HostVolumeDir::Compare(i_dir* other) {
  if (other == static_cast<i_dir*>(this)) return 0;
  // A null or an object of another class fails the cast and compares as 2.
  auto* theirs = dynamic_cast<HostVolumeDir*>(other);
  if (theirs == nullptr || root_->Compare(theirs->root_.get()) != 0) return 2;
  const Components& mine = components_;
  const Components& inside = theirs->components_;
  if (mine.size() > inside.size()) return 2;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (!EqualIgnoringCase(mine[i], inside[i])) return 2;
  }
  // All of this directory's components lead the other's, so only depth is left to tell: "\a"
  // against "\A\b" gives 1, and the other way round the size test above gives 2.
  return mine.size() == inside.size() ? 0 : 1;
}

// Returns a plain value and leaves the error held here as it was.
int32_t HostVolumeDir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  return self_->CompareIdentifiers(a, b);
}

void HostVolumeDir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
  root_->GetSpace(total, free, available);
  TakeOutcome(*root_);
}

void HostVolumeDir::Control(RequestBlock* request) {
  const uint32_t tag = request != nullptr ? request->tag : 0;
  if (tag == kRequestSetTimes) {
    // Works on a copy so that the caller's request keeps its own name pointer. The path must
    // outlive the call, as the copy points into it.
    RequestSetTimes resolved = *RequestAs<RequestSetTimes>(request);
    const std::u16string path = ResolvedPath(resolved.name);
    resolved.name = path.c_str();
    root_->Control(&resolved.header);
    TakeOutcome(*root_);
    return;
  }
  if (tag == kRequestDevicePath) {
    self_->Control(request);
    TakeOutcome(*self_);
    // Replaces the folder's answer with this directory's path. The pointer refers to a string
    // inside this object, so it must not be used after the directory is gone.
    if (good()) RequestAs<RequestDevicePath>(request)->path = GetPath();
    return;
  }
  rio_dir::Control(request);
}

// Changes

void HostVolumeDir::Unlink(const char16_t* name) {
  // The temporary path lives until the end of the full expression, so the pointer is valid
  // throughout the call. The operations below depend on the same rule.
  root_->Unlink(ResolvedPath(name).c_str());
  TakeOutcome(*root_);
}

void HostVolumeDir::Rename(const char16_t* old_name, const char16_t* new_name) {
  const Components from = Resolve(old_name);
  Components to = Resolve(new_name);
  // Equal results mean both names found the same entry, as when "readme" is renamed to "README":
  // the lookup would turn the new name back into the old one, so the caller's spelling is restored
  // for the last component.
  if (to == from && !to.empty() && new_name != nullptr) {
    const std::u16string spelling = LastComponent(new_name);
    if (!spelling.empty() && spelling != u"." && spelling != u"..") to.back() = spelling;
  }
  root_->Rename(FolderPath(from).c_str(), FolderPath(to).c_str());
  TakeOutcome(*root_);
}

void HostVolumeDir::MakeDir(const char16_t* name, const FileAttributes* attributes) {
  root_->MakeDir(ResolvedPath(name).c_str(), attributes);
  TakeOutcome(*root_);
}

void HostVolumeDir::RemoveDir(const char16_t* name) {
  root_->RemoveDir(ResolvedPath(name).c_str());
  TakeOutcome(*root_);
}

void HostVolumeDir::SetAttributes(const char16_t* name, const FileAttributes* attributes) {
  root_->SetAttributes(ResolvedPath(name).c_str(), attributes);
  TakeOutcome(*root_);
}

void HostVolumeDir::Chown(const char16_t* name, uint32_t uid, uint32_t gid) {
  root_->Chown(ResolvedPath(name).c_str(), uid, gid);
  TakeOutcome(*root_);
}

void HostVolumeDir::Chmod(const char16_t* name, uint32_t mode) {
  root_->Chmod(ResolvedPath(name).c_str(), mode);
  TakeOutcome(*root_);
}

void HostVolumeDir::MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                             uint32_t minor) {
  root_->MakeNode(ResolvedPath(name).c_str(), type, mode, major, minor);
  TakeOutcome(*root_);
}

void HostVolumeDir::Link(const char16_t* name, const char16_t* target) {
  root_->Link(ResolvedPath(name).c_str(), ResolvedPath(target).c_str());
  TakeOutcome(*root_);
}

void HostVolumeDir::Symlink(const char16_t* name, const char16_t* target, uint32_t kind,
                            uint32_t reserved) {
  // The target is passed on untouched, unlike in Link: it is text stored in the link and need not
  // name an existing entry.
  root_->Symlink(ResolvedPath(name).c_str(), target, kind, reserved);
  TakeOutcome(*root_);
}
