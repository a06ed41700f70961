// halvane: the command-line host of the library. It mounts nothing itself: VOLUME is the folder
// where a restored Windows volume is mounted. It reaches the library through the three exports
// alone, hands it the volume through the host-style volume directory and driver folders as folder
// storages, and prints the outcome: after an install a summary of what was installed and what was
// left without a driver, and a failure as the error's text with its chain of causes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "error_codes.h"
#include "fileobj/dir_entry.h"
#include "fileobj/host_volume_dir.h"
#include "install/exports.h"
#include "tools/console_host.h"
#include "tools/folder_storage.h"
#include "tools/halvane_options.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;
constexpr int kExitBootControllerLeft = 3;

std::string CheckFolder(const std::string& what, const std::string& folder) {
  struct stat status;
  if (stat(folder.c_str(), &status) != 0)
    return "The " + what + " '" + folder + "' does not exist.";
  if (!S_ISDIR(status.st_mode)) return "The " + what + " '" + folder + "' is not a folder.";
  return "";
}

// The entry `path` (a Windows-style path on the volume) exists with the wanted kind.
bool HasEntry(HostVolumeDir& root, const std::string& path, bool directory) {
  std::unique_ptr<i_dir::iterator> entry(root.Stat(Utf16(path).c_str()));
  return entry != nullptr && (entry->GetType() == EntryTypeDirectory) == directory;
}

// Why the volume cannot be the offline Windows that the call needs, or empty.
std::string CheckWindows(HostVolumeDir& root, const HostOptions& options) {
  const std::string& volume = options.volume;
  const std::string& windows = options.windows;
  if (!HasEntry(root, windows, true)) {
    return "'" + volume + "' is not an offline Windows volume: it has no Windows folder '" +
           windows + "' (name another one with --windows).";
  }
  for (const char* needed :
       {"System32\\config\\SYSTEM", "System32\\config\\SOFTWARE", "System32\\ntdll.dll"}) {
    if (!HasEntry(root, windows + "\\" + needed, false)) {
      return "'" + volume + "' is not an offline Windows volume: '" + windows + "\\" + needed +
             "' is missing.";
    }
  }
  return "";
}

std::string CheckArguments(const HostOptions& options) {
  std::string problem = CheckFolder("volume folder", options.volume);
  for (const std::string& storage : options.storages) {
    if (problem.empty()) problem = CheckFolder("storage folder", storage);
  }
  for (const auto& entry : options.driver_folders) {
    if (problem.empty()) problem = CheckFolder("driver folder", entry.second);
  }
  for (const std::string& folder : options.file_folders) {
    if (problem.empty()) problem = CheckFolder("file folder", folder);
  }
  return problem;
}

std::basic_string<unsigned short> ExportText(const std::string& text) {
  const std::u16string wide = Utf16(text);
  return std::basic_string<unsigned short>(wide.begin(), wide.end());
}

Common::Error Run(const HostOptions& options, HostVolumeDir* root, ConsoleCallback* callback) {
  Drovan::DriverStorageList storages;
  for (const std::string& folder : options.storages)
    storages.push_back(FolderStorage::Create(folder));
  std::list<Drovan::HwIdRank> devices;
  for (const std::vector<std::string>& ids : options.devices) {
    devices.emplace_back();
    devices.back().ids = ids;
  }
  const std::basic_string<unsigned short> windows = ExportText(options.windows);

  if (options.command == HostCommand::kSchedule) {
    return ScheduleForWindowsInstall(static_cast<Drovan::PciDeviceClass>(options.device_class),
                                     root, windows, storages, callback, nullptr);
  }
  Drovan::InstallDriversParams params;
  params.callback = callback;
  params.storages = storages;
  params.devices = devices;
  return InstallDrivers(root, windows, &params);
}

bool HasCode(const Common::Error& error, uint32_t code) {
  for (Common::Error record = error; record.Code() != 0; record = record.GetCause()) {
    if (record.Code() == code) return true;
  }
  return false;
}

// The summary of an install, then the warning when a boot storage controller is left without a
// driver; the exit status.
int ReportInstall(const InstallSummary& summary, const Common::Error& result) {
  std::fputs("halvane install: summary\n", stderr);
  for (const std::string& line : summary.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
  if (result.Code() != 0) {
    std::fprintf(stderr, "halvane install failed: %s\n", DescribeError(result).c_str());
    if (HasCode(result, ErrorPciEnumeration) && geteuid() != 0) {
      std::fputs(
          "halvane: reading the PCI configuration space needs root (the kernel gives other users "
          "only its first 64 bytes): run as root, or name the devices with --device.\n",
          stderr);
    }
    return kExitFailed;
  }
  const std::vector<std::string> left = summary.BootControllersLeft();
  for (const std::string& id : left) {
    std::fprintf(stderr,
                 "halvane: warning: the boot storage controller %s got no driver: the restored "
                 "Windows will not find its boot disk on this machine.\n",
                 id.c_str());
  }
  if (!left.empty()) return kExitBootControllerLeft;
  std::fputs("halvane install: done.\n", stderr);
  return 0;
}

}  // namespace

namespace {

int HostMain(int argc, char** argv) {
  HostOptions options;
  const std::string refused =
      ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
  if (!refused.empty()) {
    std::fprintf(stderr, "halvane: %s\nTry 'halvane --help'.\n", refused.c_str());
    return kExitRefused;
  }
  if (options.command == HostCommand::kHelp) {
    std::fputs(HostUsage(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitFailed;
  }
  std::string problem = CheckArguments(options);
  std::unique_ptr<HostVolumeDir> root;
  if (problem.empty()) {
    root = HostVolumeDir::OpenVolume(options.volume);
    problem = CheckWindows(*root, options);
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "halvane: %s\n", problem.c_str());
    return kExitRefused;
  }

  ConsoleProgress progress(isatty(STDERR_FILENO) == 1);
  InstallSummary summary;
  const bool install = options.command == HostCommand::kInstall;
  RedirectTraceToConsole(options.verbosity, &progress, install ? &summary : nullptr);
  InstallCancelHandler();
  ConsoleCallback callback(options, &progress, install ? &summary : nullptr);
  const Common::Error result = Run(options, root.get(), &callback);
  progress.Finish();
  summary.Finish(result.Code() == 0);

  if (install) return ReportInstall(summary, result);
  if (result.Code() != 0) {
    std::fprintf(stderr, "halvane schedule failed: %s\n", DescribeError(result).c_str());
    return kExitFailed;
  }
  std::fputs("halvane schedule: done.\n", stderr);
  return 0;
}

}  // namespace

// No exception ends the host unreported: what the exports do not turn into an error (the host's
// own work, such as reading its arguments) ends it here with a message and the failure status.
int main(int argc, char** argv) {
  try {
    return HostMain(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("halvane: out of memory.\n", stderr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "halvane: unexpected failure: %s\n", failure.what());
  } catch (...) {
    std::fputs("halvane: unexpected failure.\n", stderr);
  }
  return kExitFailed;
}
