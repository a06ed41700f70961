/*
 * Gathers processor, APIC and ACPI facts from CPUID, /proc and firmware tables, and turns them
 * into device records. The small queries each open their own source and report absence through
 * their return value or cleared outputs. The two list builders combine them: one puts the HAL kind
 * first and adds firmware devices on ACPI machines, the other derives a ranked list of processor
 * IDs from the CPUID result.
 */
#include "hwdetect/machine_facts.h"

#include <cpuid.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/stream_utils.h"
#include "framework/string_util.h"
#include "framework/system_locations.h"
#include "hwdetect/dmi_table.h"
#include "hwdetect/dsdt_parser.h"
#include "hwdetect/firmware_sources.h"
#include "hwdetect/hardware_sources.h"

namespace {

constexpr uint32_t kLeafVendor = 0;
constexpr uint32_t kLeafSignature = 1;
constexpr uint32_t kLeafExtendedMax = 0x80000000;
constexpr uint32_t kLeafExtendedFeatures = 0x80000001;
constexpr uint32_t kLongModeBit = 0x20000000;  // EDX of kLeafExtendedFeatures
constexpr uint32_t kEflagsId = 0x200000;

// Lines of /proc/cpuinfo start in a buffer of this size, which grows for longer lines.
constexpr uint32_t kLineBufferSize = 256;

enum Register { kEax = 0, kEbx = 1, kEcx = 2, kEdx = 3 };

// Whether the processor has the CPUID instruction: it has when the ID flag of EFLAGS can be
// flipped. Every x86-64 processor has it.
bool HasCpuidInstruction() {
#if defined(__i386__)
  uint32_t before, after;
  // The first push keeps the original flags for the final popfl, so the caller's EFLAGS come back
  // unchanged. In between, the ID bit is flipped, loaded and read back; `before` and `after`
  // differ in that bit only if the processor let it change.
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "popfl\n\t"
      : "=&r"(before), "=&r"(after)
      : "ri"(kEflagsId)
      : "cc");
  return ((before ^ after) & kEflagsId) != 0;
#else
  static_cast<void>(kEflagsId);
  return true;
#endif
}

void Cpuid(uint32_t leaf, uint32_t registers[4]) {
  if (const auto provider = GetSystemLocations().cpuid) {
    provider(leaf, 0, registers);
    return;
  }
  __cpuid_count(leaf, 0, registers[kEax], registers[kEbx], registers[kEcx], registers[kEdx]);
}

// /proc below the hardware root, when it is there.
std::unique_ptr<i_dir> OpenProc() { return OpenExistingHardwareDir("proc"); }

// Calls `line` with each line of /proc/cpuinfo; false when the file does not open.
template <typename LineFunction>
bool ForEachCpuinfoLine(i_dir& proc, const LineFunction& line) {
  const std::unique_ptr<ri_file> file(proc.OpenFile(u"cpuinfo", false));
  if (file == nullptr) {
    Common::DiscardError(TakeError(proc));
    return false;
  }
  // The reader gets the addresses of both fields because it may replace the array, so the
  // destructor frees whichever array is current when the loop ends.
  struct LineBuffer {
    ~LineBuffer() { delete[] text; }
    char* text;
    uint32_t capacity;
  } buffer{new char[kLineBufferSize], kLineBufferSize};
  while (ReadLineGrow<char>(file.get(), &buffer.text, &buffer.capacity) >= 0) line(buffer.text);
  return true;
}

int32_t CountAcpiProcessorFolders(i_dir& proc) {
  const std::unique_ptr<i_dir> processors(proc.OpenDir(u"acpi/processor"));
  // A missing folder counts as zero, which sends CountProcessors on to /proc/cpuinfo.
  if (processors == nullptr) return 0;
  const std::unique_ptr<i_dir::iterator> entry(processors->Enumerate());
  if (entry == nullptr) return 0;
  int32_t count = 0;
  for (; entry->good(); entry->Next()) {
    if (entry->GetType() == EntryTypeDirectory) ++count;
  }
  return count;
}

// The HAL kind of the machine, with its generic ID where it has one.
Drovan::HwIdRank HalKindRecord(bool acpi, bool apic, int32_t processors) {
  // The failure results 0 and -1 of CountProcessors land on the single-processor side, as does 1.
  const bool multi = processors >= 2;
  if (acpi) {
    // Both entries start as the specific ID; the second is then overwritten with the generic one,
    // which keeps the more specific ID first.
    Drovan::HwIdRank record(2, apic ? (multi ? HalAcpiApicMp : HalAcpiApicUp) : HalAcpiPicUp);
    record.ids[1] = apic ? HalAcpiApic : HalAcpiPic;
    return record;
  }
  if (apic) return Drovan::HwIdRank(1, multi ? HalMpsMp : HalMpsUp);
  return Drovan::HwIdRank(1, HalEIsaUp);
}

void AppendDsdtDevices(std::list<Drovan::HwIdRank>& devices) {
  Drovan::DSDTParser parser;
  const std::unique_ptr<i_file> file = OpenDsdtFile();
  const std::unique_ptr<Drovan::DSDTParserEvents> detector = CreateAcpiHWDetector(devices);
  parser.Subscribe(detector.get());
  // A missing table or a scan that stops early only means fewer devices.
  static_cast<void>(parser.Load(file.get()));
  // The detector is declared after the parser and so is destroyed before it; unsubscribing here
  // keeps the parser from holding a pointer to a dead object.
  parser.Unsubscribe(detector.get());
}

}  // namespace

void GetCpuInfo(std::string& vendor, uint32_t& family, uint32_t& model, bool& longMode) {
  vendor.clear();
  uint32_t signature = 0;
  uint32_t extended_features = 0;
  // A provider stands in for the instruction, so only the processor's own CPUID needs the test.
  if (GetSystemLocations().cpuid != nullptr || HasCpuidInstruction()) {
    uint32_t r[4];
    Cpuid(kLeafExtendedMax, r);
    // The first extended leaf returns the highest supported one in EAX. The feature leaf is asked
    // for only when that number reaches it; otherwise the features stay 0 and long mode reads as
    // false.
    if (r[kEax] > kLeafExtendedMax) {
      Cpuid(kLeafExtendedFeatures, r);
      extended_features = r[kEdx];
    }
    Cpuid(kLeafVendor, r);
    char text[12];
    // The vendor text is spread over EBX, EDX and ECX in that order: "Genu", "ineI", "ntel". It
    // has no terminator, so the length is passed explicitly below.
    std::memcpy(text, &r[kEbx], 4);
    std::memcpy(text + 4, &r[kEdx], 4);
    std::memcpy(text + 8, &r[kEcx], 4);
    vendor.assign(text, sizeof text);
    Cpuid(kLeafSignature, r);
    signature = r[kEax];
  }
  // The extended family and model bits above bit 15 are ignored. A signature of 0x306A9 gives
  // family 6 and model 10.
  family = (signature >> 8) & 0xF;
  model = (signature >> 4) & 0xF;
  longMode = (extended_features & kLongModeBit) != 0;
}

bool IsCpu64Bit() {
  std::string vendor;
  uint32_t family, model;
  bool long_mode;
  GetCpuInfo(vendor, family, model, long_mode);
  return long_mode;
}

int32_t CountProcessors() {
  const std::unique_ptr<i_dir> proc = OpenProc();
  if (proc == nullptr) return 0;
  const int32_t folders = CountAcpiProcessorFolders(*proc);
  if (folders >= 1) return folders;
  int32_t lines = 0;
  const bool read = ForEachCpuinfoLine(*proc, [&](const char* line) {
    if (line[0] != 0 && strncasecmp(line, "processor", 9) == 0) ++lines;
  });
  // An unreadable file and one without matching lines both give -1, distinct from the 0 returned
  // when /proc itself is missing.
  return read && lines >= 1 ? lines : -1;
}

bool HasApic() {
  const std::unique_ptr<i_dir> proc = OpenProc();
  if (proc == nullptr) return false;
  bool apic = false;
  static_cast<void>(ForEachCpuinfoLine(*proc, [&](const char* line) {
    // "flags" followed by a colon or white space: "flagsx:" is another line.
    if (strncasecmp(line, "flags", 5) != 0) return;
    // The five matched characters guarantee that line[5] can be read, if only as the terminator.
    if (line[5] != ':' && !string_isspace(line[5])) return;
    apic = std::strstr(line, "apic") != nullptr;
  }));
  return apic;
}

bool HasAcpi() {
  // Without /proc the answer is no, even before the /sys and DMI sources are tried.
  if (OpenProc() == nullptr) return false;
  if (HasAcpiFolder()) return true;
  DmiTable dmi;
  bool acpi = false;
  // The flag counts only when the lookup itself succeeds.
  return dmi.GetFlag("acpi", acpi) && acpi;
}

void GetPlatformIds(std::list<Drovan::HwIdRank>& devices) {
  devices.clear();
  const bool acpi = HasAcpi();
  const bool apic = HasApic();
  const int32_t processors = CountProcessors();
  devices.push_back(HalKindRecord(acpi, apic, processors));
  if (!acpi) return;
  AppendDsdtDevices(devices);
  devices.push_back(Drovan::HwIdRank(1, AcpiSystemId));
}

void GetAcpiProcessorIds(std::list<Drovan::HwIdRank>& devices) {
  if (!HasAcpi()) return;
  std::string vendor;
  uint32_t family, model;
  bool long_mode;
  GetCpuInfo(vendor, family, model, long_mode);
  Drovan::HwIdRank record;
  char id[128];
  std::snprintf(id, sizeof id, "ACPI\\%s_-_x86_family_%u_model_%u", vendor.c_str(), family, model);
  record.ids.push_back(id);
  // Models 13 to 15 of this family also get the model 13 ID, placed after their own so that an
  // exact match ranks higher. Model 14 thus yields five IDs: model 14, model 13, family 6, x86 and
  // the plain processor ID.
  if (family == 6 && model >= 13 && string_casecmp(vendor.c_str(), "GenuineIntel", -1) == 0) {
    std::snprintf(id, sizeof id, "ACPI\\%s_-_x86_family_%u_model_%u", vendor.c_str(), family, 13u);
    record.ids.push_back(id);
  }
  std::snprintf(id, sizeof id, "ACPI\\%s_-_x86_family_%u", vendor.c_str(), family);
  record.ids.push_back(id);
  std::snprintf(id, sizeof id, "ACPI\\%s_-_x86", vendor.c_str());
  record.ids.push_back(id);
  record.ids.push_back("ACPI\\Processor");
  devices.push_back(record);
}
