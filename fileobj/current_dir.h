#pragma once
// The library's door to the Linux file system.
class rio_dir;

// The process-wide directory object of the working directory as it was at the first call (a later
// chdir does not move it), over "/" when the working directory cannot be read. Never null; owned by
// the library, which destroys it, after stopping the directory-watch thread, when it is unloaded.
// Absolute names opened through it reach any path ("/proc", "/dev"), OpenKnownDir(149) the
// temporary directory.
//
// Like every directory object it keeps the outcome of its last operation in its error, and it has
// no lock: callers on different threads open their own handles from it (OpenSelf) rather than
// sharing it.
rio_dir* GetCurrentDirObject();
