#pragma once
// What the halvane host shows on stderr and how it answers the library during a call: the progress
// (a bar on a terminal, plain lines otherwise), the library's trace lines filtered by verbosity,
// Ctrl-C as cancellation, the folders it offers for devices and files, and the summary of what an
// install did.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// What an install call did, gathered while it runs from the library's trace lines (the line that
// names what served a device, each device's result) and from the callback (progress reports, the
// questions for devices left without a driver).
//
// The library installs in passes and keeps a pass's SYSTEM changes only when no device of it
// failed; it then asks for a folder for every device still without a driver, and runs another
// pass when it got one. So a pass counts here only when no device of it failed and it was followed
// by questions or ended a call that succeeded; the questions of a pass whose devices are asked for
// again show that it was not kept either.
class InstallSummary {
 public:
  // A trace line of the library.
  void OnTrace(const std::string& text);
  // A progress report: a pass is under way.
  void OnProgress();
  // The library asks for a folder for `device`, left without a driver by the last pass.
  void OnDriverFolderRequest(const Drovan::HwIdRank& device);
  // The call has returned; `succeeded` tells whether it reported success.
  void Finish(bool succeeded);

  // After Finish: the summary's lines, and the first IDs of the boot storage controllers (the
  // mass-storage and Fibre Channel functions) left without a driver.
  std::vector<std::string> Lines() const;
  std::vector<std::string> BootControllersLeft() const;

 private:
  struct Served {
    std::string id;  // the device's first ID
    std::string inf;
    std::string section;
    std::string service;
  };
  void EndPass(bool kept);

  std::vector<Served> kept_;            // the devices of the passes that were kept
  size_t last_pass_begin_ = 0;          // where the last ended pass's devices begin in kept_
  std::vector<Served> pass_;            // reported installed in the pass under way
  bool pass_failed_ = false;            // a device of that pass failed
  bool asking_ = false;                 // between a pass and the next: the questions
  Served installing_;                   // the last install named, until its device's result
  std::vector<Drovan::HwIdRank> left_;  // the devices asked for after the last pass
};

// The host's callback for both install calls.
class ConsoleCallback : public Drovan::InstallDriversCallback {
 public:
  ConsoleCallback(const HostOptions& options, ConsoleProgress* progress,
                  InstallSummary* summary = nullptr)
      : options_(options), progress_(progress), summary_(summary) {}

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
  InstallSummary* summary_;
  std::set<std::pair<size_t, std::string>> offered_;  // (folder index, the device's IDs)
};

// From now on the first SIGINT marks the run cancelled (the library stops at its next question);
// a second one ends the process as usual.
void InstallCancelHandler();

// Sends the library's trace lines and traced errors to `progress`: with verbosity 0 warnings and
// worse, 1 information as well, 2 and more everything; and every trace line to `summary` when
// one is given.
void RedirectTraceToConsole(int verbosity, ConsoleProgress* progress,
                            InstallSummary* summary = nullptr);

// The error's message and code, then each cause of its chain on a line of its own.
std::string DescribeError(const Common::Error& error);

// Conversions between the command line's UTF-8 and the library's UTF-16.
std::u16string Utf16(const std::string& text);
std::string Utf8(const char16_t* text);
