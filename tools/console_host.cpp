#include "tools/console_host.h"

#include <signal.h>
#include <unicode/unistr.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "fileobj/dir_entry.h"
#include "install/exports.h"
#include "tools/host_volume_dir.h"

namespace {

constexpr int kBarWidth = 40;

volatile sig_atomic_t g_cancelled = 0;

// Trace lines below this level are not shown; set once before the call.
int g_trace_threshold = Common::EventLevelWarning;
ConsoleProgress* g_trace_progress = nullptr;

void OnInterrupt(int) { g_cancelled = 1; }

const char* LevelName(Common::EventLevel level) {
  switch (level) {
    case Common::EventLevelDebug:
      return "debug";
    case Common::EventLevelInfo:
      return "info";
    case Common::EventLevelWarning:
      return "warning";
    case Common::EventLevelError:
      return "error";
    default:
      return "severe";
  }
}

void ShowTraceText(Common::EventLevel level, uint32_t, uint32_t, const unsigned short* text) {
  if (level < g_trace_threshold || g_trace_progress == nullptr) return;
  g_trace_progress->Line(std::string("[") + LevelName(level) + "] " +
                         Utf8(reinterpret_cast<const char16_t*>(text)));
}

void ShowTraceError(Common::EventLevel level, const Common::Error& error) {
  if (level < g_trace_threshold || g_trace_progress == nullptr) return;
  g_trace_progress->Line(std::string("[") + LevelName(level) + "] " + DescribeError(error));
}

std::string JoinIds(const Drovan::HwIdRank& device) {
  std::string joined;
  for (const std::string& id : device.ids) joined += (joined.empty() ? "" : ",") + id;
  return joined;
}

}  // namespace

std::u16string Utf16(const std::string& text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  return std::u16string(wide.getBuffer(), static_cast<size_t>(wide.length()));
}

std::string Utf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) icu::UnicodeString(text).toUTF8String(out);
  return out;
}

void ConsoleProgress::Show(uint32_t position) {
  const int clamped = position > 100 ? 100 : static_cast<int>(position);
  if (clamped == position_) return;
  position_ = clamped;
  if (terminal_) {
    Draw();
  } else {
    std::fprintf(stderr, "progress %d%%\n", position_);
  }
}

void ConsoleProgress::Line(const std::string& text) {
  if (drawn_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (drawn_) Draw();
}

void ConsoleProgress::Finish() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void ConsoleProgress::Draw() {
  const int filled = position_ * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), position_);
  std::fflush(stderr);
  drawn_ = true;
}

bool ConsoleCallback::Progress(uint32_t position) {
  progress_->Show(position);
  return true;
}

bool ConsoleCallback::IsCancelled() { return g_cancelled != 0; }

std::unique_ptr<ri_dir> ConsoleCallback::RequestDriverFolder(const Drovan::HwIdRank& device) {
  const std::string ids = JoinIds(device);
  for (size_t i = 0; i < options_.driver_folders.size(); ++i) {
    const auto& [id, folder] = options_.driver_folders[i];
    if (!Drovan::FindHwId(id.c_str())(device) || !offered_.emplace(i, ids).second) continue;
    progress_->Line("halvane: offering " + folder + " for " + device.ids.front());
    return HostVolumeDir::OpenFolder(folder);
  }
  progress_->Line("halvane: no driver found for " +
                  (device.ids.empty() ? std::string("a device without IDs") : device.ids.front()));
  return nullptr;
}

std::unique_ptr<ri_dir> ConsoleCallback::RequestFile(const Processor::String& manufacturer,
                                                     const Processor::String& model,
                                                     const Processor::String& file_name) {
  const std::u16string name(file_name.getBuffer(), static_cast<size_t>(file_name.length()));
  for (const std::string& folder : options_.file_folders) {
    std::unique_ptr<HostVolumeDir> directory = HostVolumeDir::OpenFolder(folder);
    std::unique_ptr<i_dir::iterator> entry(directory->Stat(name.c_str()));
    if (entry == nullptr) continue;
    progress_->Line("halvane: " + Utf8(name.c_str()) + " taken from " + folder);
    return directory;
  }
  std::string wanted;
  file_name.toUTF8String(wanted);
  progress_->Line("halvane: no --file-folder holds " + wanted);
  return nullptr;
}

bool ConsoleCallback::ConnectStorage(Drovan::DriverStorage*) { return false; }

void InstallCancelHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void RedirectTraceToConsole(int verbosity, ConsoleProgress* progress) {
  g_trace_threshold = verbosity <= 0   ? Common::EventLevelWarning
                      : verbosity == 1 ? Common::EventLevelInfo
                                       : Common::EventLevelDebug;
  g_trace_progress = progress;
  SetTraceRedirection(ShowTraceText, nullptr, ShowTraceError);
}

std::string DescribeError(const Common::Error& error) {
  std::string text;
  Common::Error record = error;
  for (int depth = 0; record.Code() != 0; ++depth) {
    std::u16string message;
    record.GetMessage(message);
    char code[32];
    std::snprintf(code, sizeof code, "(0x%" PRIX32 ")", record.Code());
    if (depth > 0) text += "\n    caused by: ";
    text += message.empty() ? code : Utf8(message.c_str()) + " " + code;
    record = record.GetCause();
  }
  return text;
}
