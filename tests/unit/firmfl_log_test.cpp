// The programming log: its layout, its copy behind the partition table in partition 1 on both page
// sizes, the failure paths of writing and reading that copy, and the growth of a block count past
// factory-bad blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bld/memset.h"
#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf_test/nand_fixture.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"

namespace kf {
namespace {

// The fault strings in the tests below spell out blocks 100 and 101 as text, so they must change
// together with this value.
constexpr std::uint32_t kPtbFirst = 100;

// A NAND board with its bad-block table, partition 1 placed at blocks 100 to 100 + ptb_blocks - 1 and
// the log cleared as the main run clears it.
struct LogBoard : test::NandBoard {
  LogBoard(const nand_chip_rec& chip, std::uint32_t ptb_blocks, std::vector<std::string> faults = {},
           std::vector<std::uint32_t> bad = {}, const char* boot = "nand")
      : NandBoard(scenario(chip, std::move(faults), std::move(bad), boot)) {
    // The scan prints and reads on its own account, if at all, before the transcript is cleared
    // below, so the tests can compare the whole console with what the log calls print.
    nand_scan_bbt();
    flnand.part_first_block[PART_PTB] = kPtbFirst;
    flnand.part_block_count[PART_PTB] = ptb_blocks;
    // fw_prog_log is global and outlasts a test. Bytes that no test sets must be zero here,
    // because the layout test expects zeros on both sides of the entries.
    bzero(&fw_prog_log, sizeof fw_prog_log);
    soc.uart.clear_transcript();
  }
  // Static because it supplies the argument of the base constructor, when no LogBoard member may
  // be used yet.
  static sim::Scenario scenario(const nand_chip_rec& chip, std::vector<std::string> faults,
                                std::vector<std::uint32_t> bad, const char* boot) {
    sim::Scenario s = test::nand_board(test::nand_id(chip), chip, std::move(bad), std::move(faults));
    s.set_boot(boot);
    return s;
  }
};

// The top byte is cast before its shift: as a promoted int, a byte of 0x80 or more shifted by 24
// would not fit. The entry value -7, stored as F9 FF FF FF, is such a case. The caller must keep
// at + 3 inside the vector.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The names stay empty here, so a name found later in the copy was filled in by
// flprog_set_fw_prog_log. Entry 19 is the last one, and two negative values check that the sign
// survives storage.
void fill_some_entries() {
  fw_prog_log.entry[2] = {1, 0, 0, {}};
  fw_prog_log.entry[5] = {1, -7, 3, {}};
  fw_prog_log.entry[19] = {0, -26, 0, {}};
}

alignas(32) std::uint8_t g_log[FW_PROG_LOG_BYTES];

// The copy lies behind the 4096-byte table and the 2048-byte meta record of the first unmarked block,
// byte for byte as the log is laid out, and reads back.
TEST(FwProgLog, TheCopyLiesBehindTheTableAndTheMetaRecord) {
  // The log starts at byte 4096 + 2048 = 6144, which is page 3 with 2048-byte pages and page 12
  // with 512-byte pages. Its 2048 bytes then take one page or four.
  struct Case {
    const nand_chip_rec& chip;
    std::vector<std::uint32_t> bad;
    std::vector<std::string> faults;
    std::uint32_t block, first_page, pages;
  } cases[] = {
      {k9f1g08u0b, {}, {}, kPtbFirst, 3, 1},
      {k9f2808, {}, {}, kPtbFirst, 12, 4},
      {k9f2808, {kPtbFirst}, {}, kPtbFirst + 1, 12, 4},  // factory bad
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chip.name << " in block " << c.block);
    LogBoard b(c.chip, 3, c.faults, c.bad);
    fill_some_entries();
    ASSERT_EQ(flprog_set_fw_prog_log(), 0);
    EXPECT_EQ(b.console(), "");
    const std::vector<std::uint8_t> copy = b.stored(c.block, c.first_page, c.pages);
    ASSERT_EQ(copy.size(), FW_PROG_LOG_BYTES);
    // The entries start at 0x104, and 20 entries of 20 bytes (0x190) end at 0x294. Everything
    // outside that span keeps the zeros of the cleared log.
    EXPECT_TRUE(std::all_of(copy.begin(), copy.begin() + 0x104, [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(copy.begin() + 0x294, copy.end(), [](std::uint8_t v) { return v == 0; }));
    // An entry is three 32-bit words followed by an 8-byte name at offset 12. Entry 5, for
    // example, starts at 260 + 100 = 360 and its name at 372.
    const std::size_t e5 = 0x104 + 20 * 5, e19 = 0x104 + 20 * 19, e16 = 0x104 + 20 * 16;
    EXPECT_EQ(le32_at(copy, e5), 1u);
    EXPECT_EQ(le32_at(copy, e5 + 4), static_cast<std::uint32_t>(-7));
    EXPECT_EQ(le32_at(copy, e5 + 8), 3u);
    // The explicit length 8 keeps the padding zeros in the comparison; without it the expected
    // string would end at its first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&copy[e5 + 12]), 8), std::string("pri\0\0\0\0\0", 8));
    EXPECT_EQ(le32_at(copy, e19 + 4), static_cast<std::uint32_t>(-26));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&copy[e16 + 12]), 8), std::string("stg2\0\0\0\0", 8));
    // Nothing else of the block is written: the table writer erased it, the log is added to it.
    EXPECT_EQ(b.stored(c.block, 0, c.first_page), std::vector<std::uint8_t>(c.first_page * flnand.main_bytes, 0xFF));

    // The filler differs from the log's contents, so a byte that the read leaves untouched shows
    // up in the comparison.
    std::fill(std::begin(g_log), std::end(g_log), 0xAA);
    ASSERT_EQ(flprog_get_fw_prog_log(g_log), 0);
    EXPECT_EQ(std::memcmp(g_log, &fw_prog_log, FW_PROG_LOG_BYTES), 0);
  }
}

TEST(FwProgLog, SetFailsWithoutAPlaceOrAGoodReadBack) {
  struct Case {
    const char* what;
    const char* boot;
    std::uint32_t ptb_blocks;
    std::vector<std::uint32_t> bad;
    std::vector<std::string> faults;
  } cases[] = {
      {"sector-medium boot", "sd", 3, {}, {}},
      {"serial flash boot", "spi", 3, {}, {}},
      {"empty partition", "nand", 0, {}, {}},
      {"every block factory bad", "nand", 2, {kPtbFirst, kPtbFirst + 1}, {}},
      {"the log page does not program", "nand", 2, {}, {"program:100/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogBoard b(k9f1g08u0b, c.ptb_blocks, c.faults, c.bad, c.boot);
    EXPECT_EQ(flprog_set_fw_prog_log(), FLPROG_ERR_SET_LOG);
    EXPECT_EQ(b.console(), "Set log failed.\r\n");
    EXPECT_STREQ(fw_prog_log.entry[PART_CAL].name, "cal") << "the names are filled all the same";
  }
  // A worn-bad block is passed over too.
  LogBoard b(k9f1g08u0b, 2);
  ASSERT_EQ(nand_mark_bad_block(kPtbFirst), 0);
  ASSERT_EQ(flprog_set_fw_prog_log(), 0);
  // An erased page would give 0xFFFFFFFF here, so the zero shows that block 101 was programmed.
  EXPECT_EQ(le32_at(b.stored(kPtbFirst + 1, 3, 1), 0x104), 0u);
  EXPECT_EQ(b.stored(kPtbFirst + 1, 3, 1)[0x104 + 12], 'b');
}

TEST(FwProgLog, GetFailsWithAZeroedBuffer) {
  struct Case {
    const char* what;
    const char* boot;
    std::uint32_t ptb_blocks;
    std::string console;
  } cases[] = {
      {"sector-medium boot", "sd", 3, "Get log failed.\r\n"},
      {"empty partition", "nand", 0, "Get log failed.\r\n"},
      {"no block reads", "nand", 2, "Get log failed.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets both faults, but they matter only to the last, where page 3, the log's page,
    // is spoiled in both blocks of the partition.
    LogBoard b(k9f1g08u0b, c.ptb_blocks, {"flip:100/3,main=7.1", "flip:101/3,main=9.0"}, {}, c.boot);
    std::fill(std::begin(g_log), std::end(g_log), 0xAA);
    const std::uint64_t reads = b.ops(sim::NandOp::read_main);
    EXPECT_EQ(flprog_get_fw_prog_log(g_log), FLPROG_ERR_GET_LOG);
    EXPECT_EQ(b.console(), c.console);
    // The buffer held 0xAA before the call, so the zeros come from the call itself, even where it
    // refuses before reading anything.
    EXPECT_TRUE(std::all_of(std::begin(g_log), std::end(g_log), [](std::uint8_t v) { return v == 0; }));
    if (std::string(c.boot) == "sd") {
      EXPECT_EQ(b.ops(sim::NandOp::read_main), reads) << "nothing is read";
    }
  }
}

// Copies of the log, page by page, into blocks 100 and 101; the one in block 100 has a page that
// cannot be read.
TEST(FwProgLog, GetTakesTheFirstBlockWhoseCopyReads) {
  LogBoard b(k9f2808, 3, {"flip:100/14,main=5.5"});
  std::vector<std::uint8_t> logs[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    // The third word is 9 in block 100 and 8 in block 101, so the final comparison tells which
    // copy was returned.
    fw_prog_log.entry[7] = {1, 0, 9 - k, {}};
    logs[k].assign(reinterpret_cast<const std::uint8_t*>(&fw_prog_log),
                   reinterpret_cast<const std::uint8_t*>(&fw_prog_log) + FW_PROG_LOG_BYTES);
    // The pages are programmed directly because flprog_set_fw_prog_log writes one copy only, in
    // the first unmarked block. The log's four pages are 12 to 15, so the fault in page 14 hits
    // the third.
    for (std::uint32_t j = 0; j < 4; ++j) {
      std::memcpy(page_data, logs[k].data() + 512 * j, 512);
      ASSERT_EQ(nand_prog_pages(kPtbFirst + k, 12 + j, 1, page_data), 0);
    }
  }
  const std::uint64_t reads = b.ops(sim::NandOp::read_main);
  ASSERT_EQ(flprog_get_fw_prog_log(g_log), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(g_log), std::end(g_log)), logs[1]);
  EXPECT_EQ(b.console(), "");
  EXPECT_EQ(b.ops(sim::NandOp::read_main) - reads, 2u + 3u + 4u) << "block 100 abandoned at its third page, read three times";
}

TEST(FwProgLog, GetRefusesPagesThatWouldOverrunTheStagingBuffer) {
  LogBoard b(k9f1g08u0b, 2);
  const std::uint64_t reads = b.ops(sim::NandOp::read_main);
  // Changed only after the board is set up, so that the scan runs with the real page size. The
  // size check must come before the first read, as the unchanged read count shows.
  flnand.main_bytes = 2 * FIRMFL_BUF_BYTES;
  EXPECT_EQ(flprog_get_fw_prog_log(g_log), FLPROG_ERR_GET_LOG);
  EXPECT_EQ(b.console(), "out of buf\n\rGet log failed.\r\n");
  EXPECT_EQ(b.ops(sim::NandOp::read_main), reads);
}

// Blocks examined (one four-page spare read each without a bad-block table) and the grown count.
TEST(CheckBlockAlloc, GrowsTheCountPastFactoryBadBlocks) {
  // A factory-bad block adds one to the count and the walk goes on: from 10 with count 3 it passes
  // 10, 11 (bad), 12 and 13, giving 4. The device's end stops the walk without lowering the count,
  // so 1022 with count 3 examines two blocks and stays 3. With step 0 block 11 is met again and
  // again, and the walk gives up after 1024 looks, leaving 1 + 1024 = 1025.
  struct Case {
    const char* what;
    std::uint32_t first, count;
    std::int32_t step;
    std::uint32_t grown, examined;
    std::uint32_t bank_count = 1;
  } cases[] = {
      {"count 0", 10, 0, 1, 0, 0},
      {"no bad block", 40, 3, 1, 3, 3},
      {"second block factory bad", 10, 3, 1, 4, 4},
      {"two factory bad in a row", 20, 2, 1, 4, 4},
      {"a worn block does not count", 30, 2, 1, 2, 2},
      {"step 2", 9, 2, 2, 3, 3},
      {"downward", 12, 2, -1, 3, 3},
      {"the walk ends at the device's last block", 1022, 3, 1, 3, 2},
      {"step 0 on a bad block", 11, 1, 0, 1025, 1024},
      {"a bank probe that found no bank still walks bank 0", 10, 3, 1, 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::NandBoard b(test::nand_board(test::kLargeId, k9f1g08u0b, {11, 21, 22}));
    // Without the table each look at a block costs spare reads, which is what makes the examined
    // blocks countable.
    BBT_EXIST = 0;
    b.soc.nand.poke(30, 2, 2048, {0x00});  // late mark: worn bad
    flnand.bank_count = c.bank_count;
    const std::uint64_t reads = b.ops(sim::NandOp::read_spare);
    // check_block_alloc changes its count argument in place, so it gets a copy of the constant
    // row's value.
    std::uint32_t count = c.count;
    check_block_alloc(c.first, count, c.step);
    EXPECT_EQ(count, c.grown);
    EXPECT_EQ((b.ops(sim::NandOp::read_spare) - reads) / 4, c.examined);
  }
}

}  // namespace
}  // namespace kf
