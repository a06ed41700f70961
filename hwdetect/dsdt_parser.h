#pragma once
// A scanner of the ACPI DSDT's AML byte code that reports the hardware IDs (_HID objects) of the
// table's Device objects and its Processor objects. It is not an interpreter: it walks only the
// definition blocks that name things, skips method bodies, fields, power resources and thermal
// zones, and stops at the first construct it does not know. Everything it reads is bounded by the
// table; names, multi-name counts and nesting depth have fixed limits.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "error_codes.h"
#include "fileobj/file.h"
#include "framework/event_notifier.h"
#include "hwdetect/hw_id_rank.h"

namespace Drovan {

// What the scanner reports.
class DSDTParserEvents {
 public:
  virtual ~DSDTParserEvents();
  // Every Processor object met: its name and its ProcID byte.
  virtual void OnProcessor(const std::string& name, uint32_t id) = 0;
  // Every usable _HID: the innermost enclosing Device's name ("" outside any device) and the ID.
  virtual void OnHardwareId(const std::string& device, const std::string& id) = 0;
};

// The result of reading one data object.
struct AmlValue {
  enum Kind : uint32_t {
    kText = 0,  // a string or a name
    kByte = 1,
    kWord = 2,
    kDWord = 3,
    kQWord = 4,
    kPackage = 5,
    kBuffer = 6,
    kConstant = 7,  // One or Ones
  };
  uint64_t value = 0;
  std::string text;
  uint32_t kind = kConstant;
};

class DSDTParser : public Utils::EventNotifier<DSDTParserEvents> {
 public:
  DSDTParser();
  ~DSDTParser() override;

  // Reads the table from `file` (the 36-byte header, then the body its length names) and scans
  // it. False for a null file (untraced), for a header or body that cannot be read, is short, has
  // another signature or a length that does not fit the source (each traced at level 3 as
  // ErrorDsdtFormat), and when the scan stops early. Never throws.
  bool Load(i_file* file);

  // Scans a table body (the bytes after the header) as one term list. The devices reported before
  // a stop stay reported.
  bool Parse(const std::vector<uint8_t>& body);

 private:
  bool ParseTermList(uint32_t end);
  bool ParseExtendedOp();
  bool ParsePkgLength(uint32_t& end);
  bool ParseNameString(std::string& name);
  bool ParseDataObject(AmlValue& value);
  void OnName(const std::string& name, const AmlValue& value);
  bool ReadByte(uint8_t& byte);

  // Offset in the body.
  uint32_t position;
  // The names of the Device objects around `position`, innermost last.
  std::list<std::string> deviceStack;
  // The body being scanned, and how many term lists and buffer sizes are open.
  const std::vector<uint8_t>* body_ = nullptr;
  uint32_t depth_ = 0;
};

}  // namespace Drovan

// A listener that appends one record per distinct hardware ID to `devices` (not owned): "*" and
// the ID, or "*PNP0A08" then "*PNP0A03" for a PCI Express root bridge.
std::unique_ptr<Drovan::DSDTParserEvents> CreateAcpiHWDetector(
    std::list<Drovan::HwIdRank>& devices);
