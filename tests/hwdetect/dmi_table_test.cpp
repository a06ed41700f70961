#include "hwdetect/dmi_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

#include "tests/hwdetect/hw_test_support.h"

namespace {

using halvane_test::ScopedHardwareRoot;
using halvane_test::ScratchDir;
using Bytes = std::vector<uint8_t>;

const char* const kFlagNames[] = {"isa",   "mca",  "eisa",   "pci",  "pcmcia",    "pnp", "apm",
                                  "flash", "vesa", "bootcd", "acpi", "usblegacy", "agp"};

// What dmidecode prints for each flag when it is set.
const std::map<std::string, std::string> kDmidecodeTexts = {
    {"isa", "ISA is supported"},
    {"mca", "MCA is supported"},
    {"eisa", "EISA is supported"},
    {"pci", "PCI is supported"},
    {"pcmcia", "PC Card (PCMCIA) is supported"},
    {"pnp", "PNP is supported"},
    {"apm", "APM is supported"},
    {"flash", "BIOS is upgradeable"},
    {"vesa", "VLB is supported"},
    {"bootcd", "Boot from CD is supported"},
    {"acpi", "ACPI is supported"},
    {"usblegacy", "USB legacy is supported"},
    {"agp", "AGP is supported"},
};

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

void Put(Bytes& to, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) to[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BIOS Information structure of `formatted` bytes (0x12 has no extension bytes), with its
// characteristics, extension byte 1 and strings.
Bytes BiosInformation(uint8_t formatted, uint64_t characteristics, uint8_t extension1) {
  Bytes s(0x18, 0);
  s[0] = 0;
  s[1] = formatted;
  Put(s, 2, 0x0000, 2);  // handle
  s[4] = 1;              // vendor: string 1
  s[5] = 2;              // version: string 2
  Put(s, 6, 0xE800, 2);  // starting segment
  s[8] = 3;              // release date: string 3
  s[9] = 0x0F;           // ROM size
  Put(s, 0x0A, characteristics, 8);
  s[0x12] = extension1;
  s[0x13] = 0x01;  // extension byte 2
  s.resize(formatted);
  const std::string strings =
      std::string("Fixture BIOS") + '\0' + "1.0" + '\0' + "01/01/2020" + '\0' + '\0';
  s.insert(s.end(), strings.begin(), strings.end());
  return s;
}

// A structure of `type` with a 4-byte formatted part and one string of `text` (none when empty).
Bytes Structure(uint8_t type, uint16_t handle, const std::string& text) {
  Bytes s = {type, 4, 0, 0};
  Put(s, 2, handle, 2);
  // The strings end with two NULs; a structure without strings has just the two.
  s.insert(s.end(), text.begin(), text.end());
  s.push_back(0);
  s.push_back(0);
  return s;
}

// A table of exactly `length` bytes and `count` structures: the BIOS structure, fillers, and the
// end-of-table structure; the first filler's string takes up the slack.
Bytes Table(const Bytes& bios, uint32_t length, uint16_t count) {
  Bytes fillers_before, rest;
  for (uint16_t i = 1; i + 1 < count; ++i) Append(rest, Structure(0x81, i, "OEM"));
  Append(rest, Structure(127, 0xFFFF, ""));
  Bytes table = bios;
  Append(table, rest);
  EXPECT_LE(table.size(), length);
  const size_t slack = length - table.size();
  Bytes first = Structure(0x81, 1, "OEM" + std::string(slack, 'x'));
  table = bios;
  Append(table, first);
  table.insert(table.end(), rest.begin() + Structure(0x81, 1, "OEM").size(), rest.end());
  EXPECT_EQ(table.size(), length);
  return table;
}

Bytes Anchor(uint16_t length, uint32_t address, uint16_t count) {
  Bytes a = {'_', 'D', 'M', 'I', '_', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x24};
  Put(a, 6, length, 2);
  Put(a, 8, address, 4);
  Put(a, 12, count, 2);
  a[5] = static_cast<uint8_t>(0x100 - Checksum8(a.data(), a.size()));
  EXPECT_EQ(Checksum8(a.data(), a.size()), 0);
  return a;
}

// Writes `bytes` at `offset` of a (sparse) file, growing it to at least `size`.
void WriteAt(const std::string& path, uint64_t offset, const Bytes& bytes, uint64_t size = 0) {
  halvane_test::MakeDirs(path.substr(0, path.rfind('/')));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  if (size != 0) {
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  }
  close(fd);
}

std::map<std::string, bool> Flags(DmiTable& table) {
  std::map<std::string, bool> flags;
  for (const char* name : kFlagNames) {
    bool value = false;
    if (table.GetFlag(name, value)) flags[name] = value;
  }
  return flags;
}

// The flags as dmidecode reads them: `source` is its option naming the memory image or dump.
std::map<std::string, bool> DmidecodeFlags(const std::string& source) {
  const std::string out = halvane_test::CommandOutput("dmidecode " + source + " -t 0 2>&1");
  std::map<std::string, bool> flags;
  if (out.find("Characteristics:") == std::string::npos) {
    ADD_FAILURE() << "dmidecode did not decode the table:\n" << out;
    return flags;
  }
  for (const auto& entry : kDmidecodeTexts) {
    flags[entry.first] = out.find("\t\t" + entry.second + "\n") != std::string::npos;
  }
  return flags;
}

// The flags as dmidecode reads them from a dump of the same table.
std::map<std::string, bool> DmidecodeFlags(const ScratchDir& scratch, const Bytes& table,
                                           uint16_t count) {
  Bytes dump = Anchor(static_cast<uint16_t>(table.size()), 0x20, count);
  dump.resize(0x20, 0);
  Append(dump, table);
  const std::string path = scratch / "dmi.dump";
  halvane_test::WriteBytes(path, dump);
  return DmidecodeFlags("--from-dump " + halvane_test::Quoted(path));
}

// How current kernels answer reads of a device or kernel file, which a regular fixture file cannot
// show: a kernel built with CONFIG_STRICT_DEVMEM fails a read of /dev/mem as a whole when it
// reaches into the page at 1 MiB, and sysfs binary files such as /sys/firmware/dmi/tables/DMI
// give at most a page per read.
enum class KernelReads { kAtMostAPage, kRefusedFromOneMiB };

// While it lives, reads of the fixture file at `path` are answered the way `reads` says (through
// the `read` below, which every read of this test program passes); other files read as ever.
class KernelFile {
 public:
  KernelFile(const std::string& path, KernelReads reads) : reads_(reads) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    active_ = this;
  }
  ~KernelFile() { active_ = nullptr; }
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;

  size_t refused() const { return refused_; }

  static ssize_t Read(int fd, void* buffer, size_t size) {
    if (active_ != nullptr && active_->Holds(fd)) {
      const off_t at = lseek(fd, 0, SEEK_CUR);
      if (active_->reads_ == KernelReads::kRefusedFromOneMiB && at < kRefusedEnd &&
          at + static_cast<off_t>(size) > kRefusedStart) {
        ++active_->refused_;
        errno = EPERM;
        return -1;
      }
      if (active_->reads_ == KernelReads::kAtMostAPage) size = std::min<size_t>(size, kPage);
    }
    return syscall(SYS_read, fd, buffer, size);
  }

 private:
  static constexpr size_t kPage = 4096;
  static constexpr off_t kRefusedStart = 0x100000;
  static constexpr off_t kRefusedEnd = kRefusedStart + kPage;

  bool Holds(int fd) const {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  }

  static inline KernelFile* active_ = nullptr;
  KernelReads reads_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  size_t refused_ = 0;
};

class DmiTableTest : public ::testing::Test {
 protected:
  std::string mem() const { return scratch_ / "dev/mem"; }
  ScratchDir scratch_;
};

TEST_F(DmiTableTest, AnchorInTheBiosAreaPrintsItsLineAndFlagsAgreeWithDmidecode) {
  if (!halvane_test::HaveTool("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  // Characteristics and extension byte 1 chosen to set and clear every flag at least once.
  const struct {
    uint64_t characteristics;
    uint8_t extension1;
  } patterns[] = {{0x0000000000000490ULL | (1u << 15) | (1u << 9), 0x01},
                  {0x0000000000002BE0ULL | (1u << 8), 0x06},
                  {0, 0x07}};
  for (const auto& p : patterns) {
    ScratchDir scratch;
    const Bytes table = Table(BiosInformation(0x18, p.characteristics, p.extension1), 0x6C3, 52);
    const std::string path = scratch / "dev/mem";
    WriteAt(path, 0xF0800, table, 0x100000);
    WriteAt(path, 0xF5A40, Anchor(0x6C3, 0x000F0800, 52));
    ScopedHardwareRoot root(scratch.path());
    DmiTable dmi;
    testing::internal::CaptureStdout();
    const std::map<std::string, bool> flags = Flags(dmi);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dmi signature found: num=52, len=1731, base=0x000f0800\n");
    EXPECT_EQ(flags.size(), 13u);
    EXPECT_EQ(flags, DmidecodeFlags(scratch, table, 52));
  }
}

TEST_F(DmiTableTest, WhereAnchorsAreFound) {
  const Bytes table = Table(BiosInformation(0x18, 0x80, 0x01), 0x100, 3);
  struct Case {
    const char* what;
    uint64_t table_at, anchor_at, size;
    bool found;
  } cases[] = {
      {"the last scanned address, reaching past 1 MiB", 0xF0000, 0xFFFFE, 0xFFFFE + 15, true},
      {"unaligned", 0x1000, 0xF0003, 0x100000, true},
      {"a table above 2 GiB", 0xBFF6A000, 0xF0010, 0xBFF6A000 + 0x100, true},
      {"below the BIOS area", 0x1000, 0xEFFF0, 0x100000, false},
      {"cut by the end of the device", 0x1000, 0xFFFFE, 0xFFFFE + 14, false},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string path = scratch / "dev/mem";
    WriteAt(path, c.table_at, table);
    WriteAt(path, c.anchor_at, Anchor(0x100, static_cast<uint32_t>(c.table_at), 3), c.size);
    ScopedHardwareRoot root(scratch.path());
    DmiTable dmi;
    bool acpi = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dmi.GetFlag("acpi", acpi), c.found) << c.what;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(acpi, c.found) << c.what;
  }
}

TEST_F(DmiTableTest, BadAnchorsArePassedOverAndAnUnreadableTableGoesOn) {
  const Bytes table = Table(BiosInformation(0x18, 0x80, 0x01), 0x100, 3);
  Bytes broken = Anchor(0x100, 0x1000, 3);
  broken[5] ^= 1;  // checksum
  WriteAt(mem(), 0x1000, table, 0x100000);
  WriteAt(mem(), 0xF0000, broken);
  WriteAt(mem(), 0xF0100, Anchor(0x100, 0x00200000, 3));  // beyond the device
  WriteAt(mem(), 0xF0200, Anchor(0x100, 0x1000, 3));
  ScopedHardwareRoot root(scratch_.path());
  DmiTable dmi;
  bool acpi = false;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(dmi.GetFlag("acpi", acpi));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "dmi signature found: num=3, len=256, base=0x00200000\n"
            "dmi signature found: num=3, len=256, base=0x00001000\n");
  EXPECT_TRUE(acpi);
}

TEST_F(DmiTableTest, FlagsThatAreNotThere) {
  // Formatted length 18: the structure ends before the extension byte.
  WriteAt(mem(), 0x1000, Table(BiosInformation(0x12, 0x80, 0x01), 0x100, 3), 0x100000);
  WriteAt(mem(), 0xF0000, Anchor(0x100, 0x1000, 3));
  ScopedHardwareRoot root(scratch_.path());
  DmiTable dmi;
  bool value = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dmi.GetFlag("acpi", value));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(dmi.GetFlag("pci", value));
  EXPECT_TRUE(value);
  value = false;
  EXPECT_FALSE(dmi.GetFlag("ACPI", value));
  EXPECT_FALSE(dmi.GetFlag("", value));
  EXPECT_FALSE(value);
}

TEST_F(DmiTableTest, SecondQueryDoesNotScanAgain) {
  ScopedHardwareRoot root(scratch_.path());
  DmiTable dmi;
  bool value = false;
  EXPECT_FALSE(dmi.GetFlag("acpi", value));
  WriteAt(mem(), 0x1000, Table(BiosInformation(0x18, 0x80, 0x01), 0x100, 3), 0x100000);
  WriteAt(mem(), 0xF0000, Anchor(0x100, 0x1000, 3));
  EXPECT_FALSE(dmi.GetFlag("acpi", value));
  DmiTable fresh;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(fresh.GetFlag("acpi", value));
  testing::internal::GetCapturedStdout();
}

// Current kernels: no /dev/mem, but the entry point and the table under /sys/firmware/dmi.
TEST_F(DmiTableTest, EntryPointsOfTheCurrentKernels) {
  const Bytes table = Table(BiosInformation(0x18, 0x80, 0x01), 0x100, 3);
  Bytes smbios2(0x1F, 0);
  std::copy_n("_SM_", 4, smbios2.begin());
  const Bytes intermediate = Anchor(0x100, 0xF0000, 3);
  std::copy(intermediate.begin(), intermediate.end(), smbios2.begin() + 0x10);
  Bytes smbios3(0x18, 0);
  std::copy_n("_SM3_", 5, smbios3.begin());
  smbios3[6] = 0x18;
  Put(smbios3, 0x0C, 0x1000, 4);  // a maximum size beyond the table
  smbios3[5] = static_cast<uint8_t>(0x100 - Checksum8(smbios3.data(), smbios3.size()));
  Bytes unknown = smbios2;
  unknown[1] = 'X';
  struct Case {
    const char* what;
    Bytes entry;
    bool found;
  } cases[] = {
      {"SMBIOS 2", smbios2, true}, {"SMBIOS 3", smbios3, true}, {"unknown", unknown, false}};
  for (const Case& c : cases) {
    ScratchDir scratch;
    halvane_test::WriteBytes(scratch / "sys/firmware/dmi/tables/smbios_entry_point", c.entry);
    halvane_test::WriteBytes(scratch / "sys/firmware/dmi/tables/DMI", table);
    ScopedHardwareRoot root(scratch.path());
    DmiTable dmi;
    bool acpi = false;
    EXPECT_EQ(dmi.GetFlag("acpi", acpi), c.found) << c.what;
    EXPECT_EQ(acpi, c.found) << c.what;
  }
}

// Reads as current kernels answer them: the table is found, its line printed and its flags read
// as from a regular file. A refused page at 1 MiB costs only the addresses whose bytes reach into
// it, and the first of those ends the scan.
TEST_F(DmiTableTest, ReadsAsCurrentKernelsAnswerThem) {
  if (!halvane_test::HaveTool("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  enum Source { kDevMem, kSysfs };
  struct Case {
    const char* what;
    Source source;
    KernelReads reads;
    uint32_t anchor_at;
    uint16_t length;
    const char* line;
    size_t refused;
    bool found;
  } cases[] = {
      {"a refused page at 1 MiB", kDevMem, KernelReads::kRefusedFromOneMiB, 0xF5A40, 0x6C3,
       "dmi signature found: num=52, len=1731, base=0x000f0800\n", 0, true},
      {"the last anchor below 1 MiB", kDevMem, KernelReads::kRefusedFromOneMiB, 0xFFFF1, 0x6C3,
       "dmi signature found: num=52, len=1731, base=0x000f0800\n", 0, true},
      {"the first anchor reaching 1 MiB", kDevMem, KernelReads::kRefusedFromOneMiB, 0xFFFF2, 0x6C3,
       "", 1, false},
      {"a page per read from /dev/mem", kDevMem, KernelReads::kAtMostAPage, 0xF5A40, 0x1800,
       "dmi signature found: num=52, len=6144, base=0x000f0800\n", 0, true},
      {"a page per read from sysfs", kSysfs, KernelReads::kAtMostAPage, 0, 0x1800, "", 0, true},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const Bytes table = Table(BiosInformation(0x18, 0x2BE0 | (1u << 8), 0x01), c.length, 52);
    std::string path;
    if (c.source == kDevMem) {
      path = scratch / "dev/mem";
      WriteAt(path, 0xF0800, table, 0x200000);
      WriteAt(path, c.anchor_at, Anchor(c.length, 0x000F0800, 52));
    } else {
      Bytes entry(0x1F, 0);
      std::copy_n("_SM_", 4, entry.begin());
      const Bytes intermediate = Anchor(c.length, 0xF0000, 52);
      std::copy(intermediate.begin(), intermediate.end(), entry.begin() + 0x10);
      halvane_test::WriteBytes(scratch / "sys/firmware/dmi/tables/smbios_entry_point", entry);
      path = scratch / "sys/firmware/dmi/tables/DMI";
      halvane_test::WriteBytes(path, table);
    }
    // dmidecode reads the image itself where its anchor is where dmidecode looks (16-byte steps).
    std::map<std::string, bool> expected;
    if (c.found && c.source == kDevMem && c.anchor_at % 16 == 0) {
      expected = DmidecodeFlags("--dev-mem " + halvane_test::Quoted(path));
    } else if (c.found) {
      expected = DmidecodeFlags(scratch, table, 52);
    }
    ScopedHardwareRoot root(scratch.path());
    const KernelFile kernel(path, c.reads);
    DmiTable dmi;
    testing::internal::CaptureStdout();
    const std::map<std::string, bool> flags = Flags(dmi);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.what;
    EXPECT_EQ(kernel.refused(), c.refused) << c.what;
    EXPECT_EQ(flags, expected) << c.what;
  }
}

// The walk stays inside the table: a structure whose strings or formatted part run past the end
// ends it.
TEST_F(DmiTableTest, WalkEndsAtAStructureThatRunsPastTheEnd) {
  const Bytes bios = BiosInformation(0x18, 0x80, 0x01);
  Bytes open_strings = {0x81, 4, 0, 0, 'a', 'b', 0};  // no second NUL before the end
  Bytes long_formatted = {0x81, 0x40, 0, 0, 0, 0};
  Bytes cut_bios(bios.begin(), bios.begin() + 0x10);  // formatted length 0x18 in 0x10 bytes
  struct Case {
    const char* what;
    Bytes table;
    uint8_t type;
    bool found;
  } cases[] = {
      {"open strings", open_strings, 0, false},
      {"formatted part past the end", long_formatted, 0, false},
      {"bios cut short", cut_bios, 0, false},
      {"bios after a filler",
       [&] {
         Bytes t = Structure(0x81, 1, "x");
         Append(t, bios);
         return t;
       }(),
       0, true},
      {"one byte", {0x00}, 0, false},
  };
  for (const Case& c : cases) {
    const std::string path = scratch_ / "table.bin";
    halvane_test::WriteBytes(path, c.table);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    DmiTable dmi;
    ASSERT_TRUE(dmi.ReadTable(fd, 0, static_cast<uint32_t>(c.table.size()), 10)) << c.what;
    close(fd);
    EXPECT_EQ(dmi.FindStructure(c.type) != nullptr, c.found) << c.what;
  }
}

TEST(DmiFieldsTest, LookupAndChecksum) {
  const DmiField* acpi = FindField(DmiFlagFields, "acpi");
  ASSERT_NE(acpi, nullptr);
  EXPECT_EQ(acpi->offset, 18);
  EXPECT_EQ(acpi->bit, 0);
  EXPECT_EQ(FindField(DmiFlagFields, "agp")->bit, 2);
  EXPECT_EQ(FindField(DmiFlagFields, "Acpi"), nullptr);
  EXPECT_EQ(FindField(DmiFlagFields, "none"), nullptr);
  const uint8_t bytes[] = {0xFF, 0x02, 0x10};
  EXPECT_EQ(Checksum8(bytes, 3), 0x11);
  EXPECT_EQ(Checksum8(bytes, 0), 0);
}

}  // namespace

// Every read of this program, the library's own included, passes the stand-in of kernel files.
extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  return KernelFile::Read(fd, buffer, size);
}
