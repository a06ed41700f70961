// The hive file layer: base block validation, byte ranges, cell allocation in pending bins, taking
// back the last bin, freeing, and the write-back at close.
#include "registry/hive/hive.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Bytes;
using hive_test::Le32;
using hive_test::MemoryHive;
using hive_test::PutLe32;
using registry::Hive;

// The base block stores its checksum at 0x1FC. A test that edits a field must recompute it, or the
// open would fail on the checksum and the field's own check would not be exercised.
void Reseal(Bytes& hive) { PutLe32(hive, 0x1FC, Hive::HiveChecksum(hive.data())); }

// Takes the hive by value, so the shared empty hive stays as it was and each case starts from the
// same bytes.
Bytes WithField(Bytes hive, size_t at, uint32_t value) {
  PutLe32(hive, at, value);
  Reseal(hive);
  return hive;
}

// Building an empty hive runs a Python script, so the suite does it once. Tests get it as a const
// reference and must copy it before changing anything.
class HiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { empty_ = new Bytes(hive_test::EmptyHive(3)); }
  static void TearDownTestSuite() { delete empty_; }
  static const Bytes& Empty() { return *empty_; }
  static Bytes* empty_;
};
Bytes* HiveTest::empty_ = nullptr;

TEST_F(HiveTest, OpensOnlyBaseBlocksThatPassEveryCheck) {
  Bytes grown = Empty();
  grown.push_back(0);
  // Not resealed, unlike the other edited fields: the wrong sum is the point here.
  Bytes bad_checksum = Empty();
  bad_checksum[0x1FC] ^= 1;
  Bytes no_signature = Empty();
  no_signature[0] = 'x';
  Reseal(no_signature);
  const struct {
    const char* what;
    Bytes hive;
    bool opens;
  } cases[] = {
      {"valid", Empty(), true},
      {"size not whole pages", grown, false},
      {"checksum", bad_checksum, false},
      {"signature", no_signature, false},
      {"major 2", WithField(Empty(), 0x14, 2), false},
      {"minor 0", WithField(Empty(), 0x18, 0), false},
      {"minor 1", WithField(Empty(), 0x18, 1), true},
      {"minor 5", WithField(Empty(), 0x18, 5), true},
      {"minor 6", WithField(Empty(), 0x18, 6), false},
      {"format 2", WithField(Empty(), 0x20, 2), false},
      {"sequence numbers differ", WithField(Empty(), 0x08, 7), false},
      {"length not whole pages", WithField(Empty(), 0x28, 4097), false},
      {"base block only", Bytes(Empty().begin(), Empty().begin() + 4096), true},
      {"shorter than a base block", Bytes(), false},
  };
  for (const auto& c : cases) {
    for (bool read_only : {true, false}) {
      // MemoryHive copies the bytes, so the cut that a read-write open may make does not carry
      // over to the next mode or case.
      MemoryHive h(c.hive, read_only);
      EXPECT_EQ(h.hive->IsValid(), c.opens) << c.what;
      // The constructor sets the root through its argument; a refused hive must leave it at 0.
      EXPECT_EQ(h.root != 0, c.opens) << c.what;
    }
  }
}

// The sum is an XOR of little-endian 32-bit words, with two results replaced: 0 becomes 1 and
// 0xFFFFFFFF becomes 0xFFFFFFFE. The last case shows the plain XOR: 0xFFFFFFFF ^ 0x0F0F0F0F =
// 0xF0F0F0F0.
TEST_F(HiveTest, ChecksumAvoidsZeroAndAllOnes) {
  Bytes block(4096, 0);
  EXPECT_EQ(Hive::HiveChecksum(block.data()), 1u);
  PutLe32(block, 0, 0xFFFFFFFF);
  EXPECT_EQ(Hive::HiveChecksum(block.data()), 0xFFFFFFFEu);
  PutLe32(block, 4, 0x0F0F0F0F);
  EXPECT_EQ(Hive::HiveChecksum(block.data()), 0xF0F0F0F0u);
}

TEST_F(HiveTest, ReadWriteOpenCutsTheFileToItsLength) {
  Bytes longer = Empty();
  // Whole pages are added, so the size check still passes and the surplus is left to the length
  // field at 0x28.
  longer.resize(longer.size() + 3 * 4096, 0xAB);
  MemoryHive read_only(longer, true);
  EXPECT_EQ(read_only.bytes->size(), longer.size());
  MemoryHive read_write(longer, false);
  ASSERT_TRUE(read_write.hive->IsValid());
  // The length field does not count the base block, hence the extra 4096.
  EXPECT_EQ(read_write.bytes->size(), Le32(Empty(), 0x28) + 4096u);
}

// The last argument of Read picks the address space: true takes a file offset, false a cell
// offset, which counts from the end of the base block and also reaches bins not yet written.
TEST_F(HiveTest, RangesMustLieInTheData) {
  MemoryHive h(Empty(), true);
  uint8_t buffer[8];
  const uint64_t data_end = h.bytes->size();
  EXPECT_TRUE(h.hive->Read(data_end - 8, buffer, 8, true));
  EXPECT_FALSE(h.hive->Read(data_end - 4, buffer, 8, true));  // runs past the end
  EXPECT_FALSE(h.hive->Read(data_end, buffer, 1, true));
  uint64_t offset = 0;
  ASSERT_NE(h.hive->AllocateCell(8, offset), nullptr);
  EXPECT_TRUE(h.hive->Read(offset, buffer, 8, false));
  // The cell starts 0x20 into a one-page bin, so 4096 bytes from there end 32 bytes past the bin.
  EXPECT_FALSE(h.hive->Read(offset, buffer, 4096, false));  // runs out of its bin
}

// With a length of 0 no data is touched, so the result depends on the offset alone.
TEST_F(HiveTest, CellOffsetLimitIsInclusive) {
  MemoryHive h(Empty(), true);
  uint8_t buffer[4] = {};
  EXPECT_FALSE(h.hive->Write(0x80000001, buffer, 0, false));
  EXPECT_FALSE(h.hive->Read(0x80000001, buffer, 0, false));
  EXPECT_TRUE(h.hive->Read(0x80000000, buffer, 0, false));
}

// A cell is its data plus a 4-byte size, rounded up to 8: 5 bytes give 9 and so 16, 80 give 84 and
// so 88. The second allocation is there to show where the first cell ends.
TEST_F(HiveTest, CellsAreRoundedToEightByteUnits) {
  const struct {
    uint32_t data;
    uint32_t cell;
  } cases[] = {{1, 8}, {4, 8}, {5, 16}, {12, 16}, {80, 88}};
  for (const auto& c : cases) {
    MemoryHive h(Empty(), false);
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_NE(h.hive->AllocateCell(c.data, first), nullptr);
    ASSERT_NE(h.hive->AllocateCell(4, second), nullptr);
    EXPECT_EQ(second - first, c.cell) << c.data;
    uint8_t size[4];
    ASSERT_TRUE(h.hive->Read(Hive::BinToFileOffset(first), size, 4, true));
    // The size is stored negative while the cell is in use; FreeCell turns it positive.
    EXPECT_EQ(static_cast<int32_t>(size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24),
              -static_cast<int32_t>(c.cell));
  }
}

TEST_F(HiveTest, ACellOfTheLimitStaysInTheBinAndOneMoreByteStartsANewOne) {
  // The calls below pass 8 bytes less, 3540 and 3541. 0x28 + 3540 + 4 is exactly 0xE00 and stays
  // in the bin; one byte more goes to the next page.
  for (uint32_t request : {3548u, 3549u}) {
    MemoryHive h(Empty(), false);
    uint64_t opener = 0;
    uint64_t cell = 0;
    ASSERT_NE(h.hive->AllocateCell(0, opener), nullptr);  // 8 bytes at 0x20
    // With the next-free offset at 0x28 a request fits while 0x28 + request + 4 <= 0xE00.
    ASSERT_NE(h.hive->AllocateCell(request - 8, cell), nullptr);
    const uint64_t bin = opener - 0x20;
    if (request == 3548) {
      EXPECT_EQ(cell, bin + 0x28) << request;
    } else {
      EXPECT_EQ(cell, bin + 0x1000 + 0x20) << request;
    }
  }
}

// A bin is the 32-byte header plus the cell, rounded up to whole pages. 4060 bytes make a
// 4064-byte cell and fill one page; 4061 make 4072, which ends at 4104, so the bin takes 8192
// bytes and 4088 are left over as a free cell.
TEST_F(HiveTest, LargeCellsGetBinsOfTheirOwn) {
  const struct {
    uint32_t request;
    uint32_t bin_size;
    uint32_t free_after;  // 0: no free cell written
  } cases[] = {{4060, 4096, 0}, {4061, 8192, 4088}, {4052, 4096, 8}};
  for (const auto& c : cases) {
    MemoryHive h(Empty(), false);
    uint64_t cell = 0;
    ASSERT_NE(h.hive->AllocateCell(c.request, cell), nullptr);
    const uint64_t bin = cell - 0x20;
    uint8_t header[32];
    ASSERT_TRUE(h.hive->Read(Hive::BinToFileOffset(bin), header, 32, true));
    EXPECT_EQ(0, memcmp(header, "hbin", 4));
    EXPECT_EQ(Le32(Bytes(header, header + 32), 8), c.bin_size) << c.request;
    // Adding 11 and masking is the 4-byte size plus rounding up to 8: 4052 gives 4056, so the cell
    // ends at 4088 and 8 bytes remain.
    const uint32_t cell_end = 0x20 + ((c.request + 11) & ~7u);
    if (c.free_after != 0) {
      uint8_t word[4];
      ASSERT_TRUE(h.hive->Read(Hive::BinToFileOffset(bin) + cell_end, word, 4, true));
      EXPECT_EQ(Le32(Bytes(word, word + 4), 0), c.free_after) << c.request;
    } else {
      EXPECT_EQ(cell_end, c.bin_size);
    }
  }
}

// The whole file is compared, so the sequence numbers, time stamp and checksum must stay as they
// were too.
TEST_F(HiveTest, ClosingWithoutNewCellsRewritesNothing) {
  MemoryHive h(Empty(), false);
  const Bytes before = *h.bytes;
  ASSERT_TRUE(h.hive->Close());
  EXPECT_EQ(*h.bytes, before);
}

TEST_F(HiveTest, ClosingWritesBinsThenABaseBlockThatCountsThem) {
  for (uint64_t stamp : {uint64_t{0}, uint64_t{41}}) {
    Bytes hive = Empty();
    // The stamp is 64 bits wide, at 0x0C and 0x10. A zero stamp must stay zero, while 41 must
    // become 42.
    PutLe32(hive, 0x0C, static_cast<uint32_t>(stamp));
    PutLe32(hive, 0x10, 0);
    Reseal(hive);
    MemoryHive h(hive, false);
    const uint64_t old_end = h.bytes->size();
    uint64_t cell = 0;
    uint8_t* data = h.hive->AllocateCell(4, cell);
    ASSERT_NE(data, nullptr);
    // The pointer leads to the pending bin in memory, past the cell's size; what is stored there
    // reaches the file at Close.
    data[0] = 0x5A;
    EXPECT_EQ(cell, old_end - 4096 + 0x20);  // the first new bin starts at the old end
    ASSERT_TRUE(h.hive->Close());
    const Bytes& out = *h.bytes;
    EXPECT_EQ(out.size(), old_end + 4096);
    EXPECT_EQ(Le32(out, 0x28), old_end);  // length: data after the base block
    EXPECT_EQ(Le32(out, 0x0C), stamp == 0 ? 0u : stamp + 1);
    EXPECT_EQ(Le32(out, 0x1FC), Hive::HiveChecksum(out.data()));
    // 4096 for the base block plus 4 for the cell's size.
    EXPECT_EQ(out[cell + 4100], 0x5A);
  }
}

TEST_F(HiveTest, OwnLastBinIsTakenBackAndRewrittenInPlace) {
  MemoryHive first(Empty(), false);
  uint64_t a = 0;
  ASSERT_NE(first.hive->AllocateCell(16, a), nullptr);
  ASSERT_TRUE(first.hive->Close());
  const Bytes once = *first.bytes;

  MemoryHive second(once, false);
  uint64_t b = 0;
  ASSERT_NE(second.hive->AllocateCell(16, b), nullptr);
  // 16 bytes of data take a 24-byte cell (20 rounded up), so the next cell follows directly.
  EXPECT_EQ(b, a + 24);  // continues the bin written before
  uint64_t big = 0;
  ASSERT_NE(second.hive->AllocateCell(4000, big), nullptr);
  EXPECT_EQ(big, once.size() - 4096 + 0x20);  // the next new bin starts at the old end
  ASSERT_TRUE(second.hive->Close());
  // Two bins are written but the file grows by one page, because the bin taken back goes to its
  // old place.
  EXPECT_EQ(second.bytes->size(), once.size() + 4096);
  EXPECT_EQ(hive_test::Lint(*second.bytes), "");
}

TEST_F(HiveTest, ACellThatDoesNotFitTheTakenBackBinGetsABinOfItsOwn) {
  MemoryHive first(Empty(), false);
  uint64_t a = 0;
  ASSERT_NE(first.hive->AllocateCell(400, a), nullptr);
  ASSERT_TRUE(first.hive->Close());
  const Bytes once = *first.bytes;

  // A one-page cell as the first allocation: the last bin still has room below the fill limit,
  // but not for this cell.
  MemoryHive second(once, false);
  uint64_t big = 0;
  uint8_t* data = second.hive->AllocateCell(4000, big);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(big, once.size() - 4096 + 0x20);
  // Filling the cell to its last byte would overwrite neighbouring structures if it had been
  // placed in too small a space, and the lint would then report it.
  std::fill(data, data + 4000, 0x5A);
  uint64_t small = 0;
  ASSERT_NE(second.hive->AllocateCell(16, small), nullptr);
  ASSERT_TRUE(second.hive->Close());
  EXPECT_EQ(hive_test::Lint(*second.bytes), "");
}

TEST_F(HiveTest, LastBinIsNotTakenBackWhenItHasBeenWrittenTo) {
  MemoryHive first(Empty(), false);
  uint64_t a = 0;
  ASSERT_NE(first.hive->AllocateCell(16, a), nullptr);
  ASSERT_TRUE(first.hive->Close());
  Bytes used = *first.bytes;
  // Another writer put data into the free space after our cell.
  used[a + 4096 + 24 + 4] = 0;
  MemoryHive second(used, false);
  uint64_t b = 0;
  ASSERT_NE(second.hive->AllocateCell(16, b), nullptr);
  EXPECT_EQ(b, used.size() - 4096 + 0x20);

  Bytes full = *first.bytes;
  // Offset 0x14 of the bin header holds the next-free offset. 0xE08 lies above the limit of 0xE00,
  // so a new bin is expected though the free space itself is untouched.
  PutLe32(full, full.size() - 4096 + 0x14, 0xE08);  // next-free offset past the fill limit
  MemoryHive third(full, false);
  ASSERT_NE(third.hive->AllocateCell(16, b), nullptr);
  EXPECT_EQ(b, full.size() - 4096 + 0x20);
}

TEST_F(HiveTest, FreeingTwiceIsRefused) {
  MemoryHive h(Empty(), false);
  uint64_t cell = 0;
  ASSERT_NE(h.hive->AllocateCell(8, cell), nullptr);
  EXPECT_TRUE(h.hive->FreeCell(cell));
  uint8_t word[4];
  ASSERT_TRUE(h.hive->Read(Hive::BinToFileOffset(cell), word, 4, true));
  // 8 bytes of data plus the size make 12, rounded up to 16. The positive sign marks the cell as
  // free, which is how a second call can tell.
  EXPECT_EQ(Le32(Bytes(word, word + 4), 0), 16u);
  EXPECT_FALSE(h.hive->FreeCell(cell));
}

// Bins must go out before the base block. If either write fails, the old length still describes a
// complete hive, and an added page lies beyond it, where the next read-write open cuts it off.
TEST_F(HiveTest, FailedWritesAreReportedAndNeverCountMissingBins) {
  for (int writes : {0, 1}) {
    // 0: the first bin write fails; 1: the bin goes out but the base block does not.
    MemoryHive h(Empty(), false, writes);
    const Bytes before = *h.bytes;
    uint64_t cell = 0;
    ASSERT_NE(h.hive->AllocateCell(8, cell), nullptr);
    EXPECT_FALSE(h.hive->Close()) << writes;
    // Whatever reached the file, the base block still counts only the bins that were there.
    EXPECT_EQ(Le32(*h.bytes, 0x28), Le32(before, 0x28));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4096, h.bytes->begin()));
  }
}

// Allocation and Write still succeed on a read-only hive; their effect must not reach the file,
// and Close reports success with nothing written.
TEST_F(HiveTest, ReadOnlyHiveKeepsItsFile) {
  MemoryHive h(Empty(), true);
  const Bytes before = *h.bytes;
  uint64_t cell = 0;
  ASSERT_NE(h.hive->AllocateCell(8, cell), nullptr);
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_TRUE(h.hive->Write(0x20, bytes, 4, false));
  EXPECT_TRUE(h.hive->Close());
  EXPECT_EQ(*h.bytes, before);
}

}  // namespace
