#!/usr/bin/env bash
# The layering check must refuse a tree in which a lower layer includes a higher layer's header,
# and name the file and line; a downward include of the same tree must pass.
# Usage: layering_planted.sh LAYERING_SCRIPT
set -u
check=$1
tree=$(mktemp -d) || exit 2
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/registry" "$tree/inf"
printf '#pragma once\n' >"$tree/inf/inf_file.h"
printf '#pragma once\n#include "framework/error.h"\n' >"$tree/registry/hive.h"
printf '#include "registry/hive.h"\n' >"$tree/inf/inf_file.cpp"
if ! out=$(python3 "$check" "$tree"); then
  echo "a tree of downward includes was refused:"; echo "$out"; exit 1
fi
printf '#include "inf/inf_file.h"\n' >>"$tree/registry/hive.h"
if out=$(python3 "$check" "$tree"); then
  echo "a planted upward include was not found"; exit 1
fi
case "$out" in
  *'registry/hive.h:3:'*'"inf/inf_file.h"'*) exit 0 ;;
  *) echo "the report does not name the planted include:"; echo "$out"; exit 1 ;;
esac
