#!/usr/bin/env python3
"""Checks that no source of a layer includes a header of a higher layer.

The layers, lowest first: framework, fileobj, registry, hwdetect, inf, install, tools. A file in
one of these folders may include the project's headers of its own layer and of the layers below
it; headers outside the layer folders (the generated message_ids.h, system and library headers)
are not layers and are not checked. Every violation is printed as FILE:LINE: and the exit status
is 1; a tree without violations exits 0.

Usage: layering.py SOURCE_DIR
"""

import os
import re
import sys

LAYERS = ['framework', 'fileobj', 'registry', 'hwdetect', 'inf', 'install', 'tools']
INCLUDE = re.compile(r'^\s*#\s*include\s*"(?P<path>[^"]+)"')
SOURCE_SUFFIXES = ('.h', '.cpp', '.c')


def violations(top):
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    for layer in LAYERS:
        folder = os.path.join(top, layer)
        if not os.path.isdir(folder):
            continue
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding='utf-8', errors='replace') as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match['path'].split('/', 1)[0]
                        if target in rank and rank[target] > rank[layer]:
                            yield (f'{os.path.relpath(path, top)}:{number}: the {layer} layer '
                                   f'includes "{match["path"]}" of the higher {target} layer')


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = list(violations(sys.argv[1]))
    for message in found:
        print(message)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
