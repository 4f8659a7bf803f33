// The partition erase on the simulated NAND flash and on a card of the SD models: which blocks or sectors
// are erased, the bad-block lines, failed erases and markings, the meta record behind the media
// partitions' ranges, the refused media, the reset of the table entry, and every console line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf_test/flprog_fixture.h"
#include "kf_test/inspect_fixture.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"
#include "sm/sm.h"

namespace kf {
namespace {

using test::SectorTransfer;
using test::StartedBoard;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDefaultId = 0xADF1001D;  // 1024 blocks of 64 pages of 2048 bytes

alignas(32) part_table g_table;

const part_entry kImage12 = {0x12, 1, 2, 3, 4, 5, PTB_MAGIC};
const part_entry kImage13 = {0x13, 6, 7, 8, 9, 10, PTB_MAGIC};
const part_entry kEmpty = {0, 0, 0, 0, 0, 0, PTB_MAGIC};

bool same(const part_entry& a, const part_entry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A table on the medium that describes images in partitions 12 and 13.
void seed_table() {
  std::memset(&g_table, 0xFF, sizeof g_table);
  g_table.entry[12] = kImage12;
  g_table.entry[13] = kImage13;
  ASSERT_EQ(flprog_set_part_table(&g_table), 0);
}

part_table read_table() {
  EXPECT_GE(flprog_get_part_table(&g_table), 0);
  return g_table;
}

std::vector<std::uint32_t> erase_counts(const StartedBoard& b) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t block = 0; block < nand_device_blocks(); ++block) counts.push_back(b.soc.nand.erase_count(block));
  return counts;
}

// The blocks erased since counts were taken; unless every block counts, without the blocks of the
// records that the erase rewrites on its way (the partition table's and the bad-block table's copies).
std::set<std::uint32_t> erased_since(const StartedBoard& b, const std::vector<std::uint32_t>& counts,
                                     bool every_block = false) {
  std::set<std::uint32_t> erased;
  for (std::uint32_t block = 0; block < counts.size(); ++block) {
    if (b.soc.nand.erase_count(block) != counts[block]) erased.insert(block);
  }
  if (!every_block) {
    for (std::int32_t block : {1, 2, bbt_main_descr.block, bbt_mirror_descr.block}) {
      erased.erase(static_cast<std::uint32_t>(block));
    }
  }
  return erased;
}

std::set<std::uint32_t> blocks(std::uint32_t first, std::uint32_t end, std::set<std::uint32_t> except = {}) {
  std::set<std::uint32_t> s;
  for (std::uint32_t block = first; block < end; ++block) {
    if (!except.count(block)) s.insert(block);
  }
  return s;
}

std::string initial_bad(std::uint32_t block) {
  return "initial bad block. <block " + std::to_string(block) + ">\r\nTry next block...\r\n";
}

// add at blocks 900 to 905 of the default part.
struct AddBoard : StartedBoard {
  explicit AddBoard(std::vector<std::uint32_t> bad = {}, std::vector<std::string> faults = {}, std::uint32_t count = 6)
      : StartedBoard(kDefaultId, nand_db_default, std::move(bad), std::move(faults)) {
    flnand.part_first_block[PART_ADD] = 900;
    flnand.part_block_count[PART_ADD] = count;
    seed_table();
    soc.uart.clear_transcript();
  }
};

TEST(PartitionErase, ErasesTheUsableBlocksOfAddAndResetsItsEntry) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> bad;
    std::uint32_t count;
    std::set<std::uint32_t> erased;
    std::string lines;
  } cases[] = {
      {"block 902 factory bad", {902}, 6, {900, 901, 903, 904, 905}, initial_bad(902)},
      {"the last block factory bad", {905}, 6, {900, 901, 902, 903, 904}, initial_bad(905)},
      {"no block", {}, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddBoard b(c.bad, {}, c.count);
    const auto counts = erase_counts(b);
    EXPECT_EQ(flprog_erase_partition(PART_ADD), 0);
    EXPECT_EQ(b.console(), "erase add ... \r\n" + c.lines + "done\r\n");
    EXPECT_EQ(erased_since(b, counts), c.erased);
    const part_table t = read_table();
    EXPECT_TRUE(same(t.entry[PART_ADD], kEmpty));
    EXPECT_TRUE(same(t.entry[12], kImage12));
  }
}

TEST(PartitionErase, AFailedEraseIsMarkedAndOnlyAFailedMarkingStopsTheErase) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    int result;
    std::string lines;
    std::set<std::uint32_t> erased;  // erases tried
  } cases[] = {
      {"the marking succeeds", {"erase:901"}, 0, " failed! <block 901>\r\ndone\r\n", blocks(900, 906)},
      {"the marking fails", {"erase:901", "program:901/2"}, FLPROG_ERR_PROGRAM,
       " failed! <block 901>\r\nmark bad block failed >> write spare data error.\r\n", {900, 901}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddBoard b({}, c.faults);
    const auto counts = erase_counts(b);
    const std::uint64_t programs = b.ops(sim::NandOp::program_main);
    EXPECT_EQ(flprog_erase_partition(PART_ADD), c.result);
    EXPECT_EQ(b.console(), "erase add ... \r\n" + c.lines);
    EXPECT_EQ(erased_since(b, counts), c.erased);
    EXPECT_EQ(nand_isbad_bbt(901), c.result == 0 ? NAND_BLOCK_WORN_BAD : NAND_BLOCK_GOOD);
    if (c.result == 0) {
      EXPECT_TRUE(same(read_table().entry[PART_ADD], kEmpty));
    } else {
      EXPECT_EQ(b.ops(sim::NandOp::program_main), programs) << "no table reset";
    }
  }
}

TEST(PartitionErase, TheTableItselfIsErasedWithoutAReset) {
  AddBoard b;
  const auto counts = erase_counts(b);
  const std::uint64_t programs = b.ops(sim::NandOp::program_main);
  EXPECT_EQ(flprog_erase_partition(PART_PTB), 0);
  EXPECT_EQ(b.console(), "erase ptb ... \r\ndone\r\n");
  EXPECT_EQ(erased_since(b, counts, true), blocks(1, 3));
  EXPECT_EQ(b.ops(sim::NandOp::program_main), programs) << "no table is written";
  EXPECT_EQ(b.stored(1, 0, 3), Bytes(3 * 2048, 0xFF));
}

// Every block of the device but the factory-bad ones, the bad-block table's copies in blocks 1022 and
// 1023 included; the table in RAM stays, and its next update writes both copies again.
TEST(PartitionErase, AllErasesEveryBlockButTheFactoryBadOnes) {
  StartedBoard b(kDefaultId, nand_db_default, {5, 700});
  seed_table();
  b.soc.uart.clear_transcript();
  const auto counts = erase_counts(b);
  const std::uint64_t programs = b.ops(sim::NandOp::program_main);
  EXPECT_EQ(flprog_erase_partition(PART_ALL), 0);
  EXPECT_EQ(b.console(), "erase all ... \r\n" + initial_bad(5) + initial_bad(700) + "done\r\n");
  EXPECT_EQ(erased_since(b, counts, true), blocks(0, 1024, {5, 700}));
  EXPECT_EQ(b.ops(sim::NandOp::program_main), programs) << "no table reset";
  tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
  EXPECT_FALSE(r.main || r.mirror);
  EXPECT_EQ(nand_has_bbt(), 1);

  ASSERT_EQ(nand_mark_bad_block(300), 0);
  r = test::inspect_bad_blocks(b.soc.nand);
  EXPECT_TRUE(r.consistent());
  ASSERT_TRUE(r.main && r.mirror);
  EXPECT_EQ(r.main->block, 1023u);
  EXPECT_EQ(r.mirror->block, 1022u);
}

// A range over the top of bank 0 leaves the bad-block table's blocks alone, as the block loops do; a
// factory-bad block among them is still announced.
TEST(PartitionErase, AnEraseOfOnePartitionLeavesTheBadBlockTablesBlocksAlone) {
  struct Case {
    std::vector<std::uint32_t> bad;
    std::set<std::uint32_t> erased;
    std::string lines;
    std::uint32_t main, mirror;
  } cases[] = {
      {{}, {1, 2, 1018, 1019, 1020, 1021}, "", 1023, 1022},  // and ptb's blocks, by the entry reset
      {{1023}, {1, 2, 1018, 1019, 1020}, initial_bad(1023), 1022, 1021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    AddBoard b(c.bad, {}, 6);
    flnand.part_first_block[PART_ADD] = 1018;
    const auto counts = erase_counts(b);
    EXPECT_EQ(flprog_erase_partition(PART_ADD), 0);
    EXPECT_EQ(b.console(), "erase add ... \r\n" + c.lines + "done\r\n");
    EXPECT_EQ(erased_since(b, counts, true), c.erased);
    const tools::BadBlockReport r = test::inspect_bad_blocks(b.soc.nand);
    EXPECT_TRUE(r.consistent());
    ASSERT_TRUE(r.main && r.mirror);
    EXPECT_EQ(r.main->block, c.main);
    EXPECT_EQ(r.mirror->block, c.mirror);
  }
}

TEST(PartitionErase, AMediumThatCannotBeErasedIsRefused) {
  struct Case {
    const char* what;
    const char* boot;
    std::uint32_t id, kind;  // kind 0: as start-up set it
    std::string first_line;
  } cases[] = {
      {"device kind 2", "nand", PART_ADD, 2, "erase add ... \r\n"},
      {"device kind 5", "nand", PART_ADD, PART_DEV_KIND5, "erase add ... \r\n"},
      {"all, on a boot medium without flash", "spi", PART_ALL, 0, "erase all ... \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, {}, c.boot);
    if (c.kind != 0) g_part_dev[c.id] = c.kind;
    const std::uint64_t erases = b.ops(sim::NandOp::erase);
    const std::uint64_t reads = b.ops(sim::NandOp::read_main);
    EXPECT_EQ(flprog_erase_partition(c.id), -1);
    EXPECT_EQ(b.console(), c.first_line);
    EXPECT_EQ(b.ops(sim::NandOp::erase), erases);
    EXPECT_EQ(b.ops(sim::NandOp::read_main), reads);
  }
}

void put32(Bytes& r, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A meta record whose media partitions lie where given, with its magic and CRC as the format has them.
Bytes meta_record(std::uint32_t id, std::uint32_t start, std::uint32_t count) {
  Bytes r(2048, 0);
  put32(r, 16 * id, start);
  put32(r, 16 * id + 4, count);
  put32(r, 0x140, 0x33219FBD);
  put32(r, 0x224, static_cast<std::uint32_t>(::crc32(0, r.data(), 0x224)));
  return r;
}

// Partition 1 holds a table and the given record in page 2 of block 1, on a part of two banks of 8192
// blocks (the bad-block table's copies at the top of bank 0).
TEST(PartitionErase, MediaPartitionsAreErasedOnlyFromAWholeRecordAndNeverOffTheDevice) {
  Bytes bad_crc = meta_record(PART_RAW, 100, 4);
  bad_crc[0x224] ^= 1;
  Bytes bad_magic = meta_record(PART_RAW, 100, 4);
  bad_magic[0x140] ^= 1;
  struct Case {
    const char* what;
    std::uint32_t id;
    Bytes record;  // empty: the record cannot be read
    int result;
    std::string lines;
    std::set<std::uint32_t> erased;
  } cases[] = {
      {"raw from a whole record", PART_RAW, meta_record(PART_RAW, 100, 4), 0, "done\r\n", blocks(100, 104)},
      {"a range that runs off the device ends at its last block", PART_CAL, meta_record(PART_CAL, 16380, 0xFFFFFFFF), 0,
       "done\r\n", blocks(16380, 16384)},
      {"a range behind the device", PART_PRF, meta_record(PART_PRF, 0xFFFFFFF0, 0x20), 0, "done\r\n", {}},
      {"an erased record", PART_STG, Bytes(2048, 0xFF), FLPROG_ERR_GET_META, "Get meta failed\r\n", {}},
      {"a record with a wrong CRC", PART_RAW, bad_crc, FLPROG_ERR_GET_META, "Get meta failed\r\n", {}},
      {"a record with a wrong magic", PART_RAW, bad_magic, FLPROG_ERR_GET_META, "Get meta failed\r\n", {}},
      {"an unreadable record, for add", PART_ADD, {}, FLPROG_ERR_GET_META, "Get meta failed\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(0xECD35195, k9wag08, {}, {}, "nand", 2);
    ASSERT_EQ(nand_device_blocks(), 16384u);
    flnand.part_first_block[PART_ADD] = 900;
    flnand.part_block_count[PART_ADD] = 6;
    if (c.record.empty()) {
      flnand.part_block_count[PART_PTB] = 0;
    } else {
      std::memset(page_data, 0xFF, 2 * 2048);
      std::memcpy(page_data + 2 * 2048, c.record.data(), 2048);
      ASSERT_EQ(nand_prog_pages(1, 0, 3, page_data), 0);
    }
    const auto counts = erase_counts(b);
    EXPECT_EQ(flprog_erase_partition(c.id), c.result);
    EXPECT_EQ(b.console(), "erase " + std::string(g_part_str[c.id]) + " ... \r\n" + c.lines);
    EXPECT_EQ(erased_since(b, counts), c.erased);
  }
}

TEST(PartitionErase, TheEntryResetRebuildsAnUnreadableTableAndReportsAnUnwritableOne) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    bool seed;
    int result;
    std::string lines;
    bool unreadable = false;
  } cases[] = {
      {"a table that cannot be read: its second page fails the ECC check in both blocks", {}, false, 0,
       "Get ptb failed\r\nCan't get ptb, erase it\r\ndone\r\n", true},
      {"a table that cannot be written", {"erase:1,after=1", "erase:2,after=1"}, true, FLPROG_ERR_SET_PTB,
       "erase failed. <block 1>\r\nTry next block...\r\nerase failed. <block 2>\r\nTry next block...\r\n"
       "Not enough space for programming this partition!\r\nSet ptb failed\r\nunable to update PTB!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults);
    flnand.part_first_block[PART_ADD] = 900;
    flnand.part_block_count[PART_ADD] = 6;
    if (c.seed) seed_table();
    // ECC bytes that no data has, until the table's write erases them.
    for (std::uint32_t block : {1u, 2u}) {
      if (c.unreadable) b.soc.nand.poke(block, 1, 2048 + sim::spare_layout(2048).ecc_byte(0), {0, 0, 0});
    }
    b.soc.uart.clear_transcript();
    EXPECT_EQ(flprog_erase_partition(PART_ADD), c.result);
    EXPECT_EQ(b.console(), "erase add ... \r\n" + c.lines);
    if (c.result == 0) {
      const part_table t = read_table();
      for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) EXPECT_TRUE(same(t.entry[id], kEmpty)) << id;
    }
  }
}

// The sector medium on a card: bst {0, 4}, ptb {4, 16}, add {100, 600}, every other range empty.
struct SectorBoard : StartedBoard {
  explicit SectorBoard(std::vector<std::string> card_faults = {})
      : StartedBoard(kDefaultId, nand_db_default, {}, {}, "sd", 1, test::sector_card(std::move(card_faults))) {
    start_card();
    for (sm_part_range& r : G_smdev.part) r = {0, 0};
    G_smdev.part[PART_BST] = {0, 4};
    G_smdev.part[PART_PTB] = {4, 16};
    G_smdev.part[PART_ADD] = {100, 600};
    flnand.part_block_count[PART_BST] = 1;
  }
  std::vector<SectorTransfer> transfers(std::size_t from = 0) const { return test::sector_requests(soc.sd[0], from); }
  // The first sector of every write command outside ptb from record `from` on, carried out or not.
  std::vector<std::uint32_t> writes_asked(std::size_t from) const {
    std::vector<std::uint32_t> sectors;
    for (const auto& [op, sector] : test::transfer_commands(soc.sd[0], from)) {
      if (op == 'w' && !in_ptb(sector)) sectors.push_back(sector);
    }
    return sectors;
  }
  static bool in_ptb(std::uint32_t sector) {
    return sector >= G_smdev.part[PART_PTB].start && sector < G_smdev.part[PART_PTB].start + G_smdev.part[PART_PTB].count;
  }
};

// The zeros go out from the zero buffer in three writes. A write whose command the card never receives
// fails its chunk (the table's write has sent one CMD25 before); the card stays ready for the next chunk.
TEST(PartitionErase, OnTheSectorMediumZerosGoOutInChunksOf256Sectors) {
  const std::string progress = "progress: 42%\rprogress: 85%\rprogress: 100%\r\r\n";
  const std::vector<SectorTransfer> chunks = {{'w', 100, 256}, {'w', 356, 256}, {'w', 612, 88}};
  struct Case {
    const char* what;
    std::uint32_t id;
    std::vector<std::string> card_faults;
    int result;
    std::string lines;
    std::vector<SectorTransfer> erases;
    std::vector<std::uint32_t> asked;  // the first sectors of the write commands but the table's
  } cases[] = {
      {"600 sectors", PART_ADD, {}, 0, "sector-media...\r\n" + progress + "done\r\ndone\r\n", chunks,
       {100, 356, 612}},
      {"the first chunk fails", PART_ADD, {"cmd:25,timeout,after=1,times=1"}, -1,
       "sector-media...\r\nsdmmc_write_sector() failed (0x00000001)\r\nfailed!\r\n" + progress,
       {chunks[1], chunks[2]}, {100, 356, 612}},
      {"bst", PART_BST, {}, 0, "stage 2: sector-media...\r\nprogress: 100%\r\r\ndone\r\ndone\r\n", {{'w', 0, 4}},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectorBoard b(c.card_faults);
    test::put_card_bytes(b.soc.sd[0].card(), 100, Bytes(600 * 512, 0x5A));
    test::put_card_bytes(b.soc.sd[0].card(), 0, Bytes(4 * 512, 0x5A));
    seed_table();
    const std::size_t seeded = b.soc.sd[0].transfer_log().size();
    const std::size_t commands = b.soc.sd[0].command_log().size();
    b.soc.uart.clear_transcript();
    EXPECT_EQ(flprog_erase_partition(c.id), c.result);
    EXPECT_EQ(b.console(), "erase " + std::string(g_part_str[c.id]) + " ... \r\n" + c.lines);
    std::vector<SectorTransfer> want = c.erases;
    if (c.result == 0) {
      // The table's reset: read, then written and read back by the sector loop.
      want.insert(want.end(), {{'r', 4, 8}, {'w', 4, 8}, {'r', 4, 8}});
    }
    EXPECT_EQ(b.transfers(seeded), want);
    EXPECT_EQ(b.writes_asked(commands), c.asked) << "every chunk is written";
    const auto& log = b.soc.sd[0].transfer_log();
    for (std::size_t i = seeded; i < log.size(); ++i) {
      if (!log[i].read && !SectorBoard::in_ptb(log[i].arg)) {
        EXPECT_EQ(log[i].sdma_start, g_hugebuf_addr) << "from the zero buffer";
      }
    }
    const sm_part_range range = G_smdev.part[c.id];
    const Bytes erased = test::card_bytes(b.soc.sd[0].card(), range.start, range.count * 512);
    if (c.result == 0) {
      EXPECT_EQ(erased, Bytes(range.count * 512, 0));
      const part_table t = read_table();
      EXPECT_TRUE(same(t.entry[c.id], kEmpty));
      EXPECT_TRUE(same(t.entry[12], kImage12));
    } else {
      EXPECT_EQ(Bytes(erased.begin(), erased.begin() + 256 * 512), Bytes(256 * 512, 0x5A)) << "the failed chunk";
      EXPECT_EQ(Bytes(erased.begin() + 256 * 512, erased.end()), Bytes(344 * 512, 0));
      EXPECT_TRUE(same(read_table().entry[c.id], kImage13)) << "no reset";
    }
  }
}

// Everything but stg: from sector 0 over ids 0 to 16 (420 sectors), then prf and cal together, or cal
// alone when prf has no sectors.
TEST(PartitionErase, AllOnTheSectorMediumSparesStg) {
  struct Case {
    const char* what;
    std::uint32_t prf_count;
    std::vector<SectorTransfer> erases;
    std::string progress;
  } cases[] = {
      {"prf and cal", 50, {{'w', 0, 256}, {'w', 256, 164}, {'w', 900, 110}},
       "progress: 48%\rprogress: 79%\rprogress: 100%\r"},
      {"cal alone", 0, {{'w', 0, 256}, {'w', 256, 164}, {'w', 950, 60}},
       "progress: 53%\rprogress: 87%\rprogress: 100%\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectorBoard b;
    G_smdev.part[PART_ADD] = {0, 0};
    G_smdev.part[PART_BLD] = {20, 300};
    G_smdev.part[PART_RAW] = {320, 100};
    G_smdev.part[PART_STG] = {500, 400};
    G_smdev.part[PART_PRF] = {900, c.prf_count};
    G_smdev.part[PART_CAL] = {950, 60};
    const std::size_t from = b.soc.sd[0].transfer_log().size();
    EXPECT_EQ(flprog_erase_partition(PART_ALL), 0);
    EXPECT_EQ(b.console(), "erase all ... \r\nstage 2: sector-media...\r\n"
                           "erase all partitions in sector-media except STG partition\r\n" +
                               c.progress + "\r\ndone\r\ndone\r\n");
    EXPECT_EQ(b.transfers(from), c.erases) << "no table reset";
  }
}

}  // namespace
}  // namespace kf
