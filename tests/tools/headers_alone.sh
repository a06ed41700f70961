#!/usr/bin/env bash
# Every header of the library (those of its inner folders and halvane/halvane.h among them)
# compiles on its own: each is included alone into an empty translation unit with the build's
# flags.
# Usage: headers_alone.sh SOURCE_DIR GENERATED_DIR COMPILER FLAGS...
set -u
src=$1 generated=$2 cxx=$3
shift 3
status=0
cd "$src" || exit 2
for header in $(find framework fileobj registry hwdetect inf install halvane -name '*.h' | sort); do
  if ! out=$(printf '#include "%s"\n' "$header" |
        "$cxx" -std=gnu++17 -fsyntax-only -D_FILE_OFFSET_BITS=64 -I"$src" -I"$generated" "$@" \
          -x c++ - 2>&1); then
    echo "$header does not compile on its own:"; echo "$out" | head -n 20; status=1
  fi
done
exit $status
