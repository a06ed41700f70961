#!/usr/bin/env bash
# The location-tag check must pass a tree in which every tag stands once (a shared constant used
# from several files included, and a long constant that is not a tag), and refuse one in which a
# second definition or a literal at a throw site repeats a tag, naming every place it stands.
# Usage: location_tags_planted.sh CHECK_SCRIPT
set -u
check=$1
tree=$(mktemp -d) || exit 2
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/fileobj" "$tree/inf" "$tree/tools"
cat >"$tree/fileobj/shared_tags.h" <<'END'
#pragma once
// The tag 0x1111111111111111ULL of a comment is no tag.
constexpr uint64_t kSharedTag = 0x1111111111111111ULL;
constexpr uint64_t kNoLimit = 0x7FFFFFFFFFFFFFFFULL;
END
cat >"$tree/inf/user.cpp" <<'END'
#include "fileobj/shared_tags.h"
constexpr uint64_t kNoLimitEither = 0x7fffffffffffffffULL;
constexpr uint64_t kTagOwn = 0x2222222222222222ULL;
void A() { throw Common::Error(kSharedTag, 1, "0x2222222222222222"); }
void B() { throw Common::Error(kSharedTag, 2); }
END
cat >"$tree/tools/host.cpp" <<'END'
void C() { throw Common::Error(0x3333333333333333ULL, 3); }
END
if ! out=$(python3 "$check" "$tree" 2>&1); then
  echo "a tree of unique tags was refused:"; echo "$out"; exit 1
fi

# planted FILE LINE TEXT PLACES...: TEXT added to FILE as line LINE must be refused, and the report
# must name each of PLACES (FILE:LINE) where the repeated tag stands.
planted() {
  local file=$1 line=$2 text=$3 saved place
  shift 3
  saved=$(cat "$tree/$file")
  printf '%s\n' "$text" >>"$tree/$file"
  if out=$(python3 "$check" "$tree" 2>&1); then
    echo "a planted duplicate in $file was not found"; return 1
  fi
  printf '%s\n' "$saved" >"$tree/$file"
  for place in "$@"; do
    case "$out" in
      *"$place"*) ;;
      *) echo "the report does not name $place:"; echo "$out"; return 1 ;;
    esac
  done
}
planted inf/user.cpp 6 'constexpr uint64_t kOtherTag = 0x1111111111111111ULL;' \
  fileobj/shared_tags.h:3 inf/user.cpp:6 || exit 1
planted fileobj/shared_tags.h 5 'constexpr uint64_t kCopyTag{0x2222222222222222ull};' \
  inf/user.cpp:3 fileobj/shared_tags.h:5 || exit 1
planted inf/user.cpp 6 'void D() { throw Common::Error(0x3333333333333333ULL, 4); }' \
  tools/host.cpp:1 inf/user.cpp:6 || exit 1
planted tools/host.cpp 2 'Common::Error E() { return MakeFileError(0X1111111111111111, 5, 0); }' \
  fileobj/shared_tags.h:3 tools/host.cpp:2 || exit 1
