// Bad-block markers and spare free areas on the simulated flash: the marker test in both layouts, the
// query with and without a table, marking with its failures, and the free-area fill and compare.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "kf_test/nand_fixture.h"
#include "nand/db.h"
#include "nand/nand_bb.h"

namespace kf {
namespace {

using test::kLargeId;
using test::kSmallId;
using test::nand_board;
using test::NandBoard;

struct Layout {
  const char* name;
  std::uint32_t id;
  const nand_chip_rec& chip;
  std::uint32_t marker;
};
const Layout kLayouts[] = {{"large", kLargeId, k9f1g08u0b, 0}, {"small", kSmallId, hy27us08281a, 5}};

void set_marker(NandBoard& b, const Layout& l, std::uint32_t block, std::uint32_t page, std::uint8_t v) {
  b.soc.nand.poke(block, page, l.chip.main_bytes + l.marker, {v});
}

std::uint8_t spare_byte(const NandBoard& b, std::uint32_t block, std::uint32_t page, std::uint32_t byte) {
  return b.soc.nand.peek(block, page)[flnand.main_bytes + byte];
}

TEST(NandMarkers, TheMarkerTestReadsPagesZeroToThreeOfEitherLayout) {
  struct Case {
    std::array<std::uint8_t, 4> markers;  // pages 0 to 3
    int answer;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, NAND_BLOCK_GOOD},        {{0xFF, 0xFF, 0x00, 0xFF}, NAND_BLOCK_WORN_BAD},
      {{0xFF, 0xFF, 0xFF, 0x7F}, NAND_BLOCK_WORN_BAD},    {{0x00, 0xFF, 0x00, 0xFF}, NAND_BLOCK_FACTORY_BAD},
      {{0xFF, 0x7F, 0xFF, 0xFF}, NAND_BLOCK_FACTORY_BAD},
  };
  for (const Layout& l : kLayouts) {
    NandBoard b(nand_board(l.id, l.chip));
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
      const std::uint32_t block = 10 + i;
      for (std::uint32_t p = 0; p < 4; ++p) set_marker(b, l, block, p, cases[i].markers[p]);
      EXPECT_EQ(_nand_is_bad_block(block), cases[i].answer) << l.name << " case " << i;
    }
    // Byte 0 of a small page's spare area is free data, byte 5 of a large page's is reserved: neither marks.
    b.soc.nand.poke(20, 0, l.chip.main_bytes + (l.marker == 5 ? 0 : 5), {0x00});
    EXPECT_EQ(_nand_is_bad_block(20), NAND_BLOCK_GOOD) << l.name;
    EXPECT_EQ(b.console(), "");
  }
}

TEST(NandMarkers, AnUnreadableSpareAreaAnswersFactoryBadWithOneMessage) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b));
  // Block 1024 lies in a bank that does not answer: the spare read fails.
  EXPECT_EQ(_nand_is_bad_block(1024), NAND_BLOCK_FACTORY_BAD);
  EXPECT_EQ(b.console(), "check bad block failed >> read spare data error.\r\n");
}

TEST(NandMarkers, TheQueryAnswersFromThePresentTableWithoutReadingTheFlash) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b));
  set_marker(b, kLayouts[0], 7, 2, 0x00);
  EXPECT_EQ(nand_is_bad_block(7), NAND_BLOCK_WORN_BAD) << "no table on the flash: the markers answer";

  BBT_EXIST = 1;  // a present table in which block 7 is factory bad
  bbt[1] = 0x03 << 6;
  const std::uint64_t spare_reads = b.ops(sim::NandOp::read_spare);
  EXPECT_EQ(nand_is_bad_block(7), NAND_BLOCK_FACTORY_BAD);
  EXPECT_EQ(b.ops(sim::NandOp::read_spare), spare_reads);
  EXPECT_EQ(_nand_is_bad_block(7), NAND_BLOCK_WORN_BAD) << "the marker test always reads the flash";
  EXPECT_GT(b.ops(sim::NandOp::read_spare), spare_reads);
  EXPECT_EQ(b.console(), "");
}

// The marks go onto the erased block, each page's mark its only program since the erase. A block that
// will not erase keeps what it holds and takes the marks over it; a mark already set is not programmed
// again.
TEST(NandMarking, ErasesTheBlockThenWritesTheLateMarksOfPagesTwoAndThree) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    bool page2_marked;  // before the marking
    bool erased;
  } cases[] = {
      {"erasable", {}, false, true},
      {"erase fails", {"erase:30"}, false, false},
      {"erase fails, page 2 marked already", {"erase:30"}, true, false},
  };
  for (const Layout& l : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << l.name << ", " << c.what);
      NandBoard b(nand_board(l.id, l.chip, {}, c.faults));
      BBT_EXIST = 0;  // no table
      b.soc.nand.poke(30, 2, l.chip.main_bytes + 1, {0x5A});  // free data already in page 2's spare area
      b.soc.nand.poke(30, 2, 0, {0x12, 0x34});
      if (c.page2_marked) set_marker(b, l, 30, 2, 0x00);
      ASSERT_EQ(nand_mark_bad_block(30), 0);
      EXPECT_EQ(spare_byte(b, 30, 2, l.marker), 0x00);
      EXPECT_EQ(spare_byte(b, 30, 3, l.marker), 0x00);
      EXPECT_EQ(spare_byte(b, 30, 2, 1), c.erased ? 0xFF : 0x5A) << "programming 0xFF leaves other bytes as they were";
      EXPECT_EQ(b.soc.nand.peek(30, 2)[1], c.erased ? 0xFF : 0x34);
      EXPECT_EQ(b.soc.nand.programs_since_erase(30, 2), c.page2_marked ? 0u : 1u);
      EXPECT_EQ(b.soc.nand.programs_since_erase(30, 3), 1u);
      EXPECT_EQ(spare_byte(b, 30, 0, l.marker), 0xFF);
      EXPECT_EQ(b.console(), "");
    }
  }
}

TEST(NandMarking, StopsAtTheFirstFailingStepAndLeavesPageThreeUntouched) {
  std::vector<std::string> stuck;  // every bit of page 2's marker flipped on read: it reads back 0xFF
  for (int bit = 0; bit < 8; ++bit) stuck.push_back("flip:40/2,spare=0." + std::to_string(bit));
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::string console;
  } cases[] = {
      {"program", {"program:40/2"}, "mark bad block failed >> write spare data error.\r\n"},
      {"verify", stuck, "mark bad block failed >> verify failed at block 40\r\n"},
  };
  for (const Case& c : cases) {
    NandBoard b(nand_board(kLargeId, k9f1g08u0b, {}, c.faults));
    BBT_EXIST = 1;  // a table that must stay as it was
    EXPECT_EQ(nand_mark_bad_block(40), -1) << c.name;
    EXPECT_EQ(b.console(), c.console) << c.name;
    EXPECT_EQ(b.soc.nand.programs_since_erase(40, 3), 0u) << c.name;
    EXPECT_EQ(bbt[10], 0) << c.name;
    EXPECT_EQ(b.ops(sim::NandOp::erase), 1u) << c.name << ": the marking's own erase, no table rewrite";
  }
}

TEST(NandMarking, WithATableTheBlockBecomesWornBadThereAndBlockZeroIsClearedInstead) {
  NandBoard b(nand_board(kLargeId, k9f1g08u0b, {0}));
  ASSERT_EQ(nand_scan_bbt(), 0);
  ASSERT_EQ(nand_isbad_bbt(0), NAND_BLOCK_FACTORY_BAD);
  ASSERT_EQ(nand_mark_bad_block(500), 0);
  EXPECT_EQ(nand_is_bad_block(500), NAND_BLOCK_WORN_BAD);
  EXPECT_EQ(bbt_main_descr.version, 2);

  // A block number of 0 means no block to mark: the update clears entry 0. The factory-bad block is
  // marked without an erase, and keeps its initial marks.
  ASSERT_EQ(nand_mark_bad_block(0), 0);
  EXPECT_EQ(spare_byte(b, 0, 2, 0), 0x00);
  EXPECT_EQ(spare_byte(b, 0, 3, 0), 0x00);
  EXPECT_EQ(spare_byte(b, 0, 0, 0), 0x00);
  EXPECT_EQ(b.soc.nand.factory_bad_erases(), 0u);
  EXPECT_EQ(nand_isbad_bbt(0), NAND_BLOCK_GOOD);
  EXPECT_EQ(bbt_main_descr.version, 3);
}

TEST(NandFreeAreas, FillPacksDataIntoTheFreeBytesInTableOrder) {
  std::uint8_t data[40];
  for (std::uint8_t i = 0; i < 40; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);

  std::uint8_t small[16];
  ASSERT_EQ(nand_fill_oob(data, small, 512, 16), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(small, small + 16),
            (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA5, 0xA6,
                                       0xA7, 0xA8, 0xA9}));

  std::uint8_t large[64];
  ASSERT_EQ(nand_fill_oob(data, large, 2048, 64), 0);
  for (std::uint32_t i = 0, n = 0; i < 64; ++i) {
    const bool free = (i % 16 >= 1 && i % 16 <= 7) || i % 16 >= 13;  // 1-7, 13-15, 17-23, ... 61-63
    if (!free) {
      EXPECT_EQ(large[i], 0xFF) << i;
    } else {
      EXPECT_EQ(large[i], data[n++]) << i;
    }
  }
  EXPECT_EQ(large[61], 0xA0 + 37);
  EXPECT_EQ(large[63], 0xA0 + 39);

  std::uint8_t untouched[16] = {};
  EXPECT_EQ(nand_fill_oob(data, untouched, 4096, 16), -1);
  EXPECT_EQ(untouched[0], 0);
}

TEST(NandFreeAreas, CompareCountsTheFreeAreasThatDiffer) {
  std::uint8_t a[64], b[64];
  std::memset(a, 0xFF, sizeof a);
  std::memcpy(b, a, sizeof b);
  for (std::uint32_t i : {0u, 8u, 9u, 10u, 11u, 12u, 16u}) b[i] = 0;  // marker, ECC and reserved bytes
  EXPECT_EQ(memcmp_oob(a, b, 2048), 0);
  b[1] = 0;
  b[63] = 0;
  EXPECT_EQ(memcmp_oob(a, b, 2048), 2);
  b[7] = 0;  // same area as byte 1
  EXPECT_EQ(memcmp_oob(a, b, 2048), 2);

  std::memcpy(b, a, sizeof b);
  b[5] = 0;  // the small-page marker
  EXPECT_EQ(memcmp_oob(a, b, 512), 0);
  b[15] = 0;
  EXPECT_EQ(memcmp_oob(a, b, 512), 1);
  EXPECT_EQ(memcmp_oob(a, b, 1024), -1);
}

}  // namespace
}  // namespace kf
