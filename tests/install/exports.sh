#!/usr/bin/env bash
# The library's dynamic symbol table holds the three exports under the names their parameter types
# give (texts as unsigned short), in the C++ linkage a host built from the same declarations uses.
# Usage: exports.sh LIBRARY
set -u
lib=$1
symbols=$(readelf --dyn-syms -W "$lib" | awk '$7 != "UND" {print $8}' | c++filt)
status=0
for wanted in \
  'InstallDrivers(rio_dir*, std::__cxx11::basic_string<unsigned short, std::char_traits<unsigned short>, std::allocator<unsigned short> > const&, Drovan::InstallDriversParams const*)' \
  'ScheduleForWindowsInstall(Drovan::PciDeviceClass, rio_dir*, std::__cxx11::basic_string<unsigned short, std::char_traits<unsigned short>, std::allocator<unsigned short> > const&, Drovan::DriverStorageList const&, Drovan::InstallDriversCallback*, std::__cxx11::list<Drovan::HwIdRank, std::allocator<Drovan::HwIdRank> > const*)' \
  'SetTraceRedirection(void (*)(Common::EventLevel, unsigned int, unsigned int, unsigned short const*), void (*)(Common::EventLevel, unsigned int, unsigned int, unsigned short const*, EventField const*, int), void (*)(Common::EventLevel, Common::Error const&))' \
  'Processor::InterfaceMetaClass<Drovan::DriverStorage>::Instance()'; do
  if ! grep -qxF "$wanted" <<<"$symbols"; then
    echo "not exported: $wanted"; status=1
  fi
done
# The library's internals stay hidden.
for hidden in 'InstallDriversImpl(' 'CallbacksImpl::' 'PrepareAssistantStorage('; do
  if grep -qF "$hidden" <<<"$symbols"; then echo "exported by mistake: $hidden"; status=1; fi
done
exit $status
