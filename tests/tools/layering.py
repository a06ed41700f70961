#!/usr/bin/env python3
"""Checks that no source of a layer includes a header of a higher layer.

The layers, lowest first: framework, fileobj, inf/syntax, registry, hwdetect, inf, install,
halvane (the one header a host includes), tools. A layer is its folder less the folders of other
layers inside it (inf/syntax is not part of inf). A file in one of these folders may include the
project's headers of its own layer and of the layers below it; headers outside the layer folders
(the generated headers, system and library headers) are not layers and are not checked. The hive
layer (registry/hive/) is sealed within the registry layer: outside its own folder only its public
headers may be included. Every violation is printed as FILE:LINE: and the exit status is 1; a tree
without violations exits 0.

Usage: layering.py SOURCE_DIR
"""

import os
import re
import sys

LAYERS = ['framework', 'fileobj', 'inf/syntax', 'registry', 'hwdetect', 'inf', 'install', 'halvane',
          'tools']
INCLUDE = re.compile(r'^\s*#\s*include\s*"(?P<path>[^"]+)"')
SOURCE_SUFFIXES = ('.h', '.cpp', '.c')
SEALED = 'registry/hive/'
SEALED_PUBLIC = {'file_reg.h', 'hive_file.h', 'hive_types.h', 'hive_walker.h'}


def layer_of(path):
    """The layer whose folder is the longest prefix of the project path, or None."""
    best = None
    for layer in LAYERS:
        if path.startswith(layer + '/') and (best is None or len(layer) > len(best)):
            best = layer
    return best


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
                relative = os.path.relpath(path, top)
                if layer_of(relative) != layer:
                    continue  # a file of a layer folder inside this one
                with open(path, encoding='utf-8', errors='replace') as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = match['path']
                        inside = relative.startswith(SEALED)
                        if (included.startswith(SEALED) and not inside and
                                included[len(SEALED):] not in SEALED_PUBLIC):
                            yield (f'{relative}:{number}: "{included}" is '
                                   f'private to the hive layer')
                        target = layer_of(included)
                        if target in rank and rank[target] > rank[layer]:
                            yield (f'{relative}:{number}: the {layer} layer '
                                   f'includes "{included}" of the higher {target} layer')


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
