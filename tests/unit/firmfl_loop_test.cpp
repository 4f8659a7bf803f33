// The NAND write loops against the simulated flash: bad-block tests with and without a bad-block table,
// the erase of the blocks behind the data, every failure with its console lines, the relocation of a
// failed block's data, the spare-data stream on both page sizes, the last partial page, and a seeded
// randomised run over faulty flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "flprog/output.h"
#include "kf_test/flash_judge.h"
#include "kf_test/nand_fixture.h"
#include "kf_test/nand_stream.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"

namespace kf {
namespace {

using test::expect_written;

using Loop = int (*)(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, progress_fn);

struct NamedLoop {
  const char* name;
  Loop run;
};
const NamedLoop kBothLoops[] = {{"relocating", nand_prog_block_loop}, {"boot strap", nand_prog_block_loop_ns}};

constexpr const char* kNoSpace = "Not enough space for programming this partition!\r\n";

std::uint32_t marker_byte() { return flnand.main_bytes + (flnand.main_bytes == 512 ? 5 : 0); }
std::uint8_t marker(const sim::NandFlash& nand, std::uint32_t block, std::uint32_t page) {
  return nand.peek(block, page)[marker_byte()];
}
bool late_marked(const sim::NandFlash& nand, std::uint32_t block) {
  return marker(nand, block, 2) != 0xFF && marker(nand, block, 3) != 0xFF;
}

// A board whose driver is set up, with a bad-block table built at start-up or with none.
struct Flash : test::NandBoard {
  Flash(const sim::Scenario& s, bool table) : NandBoard(s) {
    if (table) {
      nand_scan_bbt();
    } else {
      BBT_EXIST = 0;
    }
    soc.uart.clear_transcript();
  }
  Flash(const nand_chip_rec& chip, bool table, std::vector<std::string> faults = {},
        std::vector<std::uint32_t> bad = {})
      : Flash(test::nand_board(test::nand_id(chip), chip, std::move(bad), std::move(faults)), table) {}

  std::uint8_t marker(std::uint32_t block, std::uint32_t page) const { return kf::marker(soc.nand, block, page); }
  bool late_marked(std::uint32_t block) const { return kf::late_marked(soc.nand, block); }
  void set_marker(std::uint32_t block, std::uint32_t page) { soc.nand.poke(block, page, marker_byte(), {0x00}); }
  void dirty(std::uint32_t block) { soc.nand.poke(block, 7, 0, {0x12, 0x34}); }
};

alignas(32) std::uint8_t g_data[4 * 135168 + 4096];

void fill_random(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng());
}

std::string progress_lines(std::initializer_list<int> percents) {
  std::string s;
  for (int p : percents) s += "progress: " + std::to_string(p) + "%\r";
  return s;
}

TEST(NandProgLoops, AnEmptyRangeFails) {
  Flash f(k9f1g08u0b, true);
  fill_random(g_data, 2048, 1);
  const std::uint64_t erases = f.ops(sim::NandOp::erase);
  EXPECT_EQ(nand_prog_block_loop(g_data, 2048, 40, 0, output_progress), -6);
  EXPECT_EQ(f.console(), kNoSpace);
  f.soc.uart.clear_transcript();
  EXPECT_EQ(nand_prog_block_loop_ns(g_data, 2048, 40, 0, output_progress), -6);
  EXPECT_EQ(f.console(), "") << "the boot strap loop fails silently";
  EXPECT_EQ(f.ops(sim::NandOp::erase), erases);
}

// 2.5 blocks of data over six blocks of which the fifth is factory bad: the third block is half written,
// the blocks behind it are erased (the bad one skipped), and progress stops at 100.
TEST(NandProgLoops, DataEndingInsideABlockLeavesTheRestErased) {
  for (const NamedLoop& loop : kBothLoops) {
    SCOPED_TRACE(loop.name);
    Flash f(k9f1g08u0b, true, {}, {44});
    const std::uint32_t length = 2 * 131072 + 65536 + 100;
    fill_random(g_data, length, 2);
    for (std::uint32_t b : {42u, 43u, 45u}) f.dirty(b);
    ASSERT_EQ(loop.run(g_data, length, 40, 6, output_progress), 0);
    EXPECT_EQ(f.console(), progress_lines({39, 79, 100}) + "initial bad block. <block 44>\r\nTry next block...\r\n");
    expect_written(f.soc.nand, {40, 41, 42, 43, 45}, g_data, length, false);
    EXPECT_EQ(f.soc.nand.factory_bad_erases(), 0u);
    EXPECT_EQ(f.soc.nand.erase_count(44), 0u);
  }
}

TEST(NandProgLoops, OnlyFactoryBadBlocksAreSkipped) {
  struct Case {
    const char* what;
    bool table;
    std::uint32_t marked_page;  // marker set on block 41 before start-up
    bool skipped;
  } cases[] = {
      {"table, initial mark", true, 1, true},
      {"table, late mark (worn bad)", true, 2, false},
      {"no table, page-1 mark", false, 1, true},
      {"no table, page-2 mark", false, 2, false},
      {"no table, page-3 mark", false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flash f(k9f1g08u0b, false);
    f.set_marker(41, c.marked_page);
    if (c.table) {
      nand_scan_bbt();
      ASSERT_EQ(nand_isbad_bbt(41), c.skipped ? 1 : 2);
      f.soc.uart.clear_transcript();
    }
    const std::uint32_t length = 3 * 131072;
    fill_random(g_data, length, 3);
    ASSERT_EQ(nand_prog_block_loop(g_data, length, 40, 4, nullptr), 0);
    if (c.skipped) {
      EXPECT_EQ(f.console(), "initial bad block. <block 41>\r\nTry next block...\r\n");
      expect_written(f.soc.nand, {40, 42, 43}, g_data, length, false);
      EXPECT_EQ(f.soc.nand.erase_count(41), 0u);
    } else {
      EXPECT_EQ(f.console(), "");
      expect_written(f.soc.nand, {40, 41, 42}, g_data, length, false);
      EXPECT_EQ(f.marker(41, c.marked_page), 0xFF) << "the erase cleared the mark";
      if (c.table) {
        EXPECT_EQ(nand_isbad_bbt(41), 0) << "and the table entry";
      }
    }
  }
}

// One and a half blocks into blocks 40 to 43, block 40 failing: it is marked, blocks 41 and 42 take the
// data from their first pages, block 43 is erased.
TEST(NandProgLoops, AFailingBlockIsMarkedAndItsDataMovesOn) {
  struct Case {
    const nand_chip_rec& chip;
    std::string fault;
    bool spare_stream;
    std::string lines;
  } cases[] = {
      {k9f1g08u0b, "program:40/5", false, "program failed. <block 40, page 5>\r\n"},
      {k9f1g08u0b, "flip:40/5,main=100.2", false, "read failed. <block 40, page 5>\r\n"},
      {mt29f1g08abada, "flip:40/5,main=100.2", false, "check failed. <block 40, page 5>\r\n"},
      {k9f1g08u0b, "program:40/5", true, "program spare failed. <block 40, page 5>\r\n"},
      {k9f1g08u0b, "flip:40/5,spare=1.0", true, "oob check failed. <block 40, page 5>\r\n"},
      {k9f2808, "flip:40/5,spare=11.7", true, "oob check failed. <block 40, page 5>\r\n"},
  };
  for (const Case& c : cases) {
    for (bool table : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.fault << (c.spare_stream ? " with the spare stream" : "")
                                      << (table ? " with a table" : " without a table"));
      std::vector<std::string> faults = {c.fault};
      if (c.spare_stream && c.fault.starts_with("program")) faults = {"program:40/5,after=1"};  // the spare
      Flash f(c.chip, table, faults);
      flnand.prog_flags = c.spare_stream ? FLNAND_PROG_SPARE : 0;
      const std::uint32_t record = flnand.main_bytes + (c.spare_stream ? flnand.spare_bytes : 0);
      const std::uint32_t length = record * flnand.block_pages * 3 / 2;
      fill_random(g_data, length, 4);
      ASSERT_EQ(nand_prog_block_loop(g_data, length, 40, 4, output_progress), 0);
      EXPECT_EQ(f.console(), c.lines + "late developed bad block. <block 40>\r\nTry next block...\r\n" +
                                 progress_lines({66, 100}));
      EXPECT_TRUE(f.late_marked(40));
      if (table) {
        EXPECT_EQ(nand_isbad_bbt(40), 2);
      }
      expect_written(f.soc.nand, {41, 42, 43}, g_data, length, c.spare_stream);
    }
  }
}

TEST(NandProgLoops, AFailedEraseMarksTheBlock) {
  for (bool table : {true, false}) {
    SCOPED_TRACE(table ? "with a table" : "without a table");
    Flash f(k9f1g08u0b, table, {"erase:41"});
    const std::uint32_t length = 131072 + 2048;
    fill_random(g_data, length, 5);
    ASSERT_EQ(nand_prog_block_loop(g_data, length, 40, 4, output_progress), 0);
    EXPECT_EQ(f.console(), progress_lines({98}) + "erase failed. <block 41>\r\nTry next block...\r\n" +
                               progress_lines({100}));
    EXPECT_TRUE(f.late_marked(41));
    if (table) {
      EXPECT_EQ(nand_isbad_bbt(41), 2);
    }
    expect_written(f.soc.nand, {40, 42, 43}, g_data, length, false);
  }
}

// Block 40 fails, and marking it fails at its page-2 spare program: nothing further is touched.
TEST(NandProgLoops, AFailedMarkingEndsTheWrite) {
  struct Case {
    std::vector<std::string> faults;
    std::string first_line;
  } cases[] = {
      {{"program:40/5", "program:40/2,after=1"}, "program failed. <block 40, page 5>\r\n"},
      {{"erase:40", "program:40/2"}, "erase failed. <block 40>\r\nTry next block...\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults[0]);
    Flash f(k9f1g08u0b, true, c.faults);
    const std::uint32_t length = 2 * 131072;
    fill_random(g_data, length, 6);
    EXPECT_EQ(nand_prog_block_loop(g_data, length, 40, 4, output_progress), -6);
    EXPECT_EQ(f.console(), c.first_line + "mark bad block failed >> write spare data error.\r\n");
    EXPECT_EQ(f.soc.nand.erase_count(41), 0u);
  }
}

TEST(NandProgLoops, TheBootStrapLoopNeverMovesData) {
  struct Case {
    std::string fault;
    std::string lines;
  } cases[] = {
      {"flip:40/5,main=100.2", "check failed. <block 40, page 5>\r\n"},
      {"program:40/5", "program failed. <block 40, page 5>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Flash f(mt29f1g08abada, true, {c.fault});
    const std::uint32_t length = 2 * 131072;
    fill_random(g_data, length, 7);
    EXPECT_EQ(nand_prog_block_loop_ns(g_data, length, 40, 4, output_progress), -6);
    EXPECT_EQ(f.console(), c.lines);
    EXPECT_FALSE(f.late_marked(40));
    EXPECT_EQ(nand_isbad_bbt(40), 0);
    EXPECT_EQ(f.soc.nand.erase_count(41), 0u);
  }
}

TEST(NandProgLoops, TheBootStrapLoopProgramsABlockWhoseEraseFailed) {
  struct Case {
    std::string fault;
    std::uint32_t length;
    int result;
    std::string console;
  } cases[] = {
      {"erase:40", 2048, 0, "erase failed. <block 40>\r\nTry to program...\r\n" + progress_lines({100})},
      // A failed erase in the middle of the erase-only blocks is left behind by the next clean one ...
      {"erase:41", 2048, 0, progress_lines({100}) + "erase failed. <block 41>\r\nTry to program...\r\n"},
      // ... but one of the range's last block fails the write.
      {"erase:42", 2048, -6, progress_lines({100}) + "erase failed. <block 42>\r\nTry to program...\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Flash f(k9f1g08u0b, true, {c.fault});
    fill_random(g_data, c.length, 8);
    EXPECT_EQ(nand_prog_block_loop_ns(g_data, c.length, 40, 3, output_progress), c.result);
    EXPECT_EQ(f.console(), c.console);
    expect_written(f.soc.nand, {40}, g_data, c.length, false);
    for (std::uint32_t b : {40u, 41u, 42u}) EXPECT_FALSE(f.late_marked(b)) << b;
  }
}

TEST(NandProgLoops, RunningOutOfBlocks) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    std::vector<std::uint32_t> bad;
    std::uint32_t blocks;  // of data
    std::string relocating, boot_strap;
  } cases[] = {
      {"data longer than the range", {}, {}, 3, progress_lines({33, 66}) + kNoSpace, progress_lines({33, 66})},
      {"the last block fails", {"program:41/0"}, {}, 2,
       progress_lines({50}) + "program failed. <block 41, page 0>\r\nlate developed bad block. <block 41>\r\n"
                              "Try next block...\r\n" + kNoSpace,
       progress_lines({50}) + "program failed. <block 41, page 0>\r\n"},
      {"factory-bad last block", {}, {41}, 2,
       progress_lines({50}) + "initial bad block. <block 41>\r\nTry next block...\r\n" + kNoSpace,
       progress_lines({50}) + "initial bad block. <block 41>\r\nTry next block...\r\n"},
  };
  for (const Case& c : cases) {
    for (const NamedLoop& loop : kBothLoops) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << loop.name);
      Flash f(k9f1g08u0b, true, c.faults, c.bad);
      fill_random(g_data, c.blocks * 131072, 9);
      EXPECT_EQ(loop.run(g_data, c.blocks * 131072, 40, 2, output_progress), -6);
      EXPECT_EQ(f.console(), loop.run == nand_prog_block_loop ? c.relocating : c.boot_strap);
    }
  }
}

// A range reaching past the device's last block (a partition map larger than the part) ends there: the
// blocks that do not exist are not announced as bad, and data that needs them does not fit.
TEST(NandProgLoops, ARangeEndsAtTheLastBlockOfTheDevice) {
  for (const NamedLoop& loop : kBothLoops) {
    SCOPED_TRACE(loop.name);
    Flash f(k9f1g08u0b, false);
    fill_random(g_data, 2 * 131072, 10);
    EXPECT_EQ(loop.run(g_data, 2 * 131072, 1023, 5, output_progress), -6);
    EXPECT_EQ(f.console(), progress_lines({50}) + (loop.run == nand_prog_block_loop ? kNoSpace : ""));
    EXPECT_EQ(loop.run(g_data, 131072, 1024, 5, output_progress), -6);
  }
}

// The blocks of the bad-block table, at the top of bank 0, are passed over without a word and never
// erased: the copies, and a block above them that failed to take one. Data that needs them does not fit.
TEST(NandProgLoops, TheBlocksOfTheBadBlockTableAreLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> bad;
    std::vector<std::string> faults;
    std::vector<std::uint32_t> data_blocks;  // of the range 1019 to 1023
    std::uint32_t main, mirror;
    std::string lines;
  } cases[] = {
      {"copies in 1023 and 1022", {}, {}, {1019, 1020, 1021}, 1023, 1022, ""},
      {"1023 factory bad", {1023}, {}, {1019, 1020}, 1022, 1021, "initial bad block. <block 1023>\r\nTry next block...\r\n"},
      {"1023 failed to take its copy", {}, {"erase:1023"}, {1019, 1020}, 1022, 1021, ""},
  };
  for (const Case& c : cases) {
    for (const NamedLoop& loop : kBothLoops) {
      for (std::uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << loop.name << (extra ? ", a block too many" : ""));
        Flash f(k9f1g08u0b, true, c.faults, c.bad);
        if (!c.faults.empty()) {
          ASSERT_EQ(nand_mark_bad_block(500), 0);  // the update that moves the copies
        }
        ASSERT_EQ(bbt_main_descr.block, static_cast<std::int32_t>(c.main));
        ASSERT_EQ(bbt_mirror_descr.block, static_cast<std::int32_t>(c.mirror));
        std::vector<std::uint32_t> erases;
        for (std::uint32_t b = 1019; b < 1024; ++b) erases.push_back(f.soc.nand.erase_count(b));
        f.soc.uart.clear_transcript();
        const std::uint32_t length = static_cast<std::uint32_t>(c.data_blocks.size() + extra) * 131072;
        fill_random(g_data, length, 13);
        EXPECT_EQ(loop.run(g_data, length, 1019, 5, nullptr), extra ? -6 : 0);
        EXPECT_EQ(f.console(), c.lines + (extra && loop.run == nand_prog_block_loop ? kNoSpace : ""));
        if (!extra) expect_written(f.soc.nand, c.data_blocks, g_data, length, false);
        for (std::uint32_t b = 1019; b < 1024; ++b) {
          const bool data = std::count(c.data_blocks.begin(), c.data_blocks.end(), b) != 0;
          EXPECT_EQ(f.soc.nand.erase_count(b), erases[b - 1019] + (data ? 1 : 0)) << "block " << b;
        }
        const test::FlashTable t = test::read_flash_table(f.soc.nand);
        EXPECT_EQ(t.main, c.main);
        EXPECT_EQ(t.mirror, c.mirror);
      }
    }
  }
}

TEST(NandProgLoops, AFactoryBadBlockAfterCompleteDataDoesNotMatter) {
  for (const NamedLoop& loop : kBothLoops) {
    SCOPED_TRACE(loop.name);
    Flash f(k9f1g08u0b, true, {}, {41});
    fill_random(g_data, 131072, 10);
    EXPECT_EQ(loop.run(g_data, 131072, 40, 2, output_progress), 0);
    EXPECT_EQ(f.console(), progress_lines({100}) + "initial bad block. <block 41>\r\nTry next block...\r\n");
  }
  // A boot strap of one page whose only block is factory bad.
  Flash f(k9f1g08u0b, true, {}, {40});
  EXPECT_EQ(nand_prog_block_loop_ns(g_data, 2048, 40, 1, output_progress), -6);
  EXPECT_EQ(f.console(), "initial bad block. <block 40>\r\nTry next block...\r\n");
}

// Records of main bytes and a whole spare area; the free bytes land in the free areas, packed, and the
// marker and ECC bytes are never taken from the data. The boot strap loop never uses the stream.
TEST(NandProgLoops, TheSpareStreamFillsTheFreeSpareBytes) {
  for (const nand_chip_rec* chip : {&k9f1g08u0b, &k9f2808}) {
    SCOPED_TRACE(chip->name);
    Flash f(*chip, true);
    flnand.prog_flags = FLNAND_PROG_SPARE;
    const std::uint32_t main = flnand.main_bytes;
    const std::uint32_t per_block = (main + flnand.spare_bytes) * flnand.block_pages;
    EXPECT_EQ(per_block, main == 2048 ? 135168u : 16896u);
    const std::uint32_t length = 2 * per_block;
    fill_random(g_data, length, 11);
    ASSERT_EQ(nand_prog_block_loop(g_data, length, 40, 3, output_progress), 0);
    EXPECT_EQ(f.console(), progress_lines({50, 100}));
    expect_written(f.soc.nand, {40, 41, 42}, g_data, length, true);
    const std::vector<std::uint8_t> page0 = f.soc.nand.peek(40, 0);
    EXPECT_EQ(page0[main + (main == 2048 ? 1 : 0)], g_data[main]) << "the first byte behind the main data";
    EXPECT_EQ(f.marker(41, 0), 0xFF);
    EXPECT_EQ(f.soc.nand.partial_program_violations().size(), 0u);

    f.soc.uart.clear_transcript();
    ASSERT_EQ(nand_prog_block_loop_ns(g_data, main * flnand.block_pages, 40, 1, output_progress), 0);
    expect_written(f.soc.nand, {40}, g_data, main * flnand.block_pages, false);
  }
}

// The data ends inside a page, and the bytes behind it in memory are not the caller's: the page reads
// 0xFF behind the data, in the main area and in the free spare bytes.
TEST(NandProgLoops, APartialLastPageIsPaddedWithErasedBytes) {
  struct Tail {
    std::uint8_t data[3 * 2112];
    std::uint8_t after[4096];
  };
  alignas(32) static Tail tail;
  struct Case {
    const char* what;
    Loop run;
    bool spare_stream;
    std::uint32_t length;
  } cases[] = {
      {"relocating, main bytes", nand_prog_block_loop, false, 2 * 2048 + 1000},
      {"boot strap, main bytes", nand_prog_block_loop_ns, false, 2 * 2048 + 1000},
      {"relocating, record ending in its main bytes", nand_prog_block_loop, true, 2 * 2112 + 1000},
      {"relocating, record ending in its free bytes", nand_prog_block_loop, true, 2 * 2112 + 2048 + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flash f(k9f1g08u0b, true);
    flnand.prog_flags = c.spare_stream ? FLNAND_PROG_SPARE : 0;
    std::uint8_t* data = tail.data + sizeof tail.data - c.length;
    fill_random(data, c.length, 12);
    std::fill(std::begin(tail.after), std::end(tail.after), 0x5A);
    ASSERT_EQ(c.run(data, c.length, 40, 1, nullptr), 0);
    EXPECT_EQ(expect_written(f.soc.nand, {40}, data, c.length, c.spare_stream), 0u);
  }
}

// Many writes over faulty flash: a write either succeeds with the whole stream in the range's usable
// blocks, in order, or fails with -6. Every block that failed is marked on flash and in the table.
TEST(NandProgLoops, RandomFaultsNeverGiveSuccessWithWrongData) {
  std::mt19937 rng(20260611);
  const nand_chip_rec* chips[] = {&k9f1g08u0b, &k9f2808, &mt29f1g08abada};
  int successes = 0;
  for (int board = 0; board < 10; ++board) {
    const nand_chip_rec& chip = *chips[rng() % 3];
    sim::Scenario s = test::nand_board(test::nand_id(chip), chip);
    sim::Fault random;
    random.kind = sim::FaultKind::random;
    random.rates = {0.05, 0.02 + 0.02 * (rng() % 2), 0.002 * (1 + rng() % 3), 0.001 * (rng() % 3)};
    s.nand.faults.push_back(random);
    s.nand.seed = rng();
    Flash f(s, true);
    // Four writes into separate ranges of the board.
    for (std::uint32_t write = 0; write < 4; ++write) {
      const bool spare_stream = rng() % 2 == 0;
      flnand.prog_flags = spare_stream ? FLNAND_PROG_SPARE : 0;
      const std::uint32_t per_block =
          (flnand.main_bytes + (spare_stream ? flnand.spare_bytes : 0)) * flnand.block_pages;
      const std::uint32_t length = 1 + rng() % (per_block * (flnand.main_bytes == 512 ? 16 : 4));
      const std::uint32_t first = 8 + 100 * write + rng() % 50;
      const std::uint32_t count = (length + per_block - 1) / per_block + rng() % 5;
      fill_random(g_data, length, rng());
      SCOPED_TRACE(testing::Message() << "board " << board << " " << chip.name << " length " << length << " blocks "
                                      << first << "+" << count << (spare_stream ? " spare stream" : ""));
      const std::size_t fired_before = f.soc.nand.fired().size();

      const int rc = nand_prog_block_loop(g_data, length, first, count, nullptr);
      ASSERT_TRUE(rc == 0 || rc == -6) << rc;
      const std::vector<sim::FiredFault> fired(f.soc.nand.fired().begin() + fired_before, f.soc.nand.fired().end());
      auto failing = [&](const sim::FiredFault& e) {
        return e.kind != sim::FaultKind::read_flip && e.block >= first && e.block < first + count;
      };
      std::uint32_t last_failed = 0;
      for (const sim::FiredFault& e : fired) {
        if (failing(e)) last_failed = e.block;
      }
      // Every failed erase or program fails its block, which is marked; only a write that ended on a
      // failed marking leaves that last block unmarked.
      for (const sim::FiredFault& e : fired) {
        if (failing(e) && !(rc != 0 && e.block == last_failed)) {
          EXPECT_EQ(nand_isbad_bbt(e.block), 2) << e.what;
        }
      }
      std::vector<std::uint32_t> usable;
      for (std::uint32_t blk = first; blk < first + count; ++blk) {
        const int answer = nand_isbad_bbt(blk);
        if (answer == 0) usable.push_back(blk);
        if (answer != 1) {
          EXPECT_EQ(answer == 2, f.late_marked(blk)) << "table and flash disagree on block " << blk;
        }
      }
      if (rc == 0) {
        ++successes;
        EXPECT_EQ(expect_written(f.soc.nand, usable, g_data, length, spare_stream), 0u);
      }
    }
    EXPECT_EQ(f.soc.nand.factory_bad_erases(), 0u);
  }
  EXPECT_GT(successes, 10);
}

}  // namespace
}  // namespace kf
