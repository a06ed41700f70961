#!/usr/bin/env bash
# The error-code generator must turn a sound table (headings, an intended alias) into a header that
# compiles and gives each name its value, and refuse a duplicate name, a repeated value that is not
# marked alias, an alias of nothing, a code 0 and a malformed line, naming the line and writing no
# header.
# Usage: error_codes_planted.sh GENERATOR COMPILER
set -u
generator=$1 cxx=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cat >"$work/table.txt" <<'END'
# A table of two modules.
## Module 4: files.
0x40001 FileErrRead "read error"
0x40011 FileErrNotFound "no such file"

## Module 29: the engine.
0x1d0195 ErrFileNotFound "a needed file is missing"
0x40011 ErrNoSuchFile alias "the same code under a second name"
END
if ! out=$(python3 "$generator" --table "$work/table.txt" --header "$work/error_codes.h" 2>&1); then
  echo "a sound table was refused:"; echo "$out"; exit 1
fi
cat >"$work/check.cpp" <<'END'
#include "error_codes.h"
static_assert(FileErrRead == 0x40001 && FileErrNotFound == 0x40011, "module 4");
static_assert(ErrFileNotFound == 0x1d0195 && ErrNoSuchFile == FileErrNotFound, "aliases");
END
if ! out=$("$cxx" -std=gnu++17 -fsyntax-only -I"$work" "$work/check.cpp" 2>&1); then
  echo "the generated header does not give the table's values:"; echo "$out"; exit 1
fi

# planted LINE WHAT: the table with LINE added as line 9 must be refused with a report that names
# line 9 and says WHAT, and no header may be written.
planted() {
  local line=$1 what=$2
  cp "$work/table.txt" "$work/planted.txt"
  printf '%s\n' "$line" >>"$work/planted.txt"
  rm -f "$work/planted.h"
  if out=$(python3 "$generator" --table "$work/planted.txt" --header "$work/planted.h" 2>&1); then
    echo "the planted line '$line' was not refused"; return 1
  fi
  [ ! -e "$work/planted.h" ] || { echo "a header was written for '$line'"; return 1; }
  case "$out" in
    *"line 9:"*"$what"*) return 0 ;;
    *) echo "the report on '$line' does not name line 9 and '$what':"; echo "$out"; return 1 ;;
  esac
}
planted '0x1d0196 FileErrRead "a second FileErrRead"' 'name FileErrRead' || exit 1
planted '0x40001 FileErrReadAgain "the value of FileErrRead"' 'value 0x40001' || exit 1
planted '0x1d0197 Orphan alias "no earlier value"' 'alias' || exit 1
planted '0x0 Success "the code of success"' 'success' || exit 1
planted '0x100000000 TooWide "33 bits"' 'not VALUE NAME' || exit 1
planted '0x1d0198 lowerCase "a name of another style"' 'not VALUE NAME' || exit 1
planted '0x1d0199 NoText' 'not VALUE NAME' || exit 1
