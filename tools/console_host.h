#pragma once
// What the halvane host shows on stderr and how it answers the library during a call: the progress
// (a bar on a terminal, plain lines otherwise), the library's trace lines filtered by verbosity,
// Ctrl-C as cancellation, and the folders it offers for devices and files.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "framework/error.h"
#include "install/install_drivers_callback.h"
#include "tools/halvane_options.h"

// The progress display; every line the host prints during a call goes through it so that a bar
// on a terminal is redrawn below the line instead of being overwritten by it.
class ConsoleProgress {
 public:
  explicit ConsoleProgress(bool terminal) : terminal_(terminal) {}
  void Show(uint32_t position);
  void Line(const std::string& text);
  // Ends the bar's line; the next output starts on a line of its own.
  void Finish();

 private:
  void Draw();

  bool terminal_;
  bool drawn_ = false;
  int position_ = -1;
};

// The host's callback for both install calls.
class ConsoleCallback : public Drovan::InstallDriversCallback {
 public:
  ConsoleCallback(const HostOptions& options, ConsoleProgress* progress)
      : options_(options), progress_(progress) {}

  bool Progress(uint32_t position) override;
  // True once SIGINT arrived (after InstallCancelHandler).
  bool IsCancelled() override;
  // Each --driver-folder whose ID the device carries, once per device and folder; when there is
  // none left, the device is reported as left without driver.
  std::unique_ptr<ri_dir> RequestDriverFolder(const Drovan::HwIdRank& device) override;
  // The first --file-folder that holds an entry of the file's name.
  std::unique_ptr<ri_dir> RequestFile(const Processor::String& manufacturer,
                                      const Processor::String& model,
                                      const Processor::String& file_name) override;
  // Folder storages are always connected; nothing to do.
  bool ConnectStorage(Drovan::DriverStorage* storage) override;

 private:
  const HostOptions& options_;
  ConsoleProgress* progress_;
  std::set<std::pair<size_t, std::string>> offered_;  // (folder index, the device's IDs)
};

// From now on the first SIGINT marks the run cancelled (the library stops at its next question);
// a second one ends the process as usual.
void InstallCancelHandler();

// Sends the library's trace lines and traced errors to `progress`: with verbosity 0 warnings and
// worse, 1 information as well, 2 and more everything.
void RedirectTraceToConsole(int verbosity, ConsoleProgress* progress);

// The error's message and code, then each cause of its chain on a line of its own.
std::string DescribeError(const Common::Error& error);

// Conversions between the command line's UTF-8 and the library's UTF-16.
std::u16string Utf16(const std::string& text);
std::string Utf8(const char16_t* text);
