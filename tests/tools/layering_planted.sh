#!/usr/bin/env bash
# The layering check must refuse a tree in which a lower layer includes a higher layer's header,
# and name the file and line; a downward include of the same tree must pass. The INF parser's
# folder inf/syntax is a layer below the registry and the engine, although it sits inside inf/.
# Usage: layering_planted.sh LAYERING_SCRIPT
set -u
check=$1
tree=$(mktemp -d) || exit 2
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/registry" "$tree/inf/syntax"
printf '#pragma once\n' >"$tree/inf/inf_file.h"
printf '#pragma once\n#include "framework/error.h"\n' >"$tree/registry/hive.h"
printf '#include "registry/hive.h"\n#include "inf/syntax/inf.h"\n' >"$tree/inf/inf_file.cpp"
printf '#pragma once\n#include "fileobj/file.h"\n' >"$tree/inf/syntax/inf.h"
printf '#include "inf/syntax/inf.h"\n' >"$tree/registry/hive.cpp"
if ! out=$(python3 "$check" "$tree"); then
  echo "a tree of downward includes was refused:"; echo "$out"; exit 1
fi

# planted FILE LINE INCLUDE: the include added to FILE as line LINE must be refused by name.
planted() {
  local file=$1 line=$2 include=$3 saved
  saved=$(cat "$tree/$file")
  printf '#include "%s"\n' "$include" >>"$tree/$file"
  if out=$(python3 "$check" "$tree"); then
    echo "a planted upward include of $include in $file was not found"; return 1
  fi
  printf '%s\n' "$saved" >"$tree/$file"
  case "$out" in
    *"$file:$line:"*"\"$include\""*) return 0 ;;
    *) echo "the report does not name the planted include:"; echo "$out"; return 1 ;;
  esac
}
planted registry/hive.h 3 inf/inf_file.h || exit 1
planted inf/syntax/inf.h 3 inf/inf_file.h || exit 1
planted inf/syntax/inf.h 3 registry/hive.h || exit 1
