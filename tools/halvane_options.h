#pragma once
// The command line of the halvane host program:
//
//   halvane install VOLUME [--windows DIR] [--storage DIR]... [--device ID[,ID...]]...
//                          [--driver-folder ID=DIR]... [--file-folder DIR]... [-v]...
//   halvane schedule VOLUME --class 0xNN --storage DIR [--storage DIR]... [--windows DIR] [-v]...
//   halvane --help
//
// An option's value follows it as the next argument or after '=' ("--storage=DIR").
#include <string>
#include <utility>
#include <vector>

enum class HostCommand { kHelp, kInstall, kSchedule };

struct HostOptions {
  HostCommand command = HostCommand::kHelp;
  std::string volume;                 // the folder where the Windows volume is mounted
  std::string windows = "WINDOWS";    // the Windows directory on the volume
  std::vector<std::string> storages;  // driver storage folders, in the order given
  // Devices given by hand, each its IDs, most specific first; empty: the library detects them.
  std::vector<std::vector<std::string>> devices;
  // Folders offered once to every device that carries the ID, when it is left without a driver.
  std::vector<std::pair<std::string, std::string>> driver_folders;
  // Folders searched for a file that a driver lacks.
  std::vector<std::string> file_folders;
  int verbosity = 0;     // the number of -v
  int device_class = 0;  // schedule: the PCI base class, 0 to 255
};

// Parses `args` (the arguments after the program name). Empty on success, else the reason why the
// command line is refused, as one sentence for the user.
std::string ParseHostOptions(const std::vector<std::string>& args, HostOptions* options);

// The text that --help prints.
const char* HostUsage();
