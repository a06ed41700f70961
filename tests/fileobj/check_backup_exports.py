#!/usr/bin/env python3
"""Checks that the shared library exports the virtual tables and type information of the interfaces
that the sender of a backup or restore request implements (kept once in the library by each
class's out-of-line anchor), and nothing of the backup code itself.

Usage: check_backup_exports.py LIBRARY
"""
import subprocess
import sys

CLASSES = [
    "file_backup_raw_data_factory", "file_backup_raw_data_factory::raw_data",
    "file_backup_stream", "file_backup_writer", "file_restore_source", "file_backup_callback",
]

# Internal: reached by a host only through a posix_dir's Control.
HIDDEN = ["BackupEntry(", "RestoreEntry(", "PosixDirBackupRequest(", "XAttrStream", "RestoreHelpers::"]


def main():
    listing = subprocess.run(["nm", "-DC", "--defined-only", sys.argv[1]], check=True,
                             capture_output=True, text=True).stdout
    names = {line.split(" ", 2)[2] for line in listing.splitlines() if line.count(" ") >= 2}
    wanted = [f"vtable for {c}" for c in CLASSES] + [f"typeinfo for {c}" for c in CLASSES]
    failures = [f"not exported: {w}" for w in wanted if w not in names]
    failures += [f"exported: {n}" for n in sorted(names) if any(h in n for h in HIDDEN)]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
