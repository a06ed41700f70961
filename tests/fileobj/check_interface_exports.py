#!/usr/bin/env python3
"""Checks that the shared library exports what a host compiles against for the file-object
interfaces: the virtual table and type information of every host-visible class (kept once in the
library by each class's out-of-line anchor) and the utility functions.

Usage: check_interface_exports.py LIBRARY
"""
import subprocess
import sys

CLASSES = [
    "file_object", "i_dir", "si_dir", "ri_dir", "o_dir", "ro_dir", "rio_dir",
    "i_dir::iterator", "i_dir::notification", "file_identifier", "the_identifier",
    "i_file", "sized_file", "raccess_file", "si_file", "ri_file", "o_file", "ro_file", "rio_file",
]

FUNCTIONS = [
    "TakeError(file_object&)",
    "AtEnd(file_object const&)",
    "GetErrorText(Common::Error const&)",
    "MakeFileError(unsigned long long, unsigned int, FileErrorMessage)",
    "OpenSelf(i_dir*)",
    "OpenSelf(rio_dir*)",
    "ReleaseDir(i_dir*)",
    "ReleaseDir(o_dir*)",
    "ReleaseDir(rio_dir*)",
    "ReadExact(i_file&, void*, unsigned int)",
    "WriteExact(o_file&, void const*, unsigned int)",
    "AsTheIdentifier(file_identifier const*)",
]


def main():
    listing = subprocess.run(["nm", "-DC", "--defined-only", sys.argv[1]], check=True,
                             capture_output=True, text=True).stdout
    names = {line.split(" ", 2)[2] for line in listing.splitlines() if line.count(" ") >= 2}
    # uint64_t is unsigned long on x86-64 and unsigned long long on i386.
    names |= {n.replace("(unsigned long,", "(unsigned long long,") for n in names}
    names |= {n.replace("[abi:cxx11]", "") for n in names}
    wanted = [f"vtable for {c}" for c in CLASSES] + [f"typeinfo for {c}" for c in CLASSES]
    wanted += FUNCTIONS
    missing = [w for w in wanted if w not in names]
    for name in missing:
        print(f"not exported: {name}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
