#!/usr/bin/env python3
"""Builds the resource archive: a plain ZIP archive whose members are deflated and carry fixed
dates and permissions, so that the same inputs always give the same bytes.

Usage: make_archive.py OUTPUT NAME=FILE...   (members in the order given)
"""

import os
import sys
import zipfile

# The earliest date a ZIP entry can hold; any fixed date serves.
FIXED_DATE = (1980, 1, 1, 0, 0, 0)
UNIX_REGULAR_0644 = (0o100644 << 16)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    output = sys.argv[1]
    members = []
    for argument in sys.argv[2:]:
        name, separator, path = argument.partition('=')
        if not separator or not name or not path:
            print(f'not NAME=FILE: {argument!r}', file=sys.stderr)
            return 2
        members.append((name, path))
    temporary = output + '.tmp'
    with zipfile.ZipFile(temporary, 'w') as archive:
        for name, path in members:
            info = zipfile.ZipInfo(name, date_time=FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = UNIX_REGULAR_0644
            with open(path, 'rb') as member:
                archive.writestr(info, member.read(), compresslevel=9)
    os.replace(temporary, output)
    return 0


if __name__ == '__main__':
    sys.exit(main())
