#!/usr/bin/env bash
# The installed copy is what a host builds against: `cmake --install` of this build into an empty
# prefix holds every host-visible header (each compiles alone against the prefix only, and
# <halvane/halvane.h> brings in every one that declares exported names), the library with the
# three exports under their parameter-typed names, the resource library beside it and halvane.pc.
# Built with nothing but the prefix and pkg-config, each against libhalvane.so: a host that
# includes <halvane/halvane.h> alone walks the demonstration Windows' SYSTEM hive through the
# host-style volume directory; the host program, from its own sources, installs the SCSI driver
# into it; the library's tools list the hive and the driver's INF as the build's own tools do.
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
for f in lib/libhalvane.so lib/libresource.so lib/pkgconfig/halvane.pc include/halvane/halvane.h \
    include/halvane/install/exports.h; do
  [ -f "$prefix/$f" ] || fail "the prefix lacks $f"
done

# Every header that declares something exported is installed.
cd "$src" || exit 2
exported=$(find framework fileobj registry hwdetect inf install -name '*.h' -print0 |
  xargs -0 grep -l 'HALVANE_EXPORT\|gnu::visibility("default")' | grep -vx framework/export.h | sort)
for header in $exported; do
  [ -f "$prefix/include/halvane/$header" ] || fail "$header declares exported names but is not installed"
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

# <halvane/halvane.h> brings in every header that declares exported names.
if ! deps=$(printf '#include <halvane/halvane.h>\n' |
      "$cxx" -M "${flags[@]}" "${cflags[@]}" -x c++ - 2>&1); then
  echo "$deps" | head -n 10; fail "<halvane/halvane.h> does not compile against the prefix"
fi
deps=$(tr -s ' \\' '\n\n' <<<"$deps" | grep -v ':$' | xargs -r realpath -m)
installed=$(realpath -m "$prefix/include/halvane")
for header in $exported; do
  grep -qxF "$installed/$header" <<<"$deps" ||
    fail "<halvane/halvane.h> does not bring in $header"
done

python3 "$src/tests/inf/fixtures/make_offline_windows.py" "$work/demo" >/dev/null ||
  { echo "FAILED: fixture generator"; exit 1; }

# build NAME SOURCE...: a program from its sources, copied next to the prefix, against it alone.
build() {
  local name=$1; shift
  rm -rf "$work/host" && mkdir -p "$work/host/tools" && cp "$@" "$work/host/tools/" || exit 2
  if ! "$cxx" "${flags[@]}" "${cflags[@]}" -I"$work/host" -o "$work/$name" "$work"/host/tools/*.cpp \
      "${libs[@]}" -Wl,-rpath,"$prefix/lib" >"$work/build.log" 2>&1; then
    head -n 30 "$work/build.log"; fail "$name does not build against the prefix"
    return 1
  fi
  readelf -d "$work/$name" | grep -q 'NEEDED.*libhalvane.so' || fail "$name does not link libhalvane.so"
}

# A host that knows the library through <halvane/halvane.h> alone.
mkdir -p "$work/umbrella_source"
cat >"$work/umbrella_source/umbrella.cpp" <<'EOF_HOST'
#include <halvane/halvane.h>

#include <cstdio>
#include <memory>

namespace {

class Counter : public registry::HiveWalker::Visitor {
 public:
  void OnKey(const std::vector<WString>&, registry::HiveWalker::Key&) override { ++keys; }
  void OnFault(const std::vector<WString>&, const char*) override {}
  int keys = 0;
};

int Fail(const char* why) {
  std::fprintf(stderr, "umbrella: %s\n", why);
  return 1;
}

}  // namespace

int main(int, char** argv) {
  std::unique_ptr<HostVolumeDir> volume = HostVolumeDir::OpenVolume(argv[1]);
  std::unique_ptr<rio_dir> config(volume->OpenDir(u"windows\\SYSTEM32\\Config"));
  if (config == nullptr) return Fail("no config folder");
  registry::HiveOpenError error = registry::HiveOpenError::kNone;
  std::unique_ptr<registry::HiveWalker> walker =
      registry::HiveWalker::Open(registry::OpenHiveFile(config.get(), u"SYSTEM"), error);
  if (walker == nullptr) return Fail(registry::DescribeHiveOpenError(error));
  Counter counter;
  if (!walker->Walk(counter) || counter.keys == 0) return Fail("the walk failed");
  const std::basic_string<unsigned short> windows = {'W', 'I', 'N', 'D', 'O', 'W', 'S'};
  if (InstallDrivers(nullptr, windows, nullptr).Code() == 0) return Fail("InstallDrivers(null)");
  std::printf("%d keys\n", counter.keys);
  return 0;
}
EOF_HOST
if build umbrella "$work/umbrella_source/umbrella.cpp" &&
    ! "$work/umbrella" "$work/demo/volume" >"$work/umbrella.log" 2>&1; then
  cat "$work/umbrella.log"; fail "the host on <halvane/halvane.h> alone"
fi

# The library's tools list what the build's own tools list.
if build hivedump "$src/tools/hivedump.cpp"; then
  hive="$work/demo/volume/WINDOWS/system32/config/system"
  "$work/hivedump" "$hive" >"$work/hivedump.txt" 2>&1 || fail "the installed hivedump"
  "$build/bin/hivedump" "$hive" 2>&1 | cmp -s - "$work/hivedump.txt" ||
    fail "the installed hivedump lists the hive otherwise than the build's"
fi
if build infdump "$src/tools/infdump.cpp"; then
  inf="$work/demo/drivers/fixscsi.inf"
  "$work/infdump" "$inf" >"$work/infdump.txt" 2>&1 || fail "the installed infdump"
  "$build/bin/infdump" "$inf" 2>&1 | cmp -s - "$work/infdump.txt" ||
    fail "the installed infdump lists the INF otherwise than the build's"
fi

# The three exports, under the names their parameter types give.
symbols=$(readelf --dyn-syms -W "$prefix/lib/libhalvane.so" | awk '$5 == "GLOBAL" && $7 != "UND" {print $8}' | c++filt)
for want in \
  'InstallDrivers(rio_dir*, std::__cxx11::basic_string<unsigned short, std::char_traits<unsigned short>, std::allocator<unsigned short> > const&, Drovan::InstallDriversParams const*)' \
  'ScheduleForWindowsInstall(Drovan::PciDeviceClass, rio_dir*, std::__cxx11::basic_string<unsigned short, std::char_traits<unsigned short>, std::allocator<unsigned short> > const&, Drovan::DriverStorageList const&, Drovan::InstallDriversCallback*, std::__cxx11::list<Drovan::HwIdRank, std::allocator<Drovan::HwIdRank> > const*)' \
  'SetTraceRedirection(void (*)(Common::EventLevel, unsigned int, unsigned int, unsigned short const*), void (*)(Common::EventLevel, unsigned int, unsigned int, unsigned short const*, EventField const*, int), void (*)(Common::EventLevel, Common::Error const&))'; do
  grep -qxF "$want" <<<"$symbols" || fail "libhalvane.so does not export $want"
done

# The host program from its own sources: the tools/ files only, next to the prefix.
build halvane "$src"/tools/halvane.cpp "$src"/tools/halvane_options.* "$src"/tools/console_host.* \
  "$src"/tools/folder_storage.* || exit 1
"$work/halvane" --help >"$work/help.txt" 2>&1 || fail "halvane --help"
grep -q '^Usage:' "$work/help.txt" || fail "halvane --help prints no usage"

if ! "$work/halvane" install "$work/demo/volume" --storage "$work/demo/drivers" \
    --device 'PCI\VEN_1234&DEV_5678' >"$work/run.log" 2>&1; then
  tail -n 20 "$work/run.log"; fail "the installed host's install run"
fi
cmp -s "$work/demo/drivers/fixscsi.sys" "$work/demo/volume/WINDOWS/system32/drivers/fixscsi.sys" ||
  fail "the installed host did not copy the driver file"
exit $status
