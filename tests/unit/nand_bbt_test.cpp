// The bad-block table on the simulated flash, checked in memory, in the raw pages and through
// kilnflash-inspect's reader: the start-up scan and where its copies go, updates, loading a table that
// an earlier run left, the failures of the writer, tables larger than a page, and blocks of further banks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kf_test/flash_judge.h"
#include "kf_test/inspect_fixture.h"
#include "kf_test/nand_fixture.h"
#include "nand/db.h"
#include "nand/nand_bb.h"

namespace kf {
namespace {

using test::kLargeId;
using test::kSmallId;
using test::nand_board;
using test::NandBoard;
const std::string kWriteError = "nand_bbt: Error while writing bad block table.\n";

std::string bad_block_lines(const char* kind, const std::vector<std::uint32_t>& blocks) {
  std::string s;
  for (std::uint32_t b : blocks) s += std::string(kind) + " bad block found at " + std::to_string(b) + "\r\n";
  return s;
}

// Page 0 of a copy as the format has it: the complemented table, then 0xFF; the pattern at spare bytes 1
// to 4 and the version at 13; every page behind the table erased.
void expect_copy(const NandBoard& b, std::uint32_t block, const char* pattern, std::uint8_t version) {
  SCOPED_TRACE("copy in block " + std::to_string(block));
  const std::uint32_t table_bytes = flnand.bank_blocks / 4;
  const std::uint32_t pages = (table_bytes + flnand.main_bytes - 1) / flnand.main_bytes;
  std::vector<std::uint8_t> image;
  for (std::uint32_t p = 0; p < pages; ++p) {
    const std::vector<std::uint8_t> page = b.soc.nand.peek(block, p);
    image.insert(image.end(), page.begin(), page.begin() + flnand.main_bytes);
  }
  for (std::uint32_t k = 0; k < image.size(); ++k) {
    ASSERT_EQ(image[k], k < table_bytes ? static_cast<std::uint8_t>(~bbt[k]) : 0xFF) << "byte " << k;
  }
  const std::vector<std::uint8_t> page0 = b.soc.nand.peek(block, 0);
  EXPECT_EQ(std::string(page0.begin() + flnand.main_bytes + 1, page0.begin() + flnand.main_bytes + 5), pattern);
  EXPECT_EQ(page0[flnand.main_bytes + 13], version);
  for (std::uint32_t p = pages; p < flnand.block_pages; ++p) {
    ASSERT_EQ(b.soc.nand.peek(block, p), std::vector<std::uint8_t>(flnand.main_bytes + flnand.spare_bytes, 0xFF))
        << "page " << p;
  }
}

void late_marks(NandBoard& b, std::uint32_t block) {
  for (std::uint32_t p : {2u, 3u}) b.soc.nand.poke(block, p, flnand.main_bytes, {0x00});
}

TEST(BbtScan, WritesMainAndMirrorIntoTheHighestBlocksOfBankZeroThatAreNotFactoryBad) {
  struct Case {
    std::uint32_t id;
    const nand_chip_rec& chip;
    std::vector<std::uint32_t> bad;
    std::uint32_t main, mirror;
  } cases[] = {
      {kLargeId, k9f1g08u0b, {}, 1023, 1022},
      {kLargeId, k9f1g08u0b, {5, 1023}, 1022, 1021},
      {kSmallId, hy27us08281a, {1022}, 1023, 1021},
  };
  for (const Case& c : cases) {
    NandBoard b(nand_board(c.id, c.chip, c.bad));
    ASSERT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(b.console(), "Scanning device for bad blocks\r\n" + bad_block_lines("Initial", c.bad));
    EXPECT_EQ(BBT_EXIST, 1);
    EXPECT_EQ(bbt_main_descr.block, static_cast<std::int32_t>(c.main));
    EXPECT_EQ(bbt_mirror_descr.block, static_cast<std::int32_t>(c.mirror));
    for (std::uint32_t bad : c.bad) EXPECT_EQ(nand_isbad_bbt(bad), NAND_BLOCK_FACTORY_BAD) << bad;
    EXPECT_EQ(nand_isbad_bbt(4), NAND_BLOCK_GOOD);
    expect_copy(b, c.main, "Bbt0", 1);
    expect_copy(b, c.mirror, "1tbB", 1);
    if (c.bad.empty()) {
      EXPECT_EQ(b.soc.nand.peek(c.main, 0)[0], 0xFF) << "an all-good table is a page of 0xFF";
    }
    EXPECT_TRUE(b.soc.nand.partial_program_violations().empty());

    const tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
    EXPECT_TRUE(r.consistent());
    ASSERT_TRUE(r.main && r.mirror);
    EXPECT_EQ(r.main->block, c.main);
    EXPECT_EQ(r.mirror->block, c.mirror);
    EXPECT_EQ(r.main->version, 1);
    EXPECT_EQ(r.factory_bad, c.bad);
  }
}

TEST(BbtScan, AWornBadTopBlockHoldsTheMainCopyAndItsNestedUpdateLeavesBothCopiesWhole) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b));
  late_marks(b, 1023);
  ASSERT_EQ(nand_scan_bbt(), 0);
  EXPECT_EQ(b.console(), "Scanning device for bad blocks\r\n" + bad_block_lines("Late developed", {1023}));
  EXPECT_EQ(bbt_main_descr.block, 1023);
  EXPECT_EQ(bbt_mirror_descr.block, 1022);
  EXPECT_EQ(nand_isbad_bbt(1023), NAND_BLOCK_WORN_BAD) << "the scan's entry stays";
  tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
  EXPECT_TRUE(r.consistent());
  EXPECT_EQ(r.erased_with_copy, (std::vector<std::uint32_t>{1023}));

  // The next update erases block 1023 in place; the erase finds it listed bad, clears the entry and
  // rewrites both copies from within. The outer write then programs the table as that left it.
  ASSERT_EQ(nand_mark_bad_block(500), 0);
  EXPECT_EQ(nand_isbad_bbt(1023), NAND_BLOCK_GOOD);
  EXPECT_EQ(nand_isbad_bbt(500), NAND_BLOCK_WORN_BAD);
  EXPECT_EQ(bbt_main_descr.block, 1023);
  EXPECT_EQ(bbt_mirror_descr.block, 1022);
  EXPECT_EQ(bbt_main_descr.version, 3) << "the marking's update and the erase's nested one";
  EXPECT_EQ(bbt_mirror_descr.version, 3);
  expect_copy(b, 1023, "Bbt0", 3);
  expect_copy(b, 1022, "1tbB", 3);
  EXPECT_EQ(b.soc.nand.programs_since_erase(1023, 0), 2u) << "main area and spare area, once each";
  EXPECT_TRUE(b.soc.nand.partial_program_violations().empty());
  r = test::inspect_bad_blocks(b.soc.nand);
  EXPECT_TRUE(r.consistent());
  EXPECT_TRUE(r.erased_with_copy.empty());
  EXPECT_EQ(r.worn_bad, (std::vector<std::uint32_t>{500}));
}

TEST(BbtUpdate, ANestedUpdateThatMovesTheMirrorLeavesItsOldBlockToTheMainCopy) {
  // Both top blocks are worn bad at the scan, which puts the copies there; block 1023 then refuses its
  // next erase. The update's main copy fails, and the mirror's erase of block 1022 runs a nested update
  // in which the main copy takes block 1022 and the mirror moves to block 1021. The outer mirror write
  // must leave block 1022 to the main copy.
  NandBoard b(nand_board(kLargeId, k9f1g08u0b, {}, {"erase:1023,after=1"}));
  late_marks(b, 1023);
  late_marks(b, 1022);
  ASSERT_EQ(nand_scan_bbt(), 0);
  ASSERT_EQ(bbt_main_descr.block, 1023);
  ASSERT_EQ(bbt_mirror_descr.block, 1022);
  ASSERT_EQ(nand_mark_bad_block(500), 0);
  EXPECT_EQ(bbt_main_descr.block, 1022);
  EXPECT_EQ(bbt_mirror_descr.block, 1021);
  expect_copy(b, 1022, "Bbt0", bbt_main_descr.version);
  expect_copy(b, 1021, "1tbB", bbt_main_descr.version);
  EXPECT_EQ(nand_isbad_bbt(1023), NAND_BLOCK_WORN_BAD);
  EXPECT_EQ(nand_isbad_bbt(1022), NAND_BLOCK_GOOD);
  EXPECT_EQ(nand_isbad_bbt(500), NAND_BLOCK_WORN_BAD);
  const test::FlashTable t = test::read_flash_table(b.soc.nand);
  EXPECT_EQ(t.main, 1022u);
  EXPECT_EQ(t.mirror, 1021u);
  EXPECT_TRUE(b.soc.nand.partial_program_violations().empty());
}

TEST(BbtUpdate, EachUpdateBumpsBothVersionsAndRewritesBothCopiesInPlace) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b));
  ASSERT_EQ(nand_scan_bbt(), 0);
  const std::uint32_t erases = b.soc.nand.erase_count(1023);

  ASSERT_EQ(nand_mark_bad_block(500), 0);
  EXPECT_EQ(nand_isbad_bbt(500), NAND_BLOCK_WORN_BAD);
  EXPECT_EQ(bbt[125], 0x01) << "entry 500 is 1, in the low bits of byte 125";
  EXPECT_EQ(b.soc.nand.erase_count(1023), erases + 1);
  expect_copy(b, 1023, "Bbt0", 2);
  expect_copy(b, 1022, "1tbB", 2);
  tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
  EXPECT_TRUE(r.consistent());
  ASSERT_TRUE(r.mirror);
  EXPECT_EQ(r.mirror->entries[500], tools::kEntryWorn);

  // A clean erase of the marked block makes it good again in both copies.
  ASSERT_EQ(nand_erase_block(500), 0);
  EXPECT_EQ(nand_isbad_bbt(500), NAND_BLOCK_GOOD);
  expect_copy(b, 1023, "Bbt0", 3);
  expect_copy(b, 1022, "1tbB", 3);

  nand_update_bbt(77, 0, 0);  // without bit 1 a mark is factory bad
  EXPECT_EQ(nand_isbad_bbt(77), NAND_BLOCK_FACTORY_BAD);
  nand_update_bbt(0, 77, 0);
  EXPECT_EQ(nand_isbad_bbt(77), NAND_BLOCK_GOOD);
  bbt[0] = 0x03;
  nand_update_bbt(0, 0, BBT_MARK_WORN);
  EXPECT_EQ(nand_isbad_bbt(0), NAND_BLOCK_GOOD) << "block 0 can be cleared, never marked";
  EXPECT_EQ(bbt_main_descr.version, 6);
  expect_copy(b, 1022, "1tbB", 6);
}

// A flash that an earlier run left: main copy with block 300 worn bad, mirror copy with block 301.
struct LeftTable {
  std::uint8_t main_version, mirror_version;
  bool main, mirror;  // copies still on the flash
};

void leave_tables(NandBoard& b, const LeftTable& t) {
  ASSERT_EQ(nand_scan_bbt(), 0);
  bbt[300 / 4] = 0x01;  // entry 300: worn bad
  bbt_main_descr.version = t.main_version;
  ASSERT_EQ(write_bbt(&bbt_main_descr, &bbt_mirror_descr), 0);
  bbt[300 / 4] = 0x04;  // entry 301
  bbt_mirror_descr.version = t.mirror_version;
  ASSERT_EQ(write_bbt(&bbt_mirror_descr, &bbt_main_descr), 0);
  if (!t.main) b.soc.nand.erase(0, 1023, false);
  if (!t.mirror) b.soc.nand.erase(0, 1022, false);
  test::reset_bbt_state();  // the next power-on
  b.soc.uart.clear_transcript();
}

TEST(BbtLoad, TheFirstQueryLoadsAndRepairsATableThatAnEarlierRunLeft) {
  struct Case {
    const char* name;
    LeftTable left;
    bool version_flags;
    std::uint32_t worn;              // the block the loaded table lists worn bad
    std::uint8_t version;            // of both descriptors afterwards
    bool main_written, mirror_written;
  } cases[] = {
      {"mirror only", {7, 7, false, true}, true, 301, 7, true, false},
      {"main only", {4, 4, true, false}, true, 300, 4, false, true},
      {"versions 5 and 9", {5, 9, true, true}, true, 300, 5, false, true},
      {"equal versions", {4, 4, true, true}, true, 300, 4, false, false},
      {"equal, no version bytes", {4, 4, true, true}, false, 301, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NandBoard b(nand_board(kLargeId, k9f1g08u0b));
    leave_tables(b, c.left);
    if (!c.version_flags) bbt_main_descr.flags = bbt_mirror_descr.flags = 0;
    const std::uint32_t main_erases = b.soc.nand.erase_count(1023), mirror_erases = b.soc.nand.erase_count(1022);

    EXPECT_EQ(nand_has_bbt(), 1);
    EXPECT_EQ(BBT_EXIST, 1);
    EXPECT_EQ(nand_isbad_bbt(c.worn), NAND_BLOCK_WORN_BAD);
    EXPECT_EQ(nand_isbad_bbt(c.worn == 300 ? 301 : 300), NAND_BLOCK_GOOD);
    EXPECT_EQ(bbt_main_descr.version, c.version);
    EXPECT_EQ(bbt_mirror_descr.version, c.version);
    EXPECT_EQ(b.soc.nand.erase_count(1023), main_erases + c.main_written);
    EXPECT_EQ(b.soc.nand.erase_count(1022), mirror_erases + c.mirror_written);
    if (c.main_written) expect_copy(b, 1023, "Bbt0", c.version);
    if (c.mirror_written) expect_copy(b, 1022, "1tbB", c.version);
    EXPECT_EQ(b.console(), "");
  }
}

TEST(BbtLoad, WithoutAnyCopyTheQueryAnswersNoTableAndWritesNothing) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b));
  EXPECT_EQ(nand_has_bbt(), 0);
  EXPECT_EQ(BBT_EXIST, 0);
  EXPECT_EQ(b.ops(sim::NandOp::erase), 0u);
  EXPECT_EQ(nand_has_bbt(), 0) << "asked once";
}

TEST(BbtWrite, NoUsableBlockAmongTheSearchDepthLeavesNoCopy) {
  std::vector<std::uint32_t> top;  // the 128 highest blocks, all factory bad
  for (std::uint32_t blk = 896; blk < 1024; ++blk) top.push_back(blk);
  NandBoard b(nand_board(kLargeId, k9f1g08u0b, top));
  EXPECT_EQ(nand_scan_bbt(), -1);
  EXPECT_EQ(b.console(), "Scanning device for bad blocks\r\n" + bad_block_lines("Initial", top) +
                             "No space left to write bad block table\n"
                             "No space left to write bad block table\n")
      << "the main copy, then the mirror";
  EXPECT_EQ(BBT_EXIST, 1) << "the table in RAM counts as present";
  EXPECT_EQ(bbt_main_descr.block, -1);
  EXPECT_EQ(b.ops(sim::NandOp::erase), 0u);
  const tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
  EXPECT_FALSE(r.main || r.mirror);

  // A search depth of 0 searches nothing and writes nothing.
  test::reset_bbt_state();
  bbt_main_descr.search_depth = 0;
  b.soc.uart.clear_transcript();
  EXPECT_EQ(search_bbt(&bbt_main_descr), 0);
  EXPECT_EQ(write_bbt(&bbt_main_descr, &bbt_mirror_descr), -1);
  EXPECT_EQ(b.console(), "No space left to write bad block table\n");
}

// A block that fails to take its copy is marked worn bad, in the table and on the flash, and holds no copy
// from then on. Both copies are written again, the failed one into a block chosen anew: the main copy
// into the highest block that can take one, the mirror below it, so that a reader's search from the top
// meets the main copy first. After start-up a copy never moves into a firmware partition: on the 16 MiB
// part they reach the top of the device, and the mirror finds no block.
TEST(BbtWrite, AFailedCopyIsMarkedAndBothCopiesAreWrittenAgain) {
  struct Case {
    std::uint32_t id;
    const nand_chip_rec& chip;
    const char* fault;
    bool at_start_up;  // else at the first update
    std::string lines;
    std::uint32_t failed;
    std::int32_t main, mirror;
  } cases[] = {
      {kLargeId, k9f1g08u0b, "erase:1023", true, "erase failed. <block 1023>\r\n", 1023, 1022, 1021},
      {kLargeId, k9f1g08u0b, "program:1023/0", true, "program failed. <block 1023, page 0 >\r\n", 1023, 1022, 1021},
      {kLargeId, k9f1g08u0b, "flip:1023/0,main=0.0", true, "read failed. <block 1023, page 0 >\r\n", 1023, 1022, 1021},
      {0x2CF10095, mt29f1g08abada, "flip:1023/0,main=0.0", true, "check failed. <block 1023, page 0 >\r\n", 1023,
       1022, 1021},  // no ECC
      {kLargeId, k9f1g08u0b, "program:1023/0,after=1", true, "program spare failed. <block 1023, page 0 >\r\n", 1023,
       1022, 1021},
      {kLargeId, k9f1g08u0b, "flip:1023/0,spare=1.0", true, "oob check failed. <block 1023, page 0 >\r\n", 1023, 1022,
       1021},
      {kSmallId, hy27us08281a, "erase:1023", true, "erase failed. <block 1023>\r\n", 1023, 1022, 1021},
      {kLargeId, k9f1g08u0b, "erase:1023,after=1", false, "erase failed. <block 1023>\r\n", 1023, 1022, 1021},
      {kLargeId, k9f1g08u0b, "erase:1022,after=1", false, "erase failed. <block 1022>\r\n", 1022, 1023, 1021},
      {kSmallId, hy27us08281a, "erase:1023,after=1", false,
       "erase failed. <block 1023>\r\n" + kWriteError + "No space left to write bad block table\n", 1023, 1022, -1},
      {kSmallId, hy27us08281a, "erase:1022,after=1", false,
       "erase failed. <block 1022>\r\n" + kWriteError + "No space left to write bad block table\n", 1022, 1023, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chip.name << " " << c.fault);
    NandBoard b(nand_board(c.id, c.chip, {}, {c.fault}));
    ASSERT_EQ(nand_scan_bbt(), 0);
    std::string console = b.console();
    if (!c.at_start_up) {
      EXPECT_EQ(console, "Scanning device for bad blocks\r\n");
      b.soc.uart.clear_transcript();
      ASSERT_EQ(nand_mark_bad_block(500), 0);
      console = "Scanning device for bad blocks\r\n" + b.console();
    }
    const std::string tail = c.mirror < 0 ? "" : kWriteError;
    EXPECT_EQ(console, "Scanning device for bad blocks\r\n" + c.lines + tail);
    EXPECT_EQ(bbt_main_descr.block, c.main);
    EXPECT_EQ(bbt_mirror_descr.block, c.mirror);
    const std::uint8_t version = c.at_start_up ? 1 : 2;
    expect_copy(b, static_cast<std::uint32_t>(c.main), "Bbt0", version);
    if (c.mirror >= 0) expect_copy(b, static_cast<std::uint32_t>(c.mirror), "1tbB", version);
    EXPECT_EQ(nand_isbad_bbt(c.failed), NAND_BLOCK_WORN_BAD);
    EXPECT_EQ(_nand_is_bad_block(c.failed), NAND_BLOCK_WORN_BAD) << "marked on the flash";
    const test::FlashTable t = test::read_flash_table(b.soc.nand);
    EXPECT_EQ(t.main, static_cast<std::uint32_t>(c.main)) << "the search meets the main copy";
    EXPECT_EQ(t.entries[c.failed], test::FlashTable::kWorn);
    EXPECT_TRUE(b.soc.nand.partial_program_violations().empty());
  }
}

TEST(BbtLargeTable, ATableLargerThanAPageTakesTheFollowingPagesAndLoadsWhole) {
  struct Case {
    std::uint32_t id;
    const nand_chip_rec& chip;  // 512-byte pages
    std::uint32_t top;
  } cases[] = {{0xEC76A5C0, k9f1208, 4095}, {0xAD790000, hy27ua081g1m, 8191}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    const std::vector<std::uint32_t> bad{3000, c.top - 1, c.top};
    NandBoard b(nand_board(c.id, c.chip, bad));
    ASSERT_EQ(nand_scan_bbt(), 0);
    EXPECT_EQ(bbt_main_descr.block, static_cast<std::int32_t>(c.top - 2));
    expect_copy(b, c.top - 2, "Bbt0", 1);
    EXPECT_EQ(b.soc.nand.peek(c.top - 2, 1)[3000 / 4 - 512], 0xFC) << "entry 3000 on page 1";
    const tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
    EXPECT_TRUE(r.consistent());

    test::reset_bbt_state();
    ASSERT_EQ(nand_has_bbt(), 1);
    for (std::uint32_t bad_block : bad) EXPECT_EQ(nand_isbad_bbt(bad_block), NAND_BLOCK_FACTORY_BAD) << bad_block;
    EXPECT_EQ(nand_isbad_bbt(c.top - 3), NAND_BLOCK_GOOD);
  }
}

TEST(BbtBanks, BlocksOfFurtherBanksAnswerFromTheirMarkersAndNeverTouchTheTable) {
  // Four banks of 8192 blocks: block numbers reach 32767, far past the table's 8192 entries.
  NandBoard b(nand_board(0xECD35195, k9nbg08, {8197, 3 * 8192 + 7}, {}, 4));
  ASSERT_EQ(flnand.bank_count, 4u);
  ASSERT_EQ(nand_scan_bbt(), 0);
  EXPECT_EQ(b.console(), "Scanning device for bad blocks\r\n") << "the scan covers bank 0";
  EXPECT_EQ(nand_isbad_bbt(8197), NAND_BLOCK_FACTORY_BAD);
  EXPECT_EQ(nand_isbad_bbt(3 * 8192 + 7), NAND_BLOCK_FACTORY_BAD);
  EXPECT_EQ(nand_isbad_bbt(8198), NAND_BLOCK_GOOD);
  EXPECT_EQ(nand_isbad_bbt(5), NAND_BLOCK_GOOD) << "block 8197 is not block 5";
  const std::uint64_t spare_reads = b.ops(sim::NandOp::read_spare);
  EXPECT_EQ(nand_isbad_bbt(4 * 8192), NAND_BLOCK_FACTORY_BAD) << "behind the last bank: no such block";
  EXPECT_EQ(nand_isbad_bbt(0xFFFFFFFF), NAND_BLOCK_FACTORY_BAD);
  EXPECT_EQ(b.ops(sim::NandOp::read_spare), spare_reads) << "and nothing read for it";
  EXPECT_EQ(b.console(), "Scanning device for bad blocks\r\n");

  const std::vector<std::uint8_t> before(bbt, bbt + BBT_BYTES);
  ASSERT_EQ(nand_mark_bad_block(2 * 8192 + 9), 0);
  EXPECT_EQ(nand_is_bad_block(2 * 8192 + 9), NAND_BLOCK_WORN_BAD);
  EXPECT_EQ(std::vector<std::uint8_t>(bbt, bbt + BBT_BYTES), before);
}

TEST(BbtTools, ShowListsTheBadBlocksAndEraseRemovesBothCopies) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b, {5}));
  ASSERT_EQ(nand_scan_bbt(), 0);
  ASSERT_EQ(nand_mark_bad_block(500), 0);
  b.soc.uart.clear_transcript();
  EXPECT_EQ(nand_show_bbt(), 0);
  EXPECT_EQ(b.console(), "Bad block found at 5\r\nBad block found at 500\r\n");

  b.soc.uart.clear_transcript();
  EXPECT_EQ(nand_erase_bbt(), 0);
  EXPECT_EQ(b.console(), "Erase BBT done!\n\r");
  for (std::uint32_t blk : {1023u, 1022u}) {
    EXPECT_EQ(b.soc.nand.peek(blk, 0), std::vector<std::uint8_t>(2048 + 64, 0xFF)) << blk;
  }
  EXPECT_EQ(BBT_EXIST, 1);
  EXPECT_EQ(nand_isbad_bbt(500), NAND_BLOCK_WORN_BAD) << "the RAM table stays";
}

TEST(BbtTools, EraseStopsAtTheFirstFailingErase) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b, {}, {"erase:1022,after=1"}));
  ASSERT_EQ(nand_scan_bbt(), 0);
  b.soc.uart.clear_transcript();
  EXPECT_EQ(nand_erase_bbt(), -1);
  EXPECT_EQ(b.console(), "");
  EXPECT_EQ(b.soc.nand.peek(1023, 0), std::vector<std::uint8_t>(2048 + 64, 0xFF)) << "the main copy went first";
}

}  // namespace
}  // namespace kf
