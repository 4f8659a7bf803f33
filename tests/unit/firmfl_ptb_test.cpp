// The partition table on the simulated NAND flash and on a sector medium: the repairs before every
// write, where the table lands and where the readers find it (bad, worn and failing blocks), the hand-over
// to the meta record, the programming-flags word on every way out, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf_test/flprog_fixture.h"
#include "kf_test/inspect_fixture.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"
#include "sm/sm.h"
#include "tools/inspect/inspection.h"

namespace kf {
namespace {

using test::StartedBoard;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDefaultId = 0xADF1001D;  // 2048-byte pages: the table fills pages 0 and 1
constexpr std::uint32_t kSmallPageId = 0xEC76A5C0;  // k9f1208, 512-byte pages: pages 0 to 7
constexpr std::uint8_t kMagic[4] = {0xE6, 0xDF, 0x32, 0x87};
const std::string kCmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";

bool has_magic(const Bytes& t, std::size_t at) { return std::equal(kMagic, kMagic + 4, t.begin() + at); }

// The repairs of a table as the software that starts from the flash reads them, written without the
// firmware's code: a device area without its magic becomes zeros with flag 1, the command line and the
// magic; an entry 0 to 14 without its magic becomes 24 zeros and the magic; nothing else changes.
Bytes repaired(Bytes t) {
  if (!has_magic(t, 0x88A)) {
    std::fill(t.begin() + 0x380, t.begin() + 0x894, 0);
    t[0x3A1] = 1;
    std::copy(kCmdline.begin(), kCmdline.end(), t.begin() + 0x3A2);
    std::copy(kMagic, kMagic + 4, t.begin() + 0x88A);
  }
  for (std::size_t id = 0; id < 15; ++id) {
    if (has_magic(t, 28 * id + 24)) continue;
    std::fill(t.begin() + 28 * id, t.begin() + 28 * id + 24, 0);
    std::copy(kMagic, kMagic + 4, t.begin() + 28 * id + 24);
  }
  return t;
}

Bytes random_table(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes t(4096);
  for (std::uint8_t& b : t) b = static_cast<std::uint8_t>(rng());
  return t;
}

void set_magic(Bytes& t, std::size_t at) { std::copy(kMagic, kMagic + 4, t.begin() + at); }

alignas(32) part_table g_table;
alignas(32) part_table g_read;
alignas(32) std::uint8_t g_meta[PART_META_BYTES];

void load(part_table& table, const Bytes& b) { std::memcpy(&table, b.data(), sizeof table); }
Bytes bytes_of(const part_table& table) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&table);
  return Bytes(p, p + sizeof table);
}

std::uint32_t table_pages() { return PART_TABLE_BYTES / flnand.main_bytes; }
std::uint32_t meta_pages() { return PART_META_BYTES / flnand.main_bytes; }

TEST(PartTable, IsRepairedWrittenIntoTheFirstPtbBlockAndReadsBack) {
  Bytes valid = random_table(1);
  for (std::size_t id = 0; id < 32; ++id) set_magic(valid, 28 * id + 24);
  set_magic(valid, 0x88A);
  Bytes some_invalid = valid;
  for (std::size_t id : {2u, 14u, 15u, 31u}) some_invalid[28 * id + 24] ^= 0x01;
  Bytes device_invalid = valid;
  device_invalid[0x88D] = 0x86;

  struct Case {
    const char* what;
    std::uint32_t id;
    const nand_chip_rec& chip;
    Bytes before;  // empty: the table as a blank partition reads
  } cases[] = {
      {"blank, 2048-byte pages", kDefaultId, nand_db_default, {}},
      {"blank, 512-byte pages", kSmallPageId, k9f1208, {}},
      {"every magic valid", kDefaultId, nand_db_default, valid},
      {"entries 2, 14, 15 and 31 without magic", kDefaultId, nand_db_default, some_invalid},
      {"the device area without magic", kSmallPageId, k9f1208, device_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(c.id, c.chip);
    if (c.before.empty()) {
      std::memset(&g_table, 0x00, sizeof g_table);
      ASSERT_EQ(flprog_get_part_table(&g_table), 0);
      ASSERT_EQ(bytes_of(g_table), Bytes(4096, 0xFF)) << "a blank partition reads as 0xFF";
    } else {
      load(g_table, c.before);
    }
    const Bytes want = repaired(bytes_of(g_table));
    if (c.before.empty()) {
      EXPECT_TRUE(std::all_of(want.begin() + 15 * 28, want.begin() + 0x380, [](auto v) { return v == 0xFF; }));
      EXPECT_TRUE(std::all_of(want.begin() + 0x894, want.end(), [](auto v) { return v == 0xFF; }));
    }

    ASSERT_EQ(flprog_set_part_table(&g_table), 0);
    EXPECT_EQ(b.console(), "");
    EXPECT_EQ(bytes_of(g_table), want) << "the caller sees the repaired table";
    EXPECT_EQ(b.stored(1, 0, table_pages()), want);
    const Bytes meta = b.stored(1, table_pages(), meta_pages());
    EXPECT_EQ(meta[0x140] | meta[0x141] << 8 | meta[0x142] << 16 | static_cast<std::uint32_t>(meta[0x143]) << 24,
              META_MAGIC)
        << "the meta record follows the table";

    std::memset(&g_read, 0x00, sizeof g_read);
    ASSERT_EQ(flprog_get_part_table(&g_read), 0);
    EXPECT_EQ(bytes_of(g_read), want);
  }
}

TEST(PartTable, TheReaderAndBothWritersAgreeOnTheBlock) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> bad;
    std::vector<std::string> faults;
    bool wear_first;
    std::uint32_t block;
    std::string console;
  } cases[] = {
      {"the first ptb block factory bad", {1}, {}, false, 2, "initial bad block. <block 1>\r\nTry next block...\r\n"},
      {"the first ptb block worn bad, erased cleanly", {}, {}, true, 1, ""},
      {"a program fault in block 1", {}, {"program:1/1"}, false, 2,
       "program failed. <block 1, page 1>\r\nlate developed bad block. <block 1>\r\nTry next block...\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, c.bad, c.faults);
    if (c.wear_first) {
      ASSERT_EQ(nand_mark_bad_block(1), 0);
    }
    b.soc.uart.clear_transcript();
    load(g_table, random_table(2));
    ASSERT_EQ(flprog_set_part_table(&g_table), 0);
    EXPECT_EQ(b.console(), c.console);
    const Bytes want = bytes_of(g_table);
    EXPECT_EQ(b.stored(c.block, 0, 2), want);
    ASSERT_EQ(flprog_get_part_table(&g_read), 0);
    EXPECT_EQ(bytes_of(g_read), want);
    ASSERT_EQ(flprog_get_meta(g_meta), 0);
    EXPECT_EQ(Bytes(std::begin(g_meta), std::end(g_meta)), b.stored(c.block, 2, 1));
    EXPECT_EQ(g_meta[0x140], 0xBD) << "the meta record is in the table's block";
  }
}

// Two tables programmed by hand into blocks 1 and 2; the second page of block 1 fails its ECC check,
// at every read or once. A page that fails is read three times before its block is abandoned: a read
// error that does not come back costs no table (the next block is erased after every table write).
TEST(PartTable, AFailingPageAbandonsTheBlockAndTheReaderStartsTheNextOneFromPageZero) {
  const struct {
    const char* what;
    const char* fault;
    std::uint32_t table;  // the block whose table is read
    std::uint64_t reads;
  } cases[] = {
      {"every read of the page fails", "flip:1/1,main=5.5", 1, 1 + 3 + 2},
      {"one read of the page fails", "flip:1/1,main=5.5,once", 0, 1 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, {c.fault});
    const Bytes tables[2] = {random_table(3), random_table(4)};
    for (std::uint32_t k = 0; k < 2; ++k) {
      std::memcpy(page_data, tables[k].data(), 4096);
      ASSERT_EQ(nand_prog_pages(1 + k, 0, 2, page_data), 0);
    }
    const std::uint64_t reads = b.ops(sim::NandOp::read_main);
    ASSERT_EQ(flprog_get_part_table(&g_read), 0);
    EXPECT_EQ(bytes_of(g_read), tables[c.table]);
    EXPECT_EQ(b.ops(sim::NandOp::read_main) - reads, c.reads);
    EXPECT_EQ(b.console(), "");
  }
}

// The spare-data bit on before the call: the table must go out as plain pages all the same.
TEST(PartTable, TheProgrammingFlagsAreZeroDuringTheWriteAndRestoredOnEveryPath) {
  struct Case {
    const char* what;
    const char* boot;
    std::vector<std::string> faults;
    int result;
  } cases[] = {
      {"written", "nand", {}, 0},
      {"the write fails", "nand", {"erase:1", "erase:2"}, FLPROG_ERR_SET_PTB},
      {"the meta record fails", "nand", {"program:1/2"}, FLPROG_ERR_SET_META},
      {"a sector medium", "sd", {}, 0},
      {"neither medium", "spi", {}, FLPROG_ERR_SET_PTB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults, c.boot, 1, test::sector_card());
    if (std::string(c.boot) == "sd") b.start_card();
    flnand.prog_flags = 0x5A5A0001;
    load(g_table, random_table(5));
    EXPECT_EQ(flprog_set_part_table(&g_table), c.result);
    EXPECT_EQ(flnand.prog_flags, 0x5A5A0001u);
    if (c.result == 0 && std::string(c.boot) == "nand") {
      EXPECT_EQ(b.stored(1, 0, 2), bytes_of(g_table));
    }
  }
}

TEST(PartTable, SetFailuresPrintTheirLinesAndBuildNoMetaRecordUnlessTheTableIsWritten) {
  struct Case {
    const char* what;
    const char* boot;
    std::vector<std::string> faults;
    int result;
    std::string console;
  } cases[] = {
      {"erase faults on both ptb blocks", "nand", {"erase:1", "erase:2"}, FLPROG_ERR_SET_PTB,
       "erase failed. <block 1>\r\nTry next block...\r\nerase failed. <block 2>\r\nTry next block...\r\n"
       "Not enough space for programming this partition!\r\nSet ptb failed\r\n"},
      {"the meta record does not program", "nand", {"program:1/2"}, FLPROG_ERR_SET_META, "set meta failed\r\n"},
      {"neither medium", "spi", {}, FLPROG_ERR_SET_PTB, "Set ptb failed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults, c.boot);
    const std::uint64_t programs = b.ops(sim::NandOp::program_main);
    const std::uint64_t erases = b.ops(sim::NandOp::erase);
    load(g_table, random_table(6));
    EXPECT_EQ(flprog_set_part_table(&g_table), c.result);
    EXPECT_EQ(b.console(), c.console);
    if (c.result == FLPROG_ERR_SET_PTB) {
      for (std::uint32_t block : {1u, 2u}) EXPECT_EQ(b.stored(block, 0, 3), Bytes(3 * 2048, 0xFF)) << block;
    }
    if (std::string(c.boot) == "spi") {
      EXPECT_EQ(b.ops(sim::NandOp::program_main), programs) << "nothing written";
      EXPECT_EQ(b.ops(sim::NandOp::erase), erases);
    }
  }
}

TEST(PartTable, GetFailsWithATableOfFF) {
  struct Case {
    const char* what;
    const char* boot;
    std::uint32_t ptb_blocks;
    bool sector_read_fails;
    std::string driver_line;
  } cases[] = {
      {"no block reads", "nand", 2, false, ""},
      {"empty partition", "nand", 0, false, ""},
      {"neither medium", "spi", 2, false, ""},
      {"the sector read fails", "sd", 2, true, "sdmmc_read_sector() failed (0x00000020)\r\n"},
      {"a sector medium that is not initialised", "sd", 2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, {"flip:1/1,main=7.1", "flip:2/0,main=9.0"}, c.boot, 1,
                   test::sector_card({"read:4,crc"}));
    if (c.sector_read_fails) b.start_card();
    flnand.part_first_block[PART_PTB] = 1;
    flnand.part_block_count[PART_PTB] = c.ptb_blocks;
    std::memset(&g_read, 0xAA, sizeof g_read);
    EXPECT_EQ(flprog_get_part_table(&g_read), FLPROG_ERR_GET_PTB);
    EXPECT_EQ(b.console(), c.driver_line + "Get ptb failed\r\n");
    EXPECT_EQ(bytes_of(g_read), Bytes(4096, 0xFF));
  }
}

// On a sector medium the table is the first 4096 bytes of partition 1's sectors (ptb from sector 4),
// written by the sector loop and read back by it; no meta record is written. The third read of sector 5
// (the read-back of the last write) comes back with a bit flipped.
TEST(PartTable, OnASectorMediumTheTableIsTheStartOfPartitionOnesSectors) {
  StartedBoard b(kDefaultId, nand_db_default, {}, {}, "sd", 1, test::sector_card({"read:5,flip=9.2,after=2"}));
  b.start_card();
  sim::SdCard& card = b.soc.sd[0].card();
  const std::size_t from = b.soc.sd[0].transfer_log().size();
  const std::uint64_t programs = b.ops(sim::NandOp::program_main);
  std::memset(&g_table, 0xFF, sizeof g_table);
  ASSERT_EQ(flprog_set_part_table(&g_table), 0);
  const Bytes want = repaired(Bytes(4096, 0xFF));
  EXPECT_EQ(bytes_of(g_table), want);
  EXPECT_EQ(test::card_bytes(card, 4, 4096), want);
  EXPECT_EQ(test::sector_requests(b.soc.sd[0], from), (std::vector<test::SectorTransfer>{{'w', 4, 8}, {'r', 4, 8}}))
      << "nothing behind the table";
  EXPECT_EQ(b.ops(sim::NandOp::program_main), programs);

  // The saved card image, as the inspector reads a card: the table at ptb's first sector.
  const std::string image = test::temp_dump_path().replace_extension(".card").string();
  card.save_image(image);
  const tools::Inspection r = tools::inspect_card(tools::CardImage(image), nullptr);
  std::filesystem::remove(image);
  EXPECT_TRUE(r.agrees()) << r.disagreements[0];
  ASSERT_TRUE(r.table);
  EXPECT_TRUE(r.table->problems.empty());
  EXPECT_EQ(r.table->device_magic, PTB_MAGIC);
  EXPECT_EQ(r.table->flag, 1);
  EXPECT_EQ(r.table->cmdline, kCmdline);
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) EXPECT_TRUE(r.table->entries[id].valid() && r.table->entries[id].empty()) << id;
  EXPECT_FALSE(r.meta) << "no meta record on a card";

  std::memset(&g_read, 0x00, sizeof g_read);
  EXPECT_EQ(flprog_get_part_table(&g_read), 0);
  EXPECT_EQ(bytes_of(g_read), want);
  EXPECT_EQ(test::sector_requests(b.soc.sd[0], from).back(), (test::SectorTransfer{'r', 4, 8}));
  EXPECT_EQ(b.console(), "");

  // A table that does not read back is not written: the sector loop's lines, then the writer's.
  EXPECT_EQ(flprog_set_part_table(&g_table), FLPROG_ERR_SET_PTB);
  EXPECT_EQ(b.console(), "writing sector 4 len 4096 ... failed in verify\r\nSet ptb failed\r\n");
}

}  // namespace
}  // namespace kf
