#!/usr/bin/env bash
# The installed copy is what a host builds against: `cmake --install` of this build into an empty
# prefix holds every host-visible header (each compiles alone against the prefix only), the
# library with the three exports under their parameter-typed names, the resource library beside
# it and halvane.pc; the host program, built from its own sources with nothing but the prefix and
# pkg-config, links, runs, and installs the SCSI driver into a demonstration Windows.
# Usage: install_tree.sh SOURCE_DIR BUILD_DIR PKG_CONFIG_LIBDIR COMPILER FLAGS...
set -u
src=$1 build=$2 system_pc=$3 cxx=$4
shift 4
flags=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
status=0
fail() { echo "FAILED: $*"; status=1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }
for f in lib/libhalvane.so lib/libresource.so lib/pkgconfig/halvane.pc include/halvane/install/exports.h; do
  [ -f "$prefix/$f" ] || fail "the prefix lacks $f"
done

# Every header that declares something exported is installed.
cd "$src" || exit 2
for header in framework/*.h fileobj/*.h registry/*.h hwdetect/*.h inf/*.h install/*.h; do
  if grep -q 'HALVANE_EXPORT\|gnu::visibility("default")' "$header" &&
      [ "$header" != framework/export.h ] && [ ! -f "$prefix/include/halvane/$header" ]; then
    fail "$header declares exported names but is not installed"
  fi
done

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$system_pc"
read -r -a cflags <<<"$(pkg-config --cflags halvane)" || fail "pkg-config --cflags halvane"
read -r -a libs <<<"$(pkg-config --libs halvane)" || fail "pkg-config --libs halvane"

(cd "$prefix/include/halvane" && find . -name '*.h' | sort) | while read -r header; do
  if ! out=$(printf '#include "%s"\n' "${header#./}" |
        "$cxx" -fsyntax-only "${flags[@]}" "${cflags[@]}" -x c++ - 2>&1); then
    echo "FAILED: installed ${header#./} does not compile against the prefix alone"
    echo "$out" | head -n 10
    exit 1
  fi
done || status=1

# The three exports, under the names their parameter types give.
symbols=$(readelf --dyn-syms -W "$prefix/lib/libhalvane.so" | awk '$5 == "GLOBAL" && $7 != "UND" {print $8}' | c++filt)
for want in \
  'InstallDrivers(rio_dir*, std::__cxx11::basic_string<unsigned short, std::char_traits<unsigned short>, std::allocator<unsigned short> > const&, Drovan::InstallDriversParams const*)' \
  'ScheduleForWindowsInstall(Drovan::PciDeviceClass, rio_dir*, std::__cxx11::basic_string<unsigned short, std::char_traits<unsigned short>, std::allocator<unsigned short> > const&, Drovan::DriverStorageList const&, Drovan::InstallDriversCallback*, std::__cxx11::list<Drovan::HwIdRank, std::allocator<Drovan::HwIdRank> > const*)' \
  'SetTraceRedirection(void (*)(Common::EventLevel, unsigned int, unsigned int, unsigned short const*), void (*)(Common::EventLevel, unsigned int, unsigned int, unsigned short const*, EventField const*, int), void (*)(Common::EventLevel, Common::Error const&))'; do
  grep -qxF "$want" <<<"$symbols" || fail "libhalvane.so does not export $want"
done

# The host program from its own sources: the tools/ files only, next to the prefix.
mkdir -p "$work/host/tools"
cp "$src"/tools/halvane.cpp "$src"/tools/halvane_options.* "$src"/tools/console_host.* \
   "$src"/tools/folder_storage.* "$src"/tools/host_volume_dir.* "$work/host/tools/"
if ! "$cxx" "${flags[@]}" "${cflags[@]}" -I"$work/host" -o "$work/halvane" "$work"/host/tools/*.cpp \
    "${libs[@]}" -Wl,-rpath,"$prefix/lib" >"$work/build.log" 2>&1; then
  head -n 30 "$work/build.log"; fail "the host program does not build against the prefix"
  exit 1
fi
readelf -d "$work/halvane" | grep -q 'NEEDED.*libhalvane.so' || fail "the host does not link libhalvane.so"
"$work/halvane" --help >"$work/help.txt" 2>&1 || fail "halvane --help"
grep -q '^Usage:' "$work/help.txt" || fail "halvane --help prints no usage"

python3 "$src/tests/inf/fixtures/make_offline_windows.py" "$work/demo" >/dev/null ||
  { echo "FAILED: fixture generator"; exit 1; }
if ! "$work/halvane" install "$work/demo/volume" --storage "$work/demo/drivers" \
    --device 'PCI\VEN_1234&DEV_5678' >"$work/run.log" 2>&1; then
  tail -n 20 "$work/run.log"; fail "the installed host's install run"
fi
cmp -s "$work/demo/drivers/fixscsi.sys" "$work/demo/volume/WINDOWS/system32/drivers/fixscsi.sys" ||
  fail "the installed host did not copy the driver file"
exit $status
