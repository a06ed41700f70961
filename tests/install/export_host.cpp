// A host program built from the public headers alone and linked against libhalvane.so: the three
// exports resolve under the names their parameter types give, return their failures as values,
// and the storage interface's meta class is the library's one.
#include <cstdio>
#include <string>

#include "install/exports.h"

namespace {

int lines = 0;

void Text(Common::EventLevel, uint32_t, uint32_t, const unsigned short*) { ++lines; }

class Storage final : public Drovan::DriverStorage {
 public:
  const Processor::String& GetPath() override { return path_; }
  ri_dir* GetDirectory() override { return nullptr; }

 private:
  Processor::String path_;
};

int Fail(const char* what) {
  std::fprintf(stderr, "export_host: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  SetTraceRedirection(&Text, nullptr, nullptr);
  const std::basic_string<unsigned short> windows = {'W', 'I', 'N', 'D', 'O', 'W', 'S'};
  const Common::Error refused = InstallDrivers(nullptr, windows, nullptr);
  if (refused.Code() != 0x1d0002) return Fail("InstallDrivers without a root is not 0x1d0002");
  std::u16string message;
  refused.GetMessage(message);
  if (message.empty()) return Fail("the error has no message");

  Drovan::DriverStorageList storages;
  Storage* const storage = new Storage;
  storages.push_back(Processor::AutoRef<Drovan::DriverStorage>(storage, Processor::kAttachRef));
  if (storage->GetMetaClass() != Processor::InterfaceMetaClass<Drovan::DriverStorage>::Instance()) {
    return Fail("the host sees a meta class of its own");
  }
  const Common::Error scheduled = ScheduleForWindowsInstall(Drovan::PciDeviceClass(2), nullptr,
                                                            windows, storages, nullptr, nullptr);
  if (scheduled.Code() == 0) return Fail("ScheduleForWindowsInstall without a root succeeded");
  std::printf("export_host: ok (%d trace lines)\n", lines);
  return 0;
}
