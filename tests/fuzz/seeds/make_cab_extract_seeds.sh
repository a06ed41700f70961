#!/usr/bin/env bash
# Writes the seeds of the CAB extraction fuzz target into cab_extract/: cabinets made with gcab,
# stored and MSZIP, holding the searched members "drv.sys" and "a.inf" beside another, with member
# dates set under TZ=UTC.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/cab_extract"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
printf '[Version]\r\nSignature="$Windows NT$"\r\n' > a.inf
head -c 3000 /dev/zero | tr '\0' 'd' > drv.sys
printf 'other' > other.dll
TZ=UTC touch -d '2021-03-01 10:00:00' a.inf drv.sys other.dll
TZ=UTC gcab -c -n "$out/stored.cab" a.inf drv.sys other.dll
TZ=UTC gcab -c -n -z "$out/mszip.cab" drv.sys a.inf
TZ=UTC gcab -c -n -z "$out/other.cab" other.dll
