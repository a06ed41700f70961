// The network step of the clean-up: every adapter that the offline Windows' TCP/IP configuration
// knows is switched to DHCP without name servers and gateways, its NetBIOS name servers are
// cleared, and its Net-class instance is cleaned when its device is not present here.
#include <memory>

#include "framework/string_util.h"
#include "framework/trace.h"
#include "hwdetect/pci_devices.h"
#include "inf/cleanup.h"
#include "registry/registry_text.h"
#include "registry/windows_registry.h"

namespace {

constexpr const char16_t* kNetClass = u"{4D36E972-E325-11CE-BFC1-08002bE10318}";
constexpr uint8_t kNetworkControllerClass = 0x02;

// The local PCI network controllers, with any subclass and programming interface.
std::list<Drovan::HwIdRank> PresentNetworkDevices() {
  std::list<Drovan::HwIdRank> devices;
  GetPciHardwareIds(devices);
  const Drovan::PciDevClassFilter network(kNetworkControllerClass, -1, -1);
  devices.remove_if([&](const Drovan::HwIdRank& device) { return !network(device); });
  return devices;
}

// Whether the adapter's "IPAddress" list already starts with the DHCP placeholder.
bool IsOnDhcp(RegistryKey& interface_key) {
  RegistryValueType type = RegistryValueBinary;
  std::vector<std::u16string> addresses;
  // A list that cannot be read or is empty counts as not on DHCP, so ResetTcpip then also writes
  // EnableDHCP and IPAddress.
  return ReadRegistryList(interface_key, u"IPAddress", &type, addresses) && !addresses.empty() &&
         addresses.front() == u"0.0.0.0";
}

// The writes of the reset; a failed write leaves that value and the others are still made, with
// a warning traced.
void ResetTcpip(RegistryKey& key, bool on_dhcp) {
  // The written-out NUL ends the one string and the literal's own terminator ends the list, the
  // double ending that a multi-string needs.
  static const char16_t kAnyAddress[] = u"0.0.0.0\0";
  bool written = true;
  if (!on_dhcp) {
    // `&=` evaluates its right side even when `written` is already false, so each write is
    // attempted; `&&` would stop at the first failure.
    written &= key.SetDword(u"EnableDHCP", 1);
    written &= key.SetMultiString(u"IPAddress", kAnyAddress);
  }
  written &= key.SetString(u"NameServer", u"", false);
  written &= key.SetMultiString(u"DefaultGateway", nullptr);
  written &= key.SetMultiString(u"DefaultGatewayMetric", nullptr);
  if (!written) {
    LogMessage0(Common::EventLevelWarning, kTraceModule, 0, 0,
                u"Cleanup: Not every network parameter of an adapter could be reset.");
  }
}

}  // namespace

bool NetworkParametersCleaner::OnKey(const char16_t* name) {
  names_.emplace_back(name);
  return true;
}

// `devices` is kept as a pointer and must outlive the object; CleanupNetworkParameters builds the
// list once and lends it to the cleaner of each adapter.
NetworkInstanceCleaner::NetworkInstanceCleaner(WinSources* sources, WindowsRegistry* registry,
                                               const std::u16string& adapter_name,
                                               const std::list<Drovan::HwIdRank>* devices)
    : ClassInstanceCleaner(sources, registry, kNetClass),
      adapter_name_(adapter_name),
      devices_(devices) {}

// Decides in two steps: NetCfgInstanceId must name this adapter, then the instance is cleaned
// unless its MatchingDeviceId equals, ignoring case, an ID of a device present here. With an empty
// device list, an instance of this adapter is cleaned whatever its ID.
bool NetworkInstanceCleaner::IsInstanceToClean(RegistryKey* instance_key) {
  std::u16string adapter;
  if (!ReadStringValue(*instance_key, u"NetCfgInstanceId", false, adapter)) return false;
  if (string_casecmp<char16_t>(adapter.c_str(), adapter_name_.c_str(), -1) != 0) return false;
  std::u16string matching;
  // Without a recorded device ID nothing ties the instance to present hardware, so it is cleaned.
  if (!ReadStringValue(*instance_key, u"MatchingDeviceId", false, matching)) return true;
  const Processor::WideToNarrow id(matching.c_str());
  for (const Drovan::HwIdRank& device : *devices_) {
    for (const std::string& present : device.ids) {
      if (string_casecmp<char>(present.c_str(), id.get(), -1) == 0) return false;
    }
  }
  return true;
}

// First gathers the adapter names through `collector`, whose OnKey appends them, then opens the
// keys of each adapter by name. Until the names are gathered nothing is written, so an early
// return leaves the registry unchanged.
void CleanupNetworkParameters(NetworkParametersCleaner& collector, WinSources* sources,
                              WindowsRegistry* registry) {
  if (registry == nullptr) return;
  RegistryKey* services = registry->Services();
  if (services == nullptr) {
    Trace(Common::EventLevelDebug, u"Cleanup: Unable to open 'service' registry.");
    return;
  }
  std::unique_ptr<RegistryKey> adapters(services->OpenSubKey(u"Tcpip\\Parameters\\Adapters"));
  if (adapters == nullptr) {
    Trace(Common::EventLevelDebug, u"Cleanup: No network adapters found.");
    return;
  }
  if (!adapters->EnumSubKeys(&collector)) {
    Trace(Common::EventLevelDebug, u"Cleanup: Failed to enumerate network parameters by adapter.");
    return;
  }
  adapters.reset();
  std::unique_ptr<RegistryKey> interfaces(services->OpenSubKey(u"Tcpip\\Parameters\\Interfaces"));
  if (interfaces == nullptr) {
    Trace(Common::EventLevelDebug, u"Cleanup: No network parameters found.");
  }
  const std::list<Drovan::HwIdRank> devices = PresentNetworkDevices();

  for (const std::u16string& adapter : collector.names()) {
    // Without the Interfaces key no adapter is touched, but the closing trace is still reached.
    if (interfaces == nullptr) break;
    std::unique_ptr<RegistryKey> interface_key(interfaces->OpenSubKey(adapter.c_str()));
    // An adapter without a subkey here is left alone entirely, its NetBT values and Net-class
    // instance included.
    if (interface_key == nullptr) continue;
    const std::u16string netbt_path = u"NetBT\\Parameters\\Interfaces\\Tcpip_" + adapter;
    if (std::unique_ptr<RegistryKey> netbt{services->OpenSubKey(netbt_path.c_str())}) {
      static_cast<void>(netbt->SetMultiString(u"NameServerList", nullptr));
    }
    static_cast<void>(
        NetworkInstanceCleaner(sources, registry, adapter, &devices).CleanInstances());
    const bool on_dhcp = IsOnDhcp(*interface_key);
    ResetTcpip(*interface_key, on_dhcp);
    const std::u16string tcpip_path = adapter + u"\\Parameters\\Tcpip";
    if (std::unique_ptr<RegistryKey> tcpip{services->OpenSubKey(tcpip_path.c_str())}) {
      ResetTcpip(*tcpip, on_dhcp);
    }
  }
  Trace(Common::EventLevelDebug, u"CleanupNetworkParameters.");
}
