// The sequential reader on the simulated flash after start-up: page runs across bad blocks, refused start
// pages, the end of the device, and byte ranges with their partial pages staged through the page buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kf_test/nand_fixture.h"
#include "nand/db.h"
#include "nand/nand_bb.h"
#include "nand/nor.h"

namespace kf {
namespace {

using test::kLargeId;

constexpr std::uint32_t kPages = 64;
constexpr std::uint32_t kMain = 2048;
constexpr std::uint8_t kUntouched = 0xA5;
const std::string kRefused = "ERR: parameter error in nand_read_pages()";

// The blocks that the boards carry data in; the others are blank but for the bad-block table copies.
constexpr std::uint32_t kDataBlocks[] = {4, 5, 6, 7, 8, 9, 10};

alignas(32) std::uint8_t g_block[kPages * kMain];
alignas(32) std::uint8_t g_dst[2 * kPages * kMain];

std::uint8_t data_byte(std::uint32_t block, std::uint32_t page, std::uint32_t i) {
  return static_cast<std::uint8_t>(block * 37 + page * 11 + i * 7 + (i >> 8));
}

// The part of 1024 blocks of 64 pages of 2048 bytes after start-up (the bad-block table copies written
// into the highest blocks that are not factory bad), with a distinct pattern in every page of the data
// blocks that answer good.
struct ReaderBoard : test::PoweredNandBoard {
  explicit ReaderBoard(std::vector<std::uint32_t> bad, std::vector<std::string> faults = {})
      : PoweredNandBoard(test::nand_board(kLargeId, k9f1g08u0b, std::move(bad), std::move(faults))) {
    nand_dev_init();
    for (std::uint32_t block : kDataBlocks) {
      if (nand_is_bad_block(block) != NAND_BLOCK_GOOD) continue;
      for (std::uint32_t i = 0; i < sizeof g_block; ++i) g_block[i] = data_byte(block, i / kMain, i % kMain);
      EXPECT_EQ(nand_prog_pages(block, 0, kPages, g_block), 0) << block;
    }
    soc.uart.clear_transcript();
    std::fill(std::begin(g_dst), std::end(g_dst), kUntouched);
    std::fill(std::begin(buffer), std::end(buffer), kUntouched);
  }
  std::uint64_t pages_read() const { return ops(sim::NandOp::read_main); }
};

struct PageRun {
  std::uint32_t block, page, count;
};

// The main bytes that the flash holds in these pages, run after run.
std::vector<std::uint8_t> pages_of(const ReaderBoard& b, const std::vector<PageRun>& runs) {
  std::vector<std::uint8_t> out;
  for (const PageRun& r : runs) {
    for (std::uint32_t p = r.page; p < r.page + r.count; ++p) {
      const std::vector<std::uint8_t> page = b.soc.nand.peek(r.block, p);
      out.insert(out.end(), page.begin(), page.begin() + kMain);
    }
  }
  return out;
}

TEST(NandRead, ReadsPageRunsOverBadBlocksAndRefusesWhatLiesOutside) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> bad;
    std::uint32_t block, page, count;
    int result;
    std::vector<PageRun> delivered;  // in dst, in this order
    std::string console;
  } cases[] = {
      {"the next block factory bad", {6}, 5, 60, 10, 1, {{5, 60, 4}, {7, 0, 6}}, ""},
      {"a bad start block", {5}, 5, 10, 3, 1, {{6, 10, 3}}, ""},
      {"whole blocks and a tail past two bad blocks", {6, 7}, 5, 32, 101, 2, {{5, 32, 32}, {8, 0, 64}, {9, 0, 5}}, ""},
      {"no pages", {6}, 5, 60, 0, 0, {}, ""},
      {"a start page equal to the page count", {}, 5, 64, 10, -1, {}, kRefused},
      {"a start page beyond the page count", {}, 5, 65, 10, -1, {}, kRefused},
      // The table copies in blocks 1021 and 1020, below the factory-bad last two.
      {"off the device's last good block", {1022, 1023}, 1021, 60, 10, -1, {{1021, 60, 4}}, ""},
      {"from behind the device's last block", {}, 1024, 0, 1, -1, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderBoard b(c.bad);
    const std::uint64_t before = b.pages_read();
    b.soc.bus.record_accesses(true);
    EXPECT_EQ(nand_read(c.block, c.page, c.count, g_dst), c.result);
    if (c.count == 0) {
      EXPECT_TRUE(b.soc.bus.accesses().empty()) << "no flash access";
    }
    const std::vector<std::uint8_t> expected = pages_of(b, c.delivered);
    EXPECT_EQ(b.pages_read() - before, expected.size() / kMain) << "no page read beyond these";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), g_dst));
    EXPECT_EQ(g_dst[expected.size()], kUntouched);
    EXPECT_EQ(b.console(), c.console);
  }
}

// Without a table the markers answer, and a block behind the device would answer from a failing spare
// read with its message: the step stops before it asks.
TEST(NandRead, WithoutATableTheStepAsksNoBlockBehindTheDevice) {
  test::NandBoard b(test::nand_board(kLargeId, k9f1g08u0b, {1023}));
  BBT_EXIST = 0;
  const std::uint64_t spare_reads = b.ops(sim::NandOp::read_spare);
  EXPECT_EQ(nand_read(1022, 60, 10, g_dst), -1);
  EXPECT_EQ(b.ops(sim::NandOp::read_spare) - spare_reads, 8u) << "the markers of blocks 1022 and 1023";
  EXPECT_EQ(b.console(), "");
}

// The bytes that the flash holds from (block, page, byte) on, over the blocks that are not bad.
std::vector<std::uint8_t> flash_bytes(const ReaderBoard& b, std::uint32_t block, std::uint32_t page,
                                      std::uint32_t byte, std::uint32_t n, const std::vector<std::uint32_t>& bad) {
  std::vector<PageRun> runs;
  for (std::uint32_t pages = (byte + n + kMain - 1) / kMain; pages > 0; --pages) {
    while (std::find(bad.begin(), bad.end(), block) != bad.end()) ++block;
    runs.push_back({block, page, 1});
    if (++page == kPages) page = 0, ++block;
  }
  const std::vector<std::uint8_t> out = pages_of(b, runs);
  return {out.begin() + byte, out.begin() + byte + n};
}

TEST(NandReadData, DeliversByteRangesThroughHeadWholePagesAndTail) {
  const std::vector<std::uint32_t> bad = {6};
  // From byte 1000 of page 63 of block 5: its last 1048 bytes, the 66 pages behind it (blocks 7 and 8)
  // and 300 bytes of the next page.
  constexpr std::uint32_t kSpan = 1048 + 66 * kMain + 300;
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::uint32_t block, page, byte, len;
    int result;
    bool through_buffer;
  } cases[] = {
      {"whole pages from a page boundary", {}, 5, 2, 0, 3 * kMain, 3 * kMain, false},
      {"ten bytes 100 into a page", {}, 5, 3, 100, 10, 10, true},
      {"head, whole pages and tail across the bad block", {}, 5, 63, 1000, kSpan, kSpan, true},
      {"a start in the bad block", {}, 6, 63, 7, kMain, kMain, true},
      // A flipped data bit fails the page read's ECC check.
      {"a failing head", {"flip:5/63,main=1500.0"}, 5, 63, 1000, kSpan, 0, true},
      {"failing whole pages", {"flip:7/1,main=0.0"}, 5, 63, 1000, kSpan, 1048, true},
      {"a failing tail", {"flip:8/2,main=5.0"}, 5, 63, 1000, kSpan, 1048 + 66 * kMain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderBoard b(bad, c.faults);
    const std::uint32_t offset = c.block * kPages * kMain + c.page * kMain + c.byte;
    EXPECT_EQ(nand_read_data(g_dst, offset, c.len), c.result);
    const std::vector<std::uint8_t> expected = flash_bytes(b, c.block, c.page, c.byte, c.result, bad);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), g_dst));
    if (c.result == static_cast<int>(c.len)) {
      EXPECT_EQ(g_dst[c.len], kUntouched) << "nothing past the range";
    }
    EXPECT_EQ(std::any_of(std::begin(buffer), std::end(buffer), [](std::uint8_t v) { return v != kUntouched; }),
              c.through_buffer);
    EXPECT_EQ(b.console(), "");
  }
}

}  // namespace
}  // namespace kf
