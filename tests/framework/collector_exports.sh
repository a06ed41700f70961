#!/bin/sh
# Usage: collector_exports.sh LIBRARY
# Fails unless readelf lists exactly the 28 collector functions, as global functions defined in
# LIBRARY, among its dynamic symbols whose names begin with GC.
set -eu
expected=$(printf '%s\n' GCAttach GCDetach GCCleanup GCTrace GCRefObjectAlloc \
  GCRefObjectAllocDebug GCMemberRefAlloc GCRefObjectFree GCRefObjectFreeDebug GCMemberRefFree \
  GCAddObject GCAddObjectDebug GCReleaseObject GCReuseObject GCAddMember GCResetMember \
  GCResolveMember GCReleaseMember GCAddLink GCCreateEvent GCReleaseLink GCResetLink \
  GCReleaseEvent GCConstructorHook GCDestructorHook GCCaptureHook GCReleaseHook GCShowBlocks |
  LC_ALL=C sort)
actual=$(readelf --dyn-syms -W "$1" |
  awk '$8 ~ /^GC/ && $4 == "FUNC" && $5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" { print $8 }' |
  LC_ALL=C sort -u)
others=$(readelf --dyn-syms -W "$1" |
  awk '$8 ~ /^GC/ && !($4 == "FUNC" && $5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND") { print }')
if [ "$expected" != "$actual" ] || [ -n "$others" ]; then
  echo "expected global functions:"; echo "$expected"
  echo "found:"; echo "$actual"
  echo "other GC symbols:"; echo "$others"
  exit 1
fi
echo "28 collector functions exported"
