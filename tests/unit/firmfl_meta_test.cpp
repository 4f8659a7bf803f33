// The meta record: built from the names, the device kinds and the ranges of every partition, written
// behind the partition table on both page sizes and read back; its failure paths; and the sector-medium
// boot, on which nothing is sized or written and the reader touches no device.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bld/memset.h"
#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf/soc.h"
#include "kf_test/flprog_fixture.h"
#include "nand/nand_bb.h"
#include "sm/sm.h"

namespace kf {
namespace {

constexpr std::uint32_t kDefaultId = 0xADF1001D;

struct Range {
  std::uint32_t start, count;
};
using Ranges = std::array<Range, PART_DEV_COUNT>;

// The default part: 1024 blocks of 128 KiB.
const Ranges kDefaultRanges = {{{0, 1}, {1, 2}, {3, 2}, {5, 2}, {0, 0}, {7, 160}, {0, 0}, {0, 0}, {0, 0}, {167, 208},
                                {375, 36}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {411, 72}, {0, 0}, {483, 523}, {1006, 7},
                                {1013, 9}}};
// k9f1208: 4096 blocks of 16 KiB.
const Ranges kSmallPageRanges = {{{0, 1}, {1, 16}, {17, 16}, {33, 16}, {0, 0}, {49, 1280}, {0, 0}, {0, 0}, {0, 0},
                                  {1329, 1664}, {2993, 288}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {3281, 408}, {0, 0},
                                  {3689, 347}, {4036, 21}, {4057, 37}}};

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The record as the software that starts from the flash expects it, built without the firmware's code.
std::vector<std::uint8_t> expected_record(const Ranges& ranges, std::uint32_t kind) {
  static const char* const names[] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom",
                                      "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};
  std::vector<std::uint8_t> r(2048, 0);
  for (std::size_t id = 0; id < PART_DEV_COUNT; ++id) {
    put32(r, 16 * id, ranges[id].start);
    put32(r, 16 * id + 4, ranges[id].count);
    std::memcpy(&r[16 * id + 8], names[id], std::strlen(names[id]));
    put32(r, 0x144 + 4 * id, kind);
  }
  put32(r, 0x140, 0x33219FBD);
  put32(r, 0x224, static_cast<std::uint32_t>(::crc32(0, r.data(), 0x224)));
  return r;
}

using MetaBoard = test::StartedBoard;

alignas(32) std::uint8_t g_meta[PART_META_BYTES];

bool all_bytes(const std::vector<std::uint8_t>& b, std::uint8_t v) {
  return std::all_of(b.begin(), b.end(), [v](std::uint8_t x) { return x == v; });
}

TEST(MetaRecord, IsWrittenBehindThePartitionTableAndReadsBack) {
  struct Case {
    const char* what;
    std::uint32_t id;
    const nand_chip_rec& chip;
    const Ranges& ranges;
    std::vector<std::uint32_t> bad;
    std::uint32_t block, first_page, pages;
    bool wear_first = false;
  } cases[] = {
      {"2048-byte pages", kDefaultId, nand_db_default, kDefaultRanges, {}, 1, 2, 1},
      {"512-byte pages", 0xEC76A5C0, k9f1208, kSmallPageRanges, {}, 1, 8, 4},
      {"the first ptb block factory bad", kDefaultId, nand_db_default, kDefaultRanges, {1}, 2, 2, 1},
      {"the first ptb block worn bad", kDefaultId, nand_db_default, kDefaultRanges, {}, 2, 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaBoard b(c.id, c.chip, c.bad);
    if (c.wear_first) {
      ASSERT_EQ(nand_mark_bad_block(1), 0);
    }
    ASSERT_EQ(flprog_set_meta(), 0);
    EXPECT_EQ(b.console(), "");
    const std::vector<std::uint8_t> record = b.stored(c.block, c.first_page, c.pages);
    EXPECT_EQ(record, expected_record(c.ranges, PART_DEV_NAND));
    // Programmed without an erase into pages that the table write left erased; nothing else is written.
    EXPECT_TRUE(all_bytes(b.stored(c.block, 0, c.first_page), 0xFF));
    EXPECT_TRUE(all_bytes(b.stored(c.block, c.first_page + c.pages, c.pages), 0xFF));
    for (std::uint32_t id = PART_RAW; id <= PART_CAL; ++id) {
      EXPECT_EQ(flnand.part_first_block[id], c.ranges[id].start) << g_part_str[id];
      EXPECT_EQ(flnand.part_block_count[id], c.ranges[id].count) << g_part_str[id];
    }

    std::fill(std::begin(g_meta), std::end(g_meta), 0xAA);
    ASSERT_EQ(flprog_get_meta(g_meta), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(std::begin(g_meta), std::end(g_meta)), record);
  }
}

TEST(MetaRecord, SetFailsWhenTheRecordDoesNotReadBackOrTheMediumHasNoPlace) {
  struct Case {
    const char* what;
    const char* boot;
    std::vector<std::uint32_t> bad;
    std::vector<std::string> faults;
    int result;
    std::string console;
  } cases[] = {
      {"the record's page does not program", "nand", {}, {"program:1/2"}, FLPROG_ERR_SET_META, "set meta failed\r\n"},
      {"the record reads back wrong", "nand", {}, {"flip:1/2,main=100.3"}, FLPROG_ERR_SET_META, "set meta failed\r\n"},
      {"a boot medium without flash", "spi", {}, {}, FLPROG_ERR_SET_META, "set meta failed\r\n"},
      {"no unmarked block in ptb: nothing written", "nand", {1, 2}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaBoard b(kDefaultId, nand_db_default, c.bad, c.faults, c.boot);
    const std::uint64_t programs = b.ops(sim::NandOp::program_main);
    EXPECT_EQ(flprog_set_meta(), c.result);
    EXPECT_EQ(b.console(), c.console);
    if (c.result == 0) {
      EXPECT_EQ(b.ops(sim::NandOp::program_main), programs);
    }
  }
}

// Records programmed page by page into blocks 1 and 2 (the ptb blocks); the one in block 1 has a page
// that cannot be read, so the reader goes on to block 2 and reads the same pages there, whatever the
// record holds.
TEST(MetaRecord, GetTakesTheFirstUnmarkedBlockWhoseRecordReads) {
  MetaBoard b(0xEC730000, k9f2808, {}, {"flip:1/10,main=5.5"});
  std::vector<std::uint8_t> records[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    records[k].assign(PART_META_BYTES, static_cast<std::uint8_t>(0x30 + k));  // no magic, no CRC
    for (std::uint32_t j = 0; j < 4; ++j) {
      std::memcpy(page_data, records[k].data() + 512 * j, 512);
      ASSERT_EQ(nand_prog_pages(1 + k, 8 + j, 1, page_data), 0);
    }
  }
  const std::uint64_t reads = b.ops(sim::NandOp::read_main);
  ASSERT_EQ(flprog_get_meta(g_meta), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(g_meta), std::end(g_meta)), records[1]);
  EXPECT_EQ(b.console(), "");
  EXPECT_EQ(b.ops(sim::NandOp::read_main) - reads, 2u + 3u + 4u) << "block 1 abandoned at its third page, read three times";
}

TEST(MetaRecord, GetFailsWithABufferOfFF) {
  struct Case {
    const char* what;
    const char* boot;
    std::uint32_t ptb_blocks;
  } cases[] = {
      {"no block reads", "nand", 2},
      {"empty partition", "nand", 0},
      {"a boot medium without flash", "spi", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaBoard b(kDefaultId, nand_db_default, {}, {"flip:1/2,main=7.1", "flip:2/2,main=9.0"}, c.boot);
    flnand.part_first_block[PART_PTB] = 1;
    flnand.part_block_count[PART_PTB] = c.ptb_blocks;
    std::fill(std::begin(g_meta), std::end(g_meta), 0xAA);
    EXPECT_EQ(flprog_get_meta(g_meta), FLPROG_ERR_GET_META);
    EXPECT_EQ(b.console(), "Get meta failed\r\n");
    EXPECT_TRUE(std::all_of(std::begin(g_meta), std::end(g_meta), [](std::uint8_t v) { return v == 0xFF; }));
  }
}

bool touches_sd_host(const std::vector<sim::Access>& accesses) {
  return std::any_of(accesses.begin(), accesses.end(), [](const sim::Access& a) {
    return (a.addr >= SD_HOST0_BASE && a.addr < SD_HOST0_BASE + 0x1000) ||
           (a.addr >= SD_HOST1_BASE && a.addr < SD_HOST1_BASE + 0x1000);
  });
}

// On a sector-medium boot every partition has kind 3 and its sector range from the sector-medium device;
// nothing is sized, flnand keeps its media words and nothing is written.
TEST(MetaRecord, ASectorMediumBootBuildsTheRecordFromTheSectorRanges) {
  MetaBoard b(kDefaultId, nand_db_default, {}, {}, "sd");
  Ranges ranges{};
  for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) {
    ranges[id] = {1000 * id, 7 + id};
    G_smdev.part[id] = {ranges[id].start, ranges[id].count};
  }
  for (std::uint32_t id = PART_RAW; id <= PART_CAL; ++id) flnand.part_first_block[id] = 0x5A5A0000 + id;
  const std::uint64_t programs = b.ops(sim::NandOp::program_main);
  const std::uint64_t spare_reads = b.ops(sim::NandOp::read_spare);

  EXPECT_EQ(flprog_set_meta(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(page_data, page_data + PART_META_BYTES), expected_record(ranges, PART_DEV_SM));
  EXPECT_TRUE(std::all_of(page_data + PART_META_BYTES, page_data + FIRMFL_BUF_BYTES, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(b.console(), "");
  EXPECT_EQ(b.ops(sim::NandOp::program_main), programs);
  EXPECT_EQ(b.ops(sim::NandOp::read_spare), spare_reads);
  for (std::uint32_t id = PART_RAW; id <= PART_CAL; ++id) EXPECT_EQ(flnand.part_first_block[id], 0x5A5A0000 + id);
  EXPECT_EQ(fw_prog_log.entry[PART_CAL].status, 0);

  // The reader fails at once, with a device that was never laid out (sector size 0) and with one whose
  // sector size is known but that is not initialised.
  for (std::uint32_t sector_size : {0u, 512u}) {
    SCOPED_TRACE(sector_size);
    G_smdev.sector_size = sector_size;
    b.soc.uart.clear_transcript();
    b.soc.bus.clear_accesses();
    b.soc.bus.record_accesses(true);
    std::fill(std::begin(g_meta), std::end(g_meta), 0xAA);
    EXPECT_EQ(flprog_get_meta(g_meta), FLPROG_ERR_GET_META);
    b.soc.bus.record_accesses(false);
    EXPECT_FALSE(touches_sd_host(b.soc.bus.accesses()));
    EXPECT_EQ(b.console(), "Get meta failed\r\n");
    EXPECT_TRUE(std::all_of(std::begin(g_meta), std::end(g_meta), [](std::uint8_t v) { return v == 0xFF; }));
  }
  // Taking the record into flnand does nothing on a sector medium.
  const flnand_info before = flnand;
  EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
  EXPECT_EQ(std::memcmp(&before, &flnand, sizeof flnand), 0);
}

TEST(MetaRecord, UpdateTakesTheNandRangesIntoFlnand) {
  MetaBoard b(kDefaultId, nand_db_default);
  ASSERT_EQ(flprog_set_meta(), 0);
  const flnand_info written = flnand;
  for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) {
    if (id == PART_PTB) continue;  // where the reader finds the record
    flnand.part_first_block[id] = 0xDEAD;
    flnand.part_block_count[id] = 0xBEEF;
  }
  EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
  EXPECT_EQ(std::memcmp(&written, &flnand, sizeof flnand), 0);

  // A record that cannot be read changes nothing and its failure is returned.
  flnand.part_block_count[PART_PTB] = 0;
  const flnand_info before = flnand;
  EXPECT_EQ(flprog_update_part_info_from_meta(), FLPROG_ERR_GET_META);
  EXPECT_EQ(std::memcmp(&before, &flnand, sizeof flnand), 0);
}

}  // namespace
}  // namespace kf
