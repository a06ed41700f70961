/*
 * Answers the library's questions during a call and turns its trace lines, errors and progress
 * into stderr output and an install summary. RedirectTraceToConsole has to run before the call,
 * because it sets the file-wide pointers and threshold that the two trace functions use. A trace
 * text goes first to InstallSummary, which parses it into per-pass records, and then, if severe
 * enough, to ConsoleProgress. ConsoleCallback feeds the same summary with progress reports and
 * folder questions, which mark where one pass ends and the next begins.
 */
#include "tools/console_host.h"

#include <signal.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "fileobj/dir_entry.h"
#include "fileobj/host_volume_dir.h"
#include "install/exports.h"

namespace {

constexpr int kBarWidth = 40;

// Written by the signal handler, hence the type that a handler may store to. Nothing clears it, so
// a cancellation holds for the rest of the process.
volatile sig_atomic_t g_cancelled = 0;

// Trace lines below this level are not shown; set once before the call.
int g_trace_threshold = Common::EventLevelWarning;
// Borrowed, like the summary below: both objects must outlive the tracing. Null turns the
// respective output off.
ConsoleProgress* g_trace_progress = nullptr;
InstallSummary* g_trace_summary = nullptr;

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
  const std::string line = Utf8(reinterpret_cast<const char16_t*>(text));
  // Comes before the threshold test, so that verbosity does not change what the summary sees.
  if (g_trace_summary != nullptr) g_trace_summary->OnTrace(line);
  if (level < g_trace_threshold || g_trace_progress == nullptr) return;
  g_trace_progress->Line(std::string("[") + LevelName(level) + "] " + line);
}

void ShowTraceError(Common::EventLevel level, const Common::Error& error) {
  if (level < g_trace_threshold || g_trace_progress == nullptr) return;
  g_trace_progress->Line(std::string("[") + LevelName(level) + "] " + DescribeError(error));
}

// IDs A and B give "A,B", which RequestDriverFolder uses to recognise a device it has already
// answered for.
std::string JoinIds(const Drovan::HwIdRank& device) {
  std::string joined;
  for (const std::string& id : device.ids) joined += (joined.empty() ? "" : ",") + id;
  return joined;
}

// The library's lines that the summary reads: what served a device, and each device's result.
constexpr char kInstalledStart[] = "Installed '";
// OnTrace matches these texts exactly; if the library's wording changed, devices would drop out of
// the summary without an error.
constexpr char kInstalledFrom[] = "' from '";
constexpr char kInstalledSection[] = "' section '";
constexpr char kInstalledService[] = "' service '";
constexpr char kInstalledEnd[] = "'.";
constexpr char kResultStart[] = "The driver for '";
constexpr char kResultEnd[] = "' has been successfully installed.";
constexpr char kFailureStart[] = "Failed to install driver for '";

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter for non-ASCII bytes: tolower is undefined for negative values other than
    // EOF, and plain char may be signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The text between `start` at the beginning and `end` at the end of `text`, or false.
bool Between(const std::string& text, const std::string& start, const std::string& end,
             std::string* inner) {
  // The length test stops start and end from sharing characters: "Installed '." has 12, begins
  // with the 11 of "Installed '" and ends with the 2 of "'.", yet holds no inner text.
  if (text.size() < start.size() + end.size() || !StartsWith(text, start) || !EndsWith(text, end))
    return false;
  *inner = text.substr(start.size(), text.size() - start.size() - end.size());
  return true;
}

// The devices the library adds of its own that no PCI function stands behind: the IDE channels,
// the HAL kind, the ACPI devices and the processors.
bool IsPseudoDevice(const Drovan::HwIdRank& device) {
  if (device.ids.empty()) return false;
  const std::string& id = device.ids.front();
  for (const char* pseudo :
       {"primary_ide_channel", "secondary_ide_channel", "E_ISA_UP", "ACPIPIC_UP", "ACPIAPIC_UP",
        "ACPIAPIC_MP", "MPS_UP", "MPS_MP", "ACPIPIC", "ACPIAPIC"}) {
    if (EqualIgnoringAsciiCase(id, pseudo)) return true;
  }
  // substr stops at the end of a shorter ID, which then simply compares unequal.
  return StartsWith(id, "*") || EqualIgnoringAsciiCase(id.substr(0, 5), "ACPI\\");
}

bool IsBootStorageController(const Drovan::HwIdRank& device) {
  return Drovan::PciDevClassFilter(0x01, -1, -1)(device) ||
         Drovan::PciDevClassFilter(0x0C, 0x04, -1)(device);
}

std::string FirstId(const Drovan::HwIdRank& device) {
  return device.ids.empty() ? std::string("a device without IDs") : device.ids.front();
}

}  // namespace

// Keeps the details of an install line in installing_ until the device's result line arrives,
// since the result itself names only the device. Texts of other forms are ignored.
void InstallSummary::OnTrace(const std::string& text) {
  std::string inner;
  if (Between(text, kInstalledStart, kInstalledEnd, &inner)) {
    // ID' from 'INF' section 'SECTION' service 'SERVICE: the section and the service are taken
    // from the end, the ID up to the first separator.
    const size_t from = inner.find(kInstalledFrom);
    const size_t service = inner.rfind(kInstalledService);
    // At service 0, service - 1 would wrap round and make rfind search the whole text.
    const size_t section = service == std::string::npos || service == 0
                               ? std::string::npos
                               : inner.rfind(kInstalledSection, service - 1);
    if (from == std::string::npos || section == std::string::npos || section < from) return;
    // For A' from 'x.inf' section 'S' service 'v, from is 1, inf 9, section 14, section_name 25
    // and service 26, which yields A, x.inf, S and v.
    const size_t inf = from + std::strlen(kInstalledFrom);
    const size_t section_name = section + std::strlen(kInstalledSection);
    installing_ = {inner.substr(0, from), inner.substr(inf, section - inf),
                   inner.substr(section_name, service - section_name),
                   inner.substr(service + std::strlen(kInstalledService))};
    return;
  }
  if (Between(text, kResultStart, kResultEnd, &inner)) {
    asking_ = false;
    // If the result is for another device than the last install named, only its ID is recorded,
    // and Lines prints it without INF or service.
    pass_.push_back(installing_.id == inner ? installing_ : Served{inner, "", "", ""});
    installing_ = Served();
    return;
  }
  // Only the beginning is compared, so the rest of the line may vary. One failure spoils the whole
  // pass.
  if (StartsWith(text, kFailureStart)) {
    asking_ = false;
    pass_failed_ = true;
  }
}

void InstallSummary::OnProgress() { asking_ = false; }

void InstallSummary::EndPass(bool kept) {
  // Set before the insertion, so that the entries from here to the end of kept_ are exactly this
  // pass, or none if it was dropped. With 3 kept and 2 added, it stays 3 while the size becomes 5.
  last_pass_begin_ = kept_.size();
  if (kept) kept_.insert(kept_.end(), pass_.begin(), pass_.end());
  pass_.clear();
  pass_failed_ = false;
  installing_ = Served();
}

void InstallSummary::OnDriverFolderRequest(const Drovan::HwIdRank& device) {
  // Only the first question of a round ends the pass and empties the list; later ones just add
  // their device.
  if (!asking_) {
    asking_ = true;
    EndPass(!pass_failed_);
    left_.clear();
  }
  // A device that the last pass reported installed is asked for only when that pass was not kept.
  for (size_t i = last_pass_begin_; i < kept_.size(); ++i) {
    if (!device.ids.empty() && EqualIgnoringAsciiCase(kept_[i].id, device.ids.front())) {
      // One such device takes the whole pass with it, as changes are kept or dropped by pass.
      kept_.resize(last_pass_begin_);
      break;
    }
  }
  left_.push_back(device);
}

void InstallSummary::Finish(bool succeeded) {
  // If questions came last, they have already ended the pass, and the call's outcome no longer
  // changes what was kept.
  if (!asking_) EndPass(succeeded && !pass_failed_);
  asking_ = true;
  std::vector<Drovan::HwIdRank> still_left;
  for (const Drovan::HwIdRank& device : left_) {
    bool served = false;
    for (const Served& record : kept_) {
      // Removes devices asked for earlier but served by a later kept pass. A device without IDs
      // can't be matched and stays in the list.
      served |= !device.ids.empty() && EqualIgnoringAsciiCase(record.id, device.ids.front());
    }
    if (!served) still_left.push_back(device);
  }
  left_ = std::move(still_left);
}

std::vector<std::string> InstallSummary::Lines() const {
  std::vector<std::string> lines;
  for (const Served& record : kept_) {
    std::string line = "  installed " + record.id;
    if (!record.inf.empty()) line += ": " + record.inf + ", section " + record.section;
    // A record with an INF but no service says so explicitly; one with only an ID gets neither
    // part.
    if (!record.inf.empty() || !record.service.empty()) {
      line += record.service.empty() ? ", no associated service" : ", service " + record.service;
    }
    lines.push_back(line);
  }
  std::string pseudo;
  for (const Drovan::HwIdRank& device : left_) {
    if (IsPseudoDevice(device)) {
      // Gathered into a single line after the real devices, so they don't crowd the list.
      pseudo += (pseudo.empty() ? "" : ", ") + FirstId(device);
      continue;
    }
    lines.push_back("  no driver for " + FirstId(device) +
                    (IsBootStorageController(device) ? " (boot storage controller)" : ""));
  }
  if (!pseudo.empty()) lines.push_back("  no driver for the pseudo-devices " + pseudo);
  if (lines.empty()) lines.push_back("  no device was installed");
  return lines;
}

std::vector<std::string> InstallSummary::BootControllersLeft() const {
  std::vector<std::string> ids;
  for (const Drovan::HwIdRank& device : left_) {
    if (IsBootStorageController(device)) ids.push_back(FirstId(device));
  }
  return ids;
}

std::u16string Utf16(const std::string& text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  // The length is passed explicitly because getBuffer does not promise a terminating NUL.
  return std::u16string(wide.getBuffer(), static_cast<size_t>(wide.length()));
}

// Needs NUL-terminated text; null gives an empty string.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) icu::UnicodeString(text).toUTF8String(out);
  return out;
}

void ConsoleProgress::Show(uint32_t position) {
  // Clamped while still unsigned, so a huge value becomes 100 and not a negative int. As position_
  // starts at -1, a first report of 0 is shown too.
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
  // Returns to the first column and erases the bar, whose tail would otherwise remain behind a
  // shorter text.
  if (drawn_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (drawn_) Draw();
}

void ConsoleProgress::Finish() {
  if (drawn_) std::fputc('\n', stderr);
  // Later lines are then printed plainly, without erasing or redrawing a bar.
  drawn_ = false;
}

void ConsoleProgress::Draw() {
  // Multiplies before dividing to keep precision in integers: 33 gives 1320 / 100 = 13 marks and
  // 27 dots.
  const int filled = position_ * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), position_);
  std::fflush(stderr);
  drawn_ = true;
}

bool ConsoleCallback::Progress(uint32_t position) {
  // Closes the round of questions, so the next one counts as the end of a new pass.
  if (summary_ != nullptr) summary_->OnProgress();
  progress_->Show(position);
  return true;
}

bool ConsoleCallback::IsCancelled() { return g_cancelled != 0; }

std::unique_ptr<ri_dir> ConsoleCallback::RequestDriverFolder(const Drovan::HwIdRank& device) {
  // Reported even if a folder is offered below; Finish drops the device again if that folder
  // serves it.
  if (summary_ != nullptr) summary_->OnDriverFolderRequest(device);
  const std::string ids = JoinIds(device);
  for (size_t i = 0; i < options_.driver_folders.size(); ++i) {
    const auto& [id, folder] = options_.driver_folders[i];
    // The ID test comes first, so a folder is marked as offered only to devices it matches. If
    // folders 0 and 2 match, successive calls return 0, then 2, then null.
    if (!Drovan::FindHwId(id.c_str())(device) || !offered_.emplace(i, ids).second) continue;
    progress_->Line("halvane: offering " + folder + " for " + device.ids.front());
    return HostVolumeDir::OpenFolder(folder);
  }
  progress_->Line("halvane: no driver found for " +
                  (device.ids.empty() ? std::string("a device without IDs") : device.ids.front()));
  return nullptr;
}

std::unique_ptr<ri_dir> ConsoleCallback::RequestFile(const Processor::String& /*manufacturer*/,
                                                     const Processor::String& /*model*/,
                                                     const Processor::String& file_name) {
  // Copied to get the NUL-terminated name that Stat is given.
  const std::u16string name(file_name.getBuffer(), static_cast<size_t>(file_name.length()));
  for (const std::string& folder : options_.file_folders) {
    std::unique_ptr<HostVolumeDir> directory = HostVolumeDir::OpenFolder(folder);
    std::unique_ptr<i_dir::iterator> entry(directory->Stat(name.c_str()));
    if (entry == nullptr) continue;
    progress_->Line("halvane: " + Utf8(name.c_str()) + " taken from " + folder);
    // Hands over the open folder, not the entry; folders without the name are closed as the loop
    // moves on.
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
  // The first signal restores the default action, which is how a second one ends the process.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void RedirectTraceToConsole(int verbosity, ConsoleProgress* progress, InstallSummary* summary) {
  g_trace_summary = summary;
  g_trace_threshold = verbosity <= 0   ? Common::EventLevelWarning
                      : verbosity == 1 ? Common::EventLevelInfo
                                       : Common::EventLevelDebug;
  g_trace_progress = progress;
  // Registered last, so that the first trace line already finds the pointers and the threshold
  // set.
  SetTraceRedirection(ShowTraceText, nullptr, ShowTraceError);
}

std::string DescribeError(const Common::Error& error) {
  std::string text;
  Common::Error record = error;
  // A record with code 0 ends the chain, so an error without a code gives empty text. Code 31
  // without a message prints as (0x1F).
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
