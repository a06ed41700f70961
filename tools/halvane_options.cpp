/*
 * Turns the argument list into a HostOptions, or into one sentence saying why it is refused.
 * ParseHostOptions looks for a help request, takes the command from the first argument, then reads
 * the rest in a single pass, handing values that need more than an emptiness test to the small
 * parsers above it. An empty returned string means success throughout. Requirements that depend on
 * the whole line, such as a missing volume, are checked after the pass. On a refusal the options
 * may already be partly filled, so the returned text has to be looked at first.
 */
#include "tools/halvane_options.h"

#include <cstdlib>

namespace {

// The option names, the class range and the command names are spelled again in the parsers below,
// so a change there has to be made here too.
const char kUsage[] =
    "Usage:\n"
    "  halvane install VOLUME [--windows DIR] [--storage DIR]... [--device ID[,ID...]]...\n"
    "                         [--driver-folder ID=DIR]... [--file-folder DIR]... [-v]...\n"
    "  halvane schedule VOLUME --class 0xNN --storage DIR [--storage DIR]... [--windows DIR]\n"
    "                          [-v]...\n"
    "  halvane --help\n"
    "\n"
    "install   installs the drivers of this machine's boot devices (or of the devices given)\n"
    "          into the offline Windows mounted at VOLUME, with the assistant service.\n"
    "schedule  stages drivers of the PCI devices of one base class (0x02: network) under the\n"
    "          offline Windows' Temp folder, for Windows to install at its next start.\n"
    "\n"
    "  --windows DIR          the Windows directory on the volume (default WINDOWS; letter case\n"
    "                         does not matter)\n"
    "  --storage DIR          a folder of drivers to search, with its subfolders (repeatable)\n"
    "  --device ID[,ID...]    a device to serve, its hardware IDs most specific first; given\n"
    "                         devices replace the detection (repeatable)\n"
    "  --driver-folder ID=DIR a folder offered once for a device carrying ID that is left\n"
    "                         without a driver after a pass (repeatable)\n"
    "  --file-folder DIR      a folder searched for a file that a driver lacks (repeatable)\n"
    "  --class 0xNN           the PCI base class whose devices get drivers staged: a decimal\n"
    "                         number from 0 to 255, or 0x00 to 0xFF\n"
    "  -v                     more trace lines on stderr: -v adds information, -vv everything\n"
    "\n"
    "Progress and trace lines go to stderr. Ctrl-C cancels the run. At its end, install prints\n"
    "a summary on stderr: each device installed with its first hardware ID, the INF file and\n"
    "section used and its service; then the devices left without a driver, boot storage\n"
    "controllers marked, and apart from them the pseudo-devices (IDE channels, HAL kind, ACPI\n"
    "devices, processors). Reading the PCI configuration space needs root.\n"
    "\n"
    "Exit status:\n"
    "  0  the library reported success (and no boot storage controller is left without driver)\n"
    "  1  the run failed: the error and its causes are printed\n"
    "  2  a refused command line, or a volume that is not an offline Windows\n"
    "  3  install succeeded, but a boot storage controller got no driver: the restored Windows\n"
    "     will not find its boot disk on this machine\n";

// Splits "--name=value" into its two halves; `value` is untouched when there is no '='.
bool SplitInline(const std::string& arg, std::string* name, std::string* value) {
  // The first '=' splits, so "--driver-folder=ID=DIR" gives the value "ID=DIR" with its own '='
  // kept.
  const size_t equals = arg.find('=');
  if (arg.compare(0, 2, "--") != 0 || equals == std::string::npos) {
    *name = arg;
    // False is no refusal: it tells the caller that the value, if the option takes one, is the
    // next argument.
    return false;
  }
  *name = arg.substr(0, equals);
  *value = arg.substr(equals + 1);
  // "--storage=" also ends here, with an empty value, so the caller does not take the next
  // argument in its place.
  return true;
}

// Appends the IDs in the order given. "A,B" yields two; "", "A," and "A,,B" are refused, with the
// IDs before the gap already appended.
std::string ParseDevice(const std::string& text, std::vector<std::string>* ids) {
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    // For the last ID `comma` is npos, which substr takes as "to the end".
    const std::string id = text.substr(begin, comma == std::string::npos ? comma : comma - begin);
    if (id.empty()) return "--device '" + text + "' holds an empty hardware ID.";
    ids->push_back(id);
    if (comma == std::string::npos) return "";
    // After a trailing comma this equals the text's size, where substr still gives an empty string
    // instead of throwing, so the next round refuses it.
    begin = comma + 1;
  }
}

// A decimal number, or a hexadecimal one after "0x" (or "0X"); a decimal number has no leading
// zero, so that "010" (octal to the C library) is refused rather than read as 8.
std::string ParseClass(const std::string& text, int* device_class) {
  // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and refused for
  // its 'x'.
  const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hexadecimal ? text.substr(2) : text;
  const char* allowed = hexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
  // Checked before strtoul, which would itself accept signs, leading blanks and trailing text.
  // Four digits at most also rule out overflow: "0x0010" gives 16, "0x00010" is refused.
  const bool well_formed = !digits.empty() && digits.size() <= 4 &&
                           digits.find_first_not_of(allowed) == std::string::npos &&
                           (hexadecimal || digits == "0" || digits[0] != '0');
  const unsigned long value =
      well_formed ? std::strtoul(digits.c_str(), nullptr, hexadecimal ? 16 : 10) : 0;
  // "256" and "0x100" are well formed and fail only on the range. A refusal leaves `*device_class`
  // as it was.
  if (!well_formed || value > 0xFF) {
    return "--class '" + text +
           "' is not a PCI base class (a decimal number from 0 to 255, or 0x00 to 0xFF).";
  }
  *device_class = static_cast<int>(value);
  return "";
}

}  // namespace

const char* HostUsage() { return kUsage; }

std::string ParseHostOptions(const std::vector<std::string>& args, HostOptions* options) {
  *options = HostOptions();
  if (args.empty()) return "No command given.";
  // Help wins wherever it stands, even after an unknown command or where an option's value is
  // expected, so this scan has to come before any other check.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      options->command = HostCommand::kHelp;
      return "";
    }
  }
  // The command must be the first argument: "-v install" is refused as the unknown command '-v'.
  if (args[0] == "install") {
    options->command = HostCommand::kInstall;
  } else if (args[0] == "schedule") {
    options->command = HostCommand::kSchedule;
  } else {
    return "Unknown command '" + args[0] + "'.";
  }
  const bool install = options->command == HostCommand::kInstall;
  // Class 0 is valid and also the default, so `device_class` alone cannot tell whether --class was
  // given.
  bool have_class = false;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-vv" adds 2, the same as "-v -v". A lone "-" is kept out by the size test and ends as an
    // unknown option.
    if (arg.size() > 1 && arg[0] == '-' && arg.find_first_not_of('v', 1) == std::string::npos) {
      options->verbosity += static_cast<int>(arg.size() - 1);
      continue;
    }
    if (arg.empty() || arg[0] != '-') {
      if (!options->volume.empty()) return "Unexpected argument '" + arg + "'.";
      options->volume = arg;
      continue;
    }
    std::string name;
    std::string value;
    if (!SplitInline(arg, &name, &value)) {
      // An option missing from this list never consumes the next argument, so a new one that takes
      // a value must be added here as well as below. The list covers both commands; whether the
      // option suits the command is decided later.
      const bool takes_value = name == "--windows" || name == "--storage" || name == "--device" ||
                               name == "--driver-folder" || name == "--file-folder" ||
                               name == "--class";
      if (takes_value) {
        if (i + 1 >= args.size()) return name + " needs a value.";
        // The next argument is taken whatever it looks like: "--storage -v" names a folder "-v"
        // and leaves the verbosity alone.
        value = args[++i];
      }
    }
    if (name == "--windows") {
      if (value.empty()) return "--windows needs a directory.";
      // A repeated --windows replaces the earlier one, while --storage adds to its list.
      options->windows = value;
    } else if (name == "--storage") {
      if (value.empty()) return "--storage needs a folder.";
      options->storages.push_back(value);
    } else if (install && name == "--device") {
      // Collected locally, so that a refused list adds no half-read device to the options.
      std::vector<std::string> ids;
      const std::string refused = ParseDevice(value, &ids);
      if (!refused.empty()) return refused;
      options->devices.push_back(ids);
    } else if (install && name == "--driver-folder") {
      // Splits at the first '=', so the folder may contain one but the ID cannot: "A=b=c" pairs
      // "A" with "b=c". "=DIR", "ID" and "ID=" are refused.
      const size_t equals = value.find('=');
      if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
        return "--driver-folder '" + value + "' is not of the form ID=DIR.";
      }
      options->driver_folders.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (install && name == "--file-folder") {
      if (value.empty()) return "--file-folder needs a folder.";
      options->file_folders.push_back(value);
    } else if (!install && name == "--class") {
      const std::string refused = ParseClass(value, &options->device_class);
      if (!refused.empty()) return refused;
      have_class = true;
    } else {
      // Also reached by an option that belongs to the other command, such as --device with
      // schedule, which is why the message names the command.
      return "Unknown option '" + name + "' for '" + args[0] + "'.";
    }
  }
  if (options->volume.empty())
    return "No VOLUME given: the folder where the Windows volume is mounted.";
  // Only schedule depends on a class and a storage folder; install is accepted with the volume
  // alone.
  if (!install && !have_class) return "schedule needs --class (0x02 for network adapters).";
  if (!install && options->storages.empty())
    return "schedule needs --storage: the folder of the drivers to stage.";
  return "";
}
