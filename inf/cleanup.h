#pragma once
// The clean-up of the offline SYSTEM hive before drivers are installed into it: what belongs to the
// hardware of the machine the system was taken from goes. The Processor and System class instances
// have the services of their install sections disabled (and removed from the class filters) and
// the Enum keys of their INF's hardware IDs deleted; network adapters are reset to DHCP and the
// Net-class instances of adapters that are not present are cleaned; the device database's services
// are disabled; IDE and SCSI controller instances below Enum\PCI are deleted.
//
// Everything edits the current control set through the registry view, which the install run has
// switched to its temporary SYSTEM copy. Nothing here stops the run: a missing key, value or INF,
// a value of the wrong type or a failed write skips that step and is traced. The one exception is
// the listing of the local PCI devices in the network step, whose error is thrown.
#include <list>
#include <set>
#include <string>
#include <vector>

#include "hwdetect/hw_id_rank.h"
#include "registry/registry_key.h"

class Inf;
class WinSources;
class WindowsRegistry;

// Runs the whole clean-up; true. Throws only the PCI listing's error of the network step.
bool Cleanup(WindowsRegistry* registry, WinSources* sources);

// Cleans the instances of one device setup class (the subkeys of Control\Class\<class GUID>).
class ClassInstanceCleaner : public EnumKeyCallback {
 public:
  ClassInstanceCleaner(WinSources* sources, WindowsRegistry* registry, const char16_t* class_guid);
  ~ClassInstanceCleaner() override;
  ClassInstanceCleaner(const ClassInstanceCleaner&) = delete;
  ClassInstanceCleaner& operator=(const ClassInstanceCleaner&) = delete;

  // Cleans every instance of the class; false when there is no class key or it cannot be listed.
  bool CleanInstances();

  // The per-instance clean: the services of the instance's install section are disabled and the
  // Enum keys of the hardware IDs its INF's models give for that section are deleted.
  bool OnKey(const char16_t* name) override;
  virtual bool IsInstanceToClean(RegistryKey* instance_key);
  virtual bool IsServiceToDisable(RegistryKey* service_key, const char16_t* name);

 private:
  void DisableSectionServices(Inf& inf, const std::u16string& section);
  void DeleteEnumKeys(Inf& inf, const std::u16string& section);
  bool RemoveFromFilter(const char16_t* value_name, const std::u16string& service);

  WinSources* sources_;
  WindowsRegistry* registry_;
  RegistryKey* class_key_;  // owned; null when it could not be opened
  std::set<std::u16string> disabled_;
};

// The System class: only instances of PCI and ISA plug-and-play devices are cleaned, and the PCI
// and ISA plug-and-play bus drivers are never disabled.
class SystemInstanceCleaner : public ClassInstanceCleaner {
 public:
  SystemInstanceCleaner(WinSources* sources, WindowsRegistry* registry);
  bool IsInstanceToClean(RegistryKey* instance_key) override;
  bool IsServiceToDisable(RegistryKey* service_key, const char16_t* name) override;
};

// The Net class for one adapter: the instance bound to the adapter is cleaned unless its device is
// among the present network controllers.
class NetworkInstanceCleaner : public ClassInstanceCleaner {
 public:
  NetworkInstanceCleaner(WinSources* sources, WindowsRegistry* registry,
                         const std::u16string& adapter_name,
                         const std::list<Drovan::HwIdRank>* devices);
  bool IsInstanceToClean(RegistryKey* instance_key) override;

 private:
  std::u16string adapter_name_;
  const std::list<Drovan::HwIdRank>* devices_;  // borrowed
};

// Collects subkey names, so that the adapters are all known before anything changes.
class NetworkParametersCleaner : public EnumKeyCallback {
 public:
  bool OnKey(const char16_t* name) override;
  const std::vector<std::u16string>& names() const { return names_; }

 private:
  std::vector<std::u16string> names_;
};

// Resets the TCP/IP and NetBIOS settings of every adapter the offline Windows knows and cleans the
// Net-class instances of the adapters that are gone. Throws the PCI listing's error.
void CleanupNetworkParameters(NetworkParametersCleaner& collector, WinSources* sources,
                              WindowsRegistry* registry);

// Reads a value as a string: true when it exists, is of one of the two string types and was read.
bool ReadStringValue(RegistryKey& key, const char16_t* name, bool allow_expandable,
                     std::u16string& text);
