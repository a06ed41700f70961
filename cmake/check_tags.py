#!/usr/bin/env python3
"""Checks that every 64-bit location tag of the library's sources is unique.

A tag is a 16-digit hexadecimal literal in the code (comments and string literals aside): the value
of a named constant whose name holds "Tag" (constexpr uint64_t kOpenTag = 0x...ULL), or a literal
written where it is used (Common::Error(0x...ULL, code, text)). The value of a named constant whose
name does not hold "Tag" (a size limit, a marker value) is not a tag. A constant that several
places use is one tag: definitions and literals are counted, not uses.

Usage: check_tags.py ROOT [--stamp FILE]; the folders of the library under ROOT are searched. Each
tag that stands more than once is reported with every place it stands (FILE:LINE) and the exit
status is 1; with no duplicate the status is 0 and FILE, when given, is touched.
"""

import argparse
import os
import re
import sys

FOLDERS = ('framework', 'fileobj', 'registry', 'hwdetect', 'inf', 'install', 'tools')
SUFFIXES = ('.h', '.cpp')

# Comments and string or character literals, which are blanked out (keeping line breaks) before
# the literals are looked for.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
LITERAL = re.compile(r'\b0[xX]([0-9a-fA-F]{16})(?:[uU]?[lL]{0,2}|[lL]{0,2}[uU]?)\b')
# The name that a literal is the value of, when it is one: "NAME = LITERAL" or "NAME{LITERAL".
NAMED = re.compile(r'\b([A-Za-z_]\w*)\s*(?:=|\{)\s*$')


def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))


def tags_of(path):
    """[(tag, line)] of one source file."""
    with open(path, encoding='utf-8', errors='replace') as source:
        code = NOT_CODE.sub(blank, source.read())
    found = []
    for match in LITERAL.finditer(code):
        before = code[max(0, match.start() - 200):match.start()]
        named = NAMED.search(before)
        if named and 'tag' not in named.group(1).lower():
            continue
        found.append((match.group(1).lower(), code.count('\n', 0, match.start()) + 1))
    return found


def source_files(root):
    for folder in FOLDERS:
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(directory, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('root')
    parser.add_argument('--stamp')
    args = parser.parse_args()
    places = {}
    for path in source_files(args.root):
        relative = os.path.relpath(path, args.root)
        for tag, line in tags_of(path):
            places.setdefault(tag, []).append(f'{relative}:{line}')
    duplicates = {tag: where for tag, where in places.items() if len(where) > 1}
    for tag in sorted(duplicates):
        print(f'location tag 0x{tag} stands {len(duplicates[tag])} times: '
              f'{", ".join(duplicates[tag])}', file=sys.stderr)
    if duplicates:
        return 1
    if args.stamp:
        os.makedirs(os.path.dirname(os.path.abspath(args.stamp)), exist_ok=True)
        with open(args.stamp, 'w', encoding='ascii') as stamp:
            stamp.write(f'{len(places)} location tags, each once\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
