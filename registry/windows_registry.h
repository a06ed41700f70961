#pragma once
// WindowsRegistry: the view of an offline Windows installation's registry that the INF engine and
// the driver installation edit. It opens the hive files "software" and "system" in
// "System32\config" below the Windows directory, resolves the current control set of SYSTEM and
// its well-known keys, works out the system root, and can let every change to SYSTEM go into a
// temporary copy that is copied back only when the caller commits.
//
// The keys and the text that the view hands out belong to the view and stay valid until it is
// destroyed; the SYSTEM keys (System to Class) also end at every commit while a temporary copy is
// in use, whatever its outcome, and are asked for again afterwards. Keys opened or created from
// them belong to the caller. A hive's file is brought up to date when the last key of
// that hive is released, so SOFTWARE is written when the view and every SOFTWARE key of the caller
// are gone, whatever the outcome of the caller's work.
//
// The view throws nothing of its own: missing directories, hives, keys and values show as null.
// Two errors of the layers below pass through: the ErrFileCopy (0x1d019d) that making the temporary
// copy throws when the copy cannot be created or written (from System and everything that needs
// it, and from the commit), and the key objects' ErrorHiveKeyNodeNotFound. Used by one thread at a
// time.
#include "framework/error.h"
#include "registry/registry_key.h"

class rio_dir;

class WindowsRegistry {
 public:
  // Destroying the view removes a temporary SYSTEM copy that was not committed, then releases its
  // keys; the volume's "system" keeps its earlier content.
  virtual ~WindowsRegistry();

  // The root keys of SOFTWARE and SYSTEM, opened on first use. When the hive file is missing or
  // not a valid hive, a key is returned on which every operation fails. Null when the directory
  // "System32\config" cannot be opened.
  virtual RegistryKey* Software() = 0;
  virtual RegistryKey* System() = 0;
  // The control set that SYSTEM's Select\Current names ("ControlSet001" when Current is missing)
  // and its keys "Services", "Enum" and "Control\Class". Computed on first success; a failure
  // caches nothing, so the next call tries again.
  virtual RegistryKey* CurrentControlSet() = 0;
  virtual RegistryKey* Services() = 0;
  virtual RegistryKey* Enum() = 0;
  virtual RegistryKey* Class() = 0;
  // The Windows directory as the installed system names it: the drive letter that the control
  // set's Control\Session Manager\SFC value ProgramFilesDir starts with, ":\", and the last
  // component of the Windows directory's path ("%systemroot%" when the path is empty). Null when
  // the key or the value is missing.
  virtual const char16_t* GetSystemRoot() = 0;
  // From the next opening of SYSTEM on, SYSTEM is opened from a temporary copy in the temporary
  // directory. A SYSTEM key that is already open stays on the volume's hive file.
  virtual void UseTemporarySystemHive() = 0;
  // Writes the temporary copy's changes back over the volume's "system" and removes the copy;
  // success at once when no copy is in use. The view's SYSTEM keys are released first, and the
  // commit is refused while the caller still holds keys of the temporary SYSTEM hive. The new hive
  // is written beside the old one and renamed over it, so a failure leaves the old "system" whole;
  // the copy is then kept (and removed when the view is destroyed). A copy into which the hive
  // could not write all its changes is never moved back: every later commit fails. Failures are
  // 0x1d019d with "Failed to open directory '{0}'." or "Failed to move back the copy of the
  // temporary registry hive SYSTEM.", returned, or the ErrFileCopy of a target that cannot be
  // created or written, thrown.
  [[nodiscard]] virtual Common::Error CommitTemporarySystemHive() = 0;
};

// A new view of the offline Windows in `windows_dir`, owned by the caller; null for a null
// directory. The view takes a handle of its own on the directory and opens nothing yet.
WindowsRegistry* CreateWindowsRegistry(rio_dir* windows_dir);
