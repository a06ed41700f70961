#pragma once
// The host's driver objects of the install tests: an explicit driver with one folder, and the
// host's list of them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileobj/posix_dir.h"
#include "install/driver.h"
#include "install/driver_storage.h"

namespace install_test {

using Processor::AutoRef;

// A host's explicit driver: its model and its one folder.
class HostDriver final : public Drovan::Driver, public Drovan::Sources {
 public:
  HostDriver(const std::string& model, const std::string& folder)
      : model_(model.c_str()), folder_(folder.empty() ? nullptr : new posix_dir(folder)) {}
  Processor::MetaClass* GetMetaClass() override { return Drovan::Driver::GetMetaClass(); }
  Processor::InterfaceRef QueryInterface(uint32_t id) override {
    return Drovan::Driver::QueryInterface(id);
  }
  Processor::String GetManufacturer() override { return Processor::String(u"Host"); }
  Processor::String GetModel() override { return model_; }
  AutoRef<Drovan::Sources> GetSources(Drovan::DriverCallback* callback) override {
    EXPECT_EQ(callback, nullptr);
    if (folder_ == nullptr) return AutoRef<Drovan::Sources>();
    return AutoRef<Drovan::Sources>(static_cast<Drovan::Sources*>(this));
  }
  uint32_t GetInf(Processor::String& name) override {
    name = Processor::String();
    return 0;
  }
  uint32_t GetCount() override { return 1; }
  ri_dir* GetDirectory(uint32_t index) override { return index == 0 ? folder_.get() : nullptr; }
  void SetCallback(Drovan::DriverCallback*) override {}

 private:
  Processor::String model_;
  std::unique_ptr<posix_dir> folder_;
};

// The host's list of explicit drivers; its folders are those of `folders`.
class HostDriverList final : public DriverList {
 public:
  Processor::MetaClass* GetMetaClass() override { return Processor::Interface::GetMetaClass(); }
  Processor::InterfaceRef QueryInterface(uint32_t) override { return Processor::kNullInterfaceRef; }
  uint32_t GetCount() override { return static_cast<uint32_t>(drivers.size()); }
  AutoRef<Drovan::Driver> GetDriver(uint32_t index) override { return drivers.at(index); }
  AutoRef<Drovan::Sources> GetSources(Drovan::DriverCallback*) override { return folders; }
  std::vector<AutoRef<Drovan::Driver>> drivers;
  AutoRef<Drovan::Sources> folders;
};

// A new explicit driver held by a reference.
inline AutoRef<Drovan::Driver> MakeHostDriver(const std::string& model, const std::string& folder) {
  return AutoRef<Drovan::Driver>(static_cast<Drovan::Driver*>(new HostDriver(model, folder)),
                                 Processor::kAttachRef);
}

// A storage of the host whose every answer throws what `raise` throws.
class ThrowingStorage final : public Drovan::DriverStorage {
 public:
  explicit ThrowingStorage(std::function<void()> raise) : raise_(std::move(raise)) {}
  const Processor::String& GetPath() override {
    raise_();
    return path_;
  }
  ri_dir* GetDirectory() override {
    raise_();
    return nullptr;
  }

 private:
  std::function<void()> raise_;
  Processor::String path_;
};

// The ways a host or the library can throw something other than Common::Error, with the error
// each export returns for it.
struct ForeignException {
  const char* what;
  std::function<void()> raise;
  uint32_t code;
  const char* message;
};

inline std::vector<ForeignException> ForeignExceptions() {
  return {
      {"failed allocation", [] { throw std::bad_alloc(); }, 0xFFF2, ""},
      {"size past any allocation",
       [] { std::vector<char>().reserve(std::vector<char>().max_size() + 1u); }, 0xFFF2, ""},
      {"standard exception", [] { throw std::runtime_error("storage went away"); }, 0x1d0002,
       "storage went away"},
      {"anything else", [] { throw 7; }, 0x1d0002, "Unexpected failure."},
  };
}

}  // namespace install_test
