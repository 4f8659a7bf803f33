// The media-partition sizing on the simulated NAND: the layouts of whole devices, how bad blocks move
// and grow the ranges, the partitions that do not fit with their console lines, log statuses and result
// words, and walks that meet the device's edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bld/memset.h"
#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf_test/nand_fixture.h"
#include "nand/nand_bb.h"

namespace kf {
namespace {

// Feeds a table of simulated devices to flprog_size_media and compares everything it leaves
// behind: the five ranges, the console text, the log statuses and the result words. Each case
// powers a fresh board, runs nand_dev_init, and only then overrides fields of the global flnand,
// because start-up fills them in. The log and result block are globals too, so they are cleared
// before each sizing. Two further tests check that a recorded failure outlives a later good
// sizing, and the zone arithmetic on its own.
constexpr std::uint32_t kDefaultId = 0xADF1001D;
constexpr std::uint32_t kAsLaidOut = ~0u;  // the firmware partitions as start-up lays them out

// Little-endian read that needs no alignment. The top byte is widened before its shift, since a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t le32_at(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Ranges {
  media_range raw, stg, prf, cal;
};

// The defaults describe the default part in one bank with no bad blocks, so a case names only what
// differs. Ranges left out of expect are {0, 0} and are compared as such: where cal overlaps, prf,
// raw and stg must come back empty.
struct LayoutCase {
  const char* what;
  std::uint32_t id = kDefaultId;
  const nand_chip_rec* chip = &nand_db_default;
  unsigned banks = 1;
  std::vector<std::uint32_t> bad = {};   // factory bad
  std::vector<std::uint32_t> worn = {};  // late marks before start-up
  // Total of blocks taken by the firmware partitions, which is also where raw would start. With
  // 909, raw ends at 981 and the 25 blocks up to prf at 1006 become stg; with 910 only 24 remain
  // and stg stays empty.
  std::uint32_t used = kAsLaidOut;
  std::uint32_t device = 0;  // when not 0: the blocks of a smaller device
  std::uint32_t bank_count = 1;
  Ranges expect = {};
  std::string console = "";
  std::uint32_t failed = 0;  // the media partition whose status and result word are set, 0 for none
};

// The result of each media partition that the sizing reports: its log status and its result word.
struct Failure {
  std::int32_t status;
  std::uint32_t word;
};

// Maps a media partition to the status and word expected when it does not fit. Any other id,
// including the 0 passed for partitions that did not fail, expects both to be zero.
Failure failure_of(std::uint32_t id) {
  switch (id) {
    case PART_RAW: return {-23, 0x0B600000};
    case PART_PRF: return {-25, 0x0B040000};
    case PART_CAL: return {-26, 0x0B080000};
    default: return {0, 0};
  }
}

// Must stay defined above kCases, as must kDefaultLayout: the table copies them while it is
// initialised, and objects in one file are initialised in the order of their definitions.
const std::string kOverlap = "Warning: Partition overlapped!!\r\n";

// The default part: 1024 blocks of 128 KiB, firmware partitions in blocks 0 to 410.
const Ranges kDefaultLayout = {{411, 72}, {483, 523}, {1006, 7}, {1013, 9}};

// The expected ranges follow from walking down from the device's end. On the default part two
// unmarked blocks stay free at the top, so the end area starts at 1022, cal takes 1013 to 1021 and
// prf 1006 to 1012. A factory-bad block lengthens the range it falls in: with 1015 bad, cal is
// 1012 to 1021, ten blocks of which nine are usable, and prf moves down by one. An overlap's need
// is the distance by which it passes its limit: raw at 950 would end at 1022, 16 blocks past prf's
// start.
const LayoutCase kCases[] = {
    {.what = "the default part", .expect = kDefaultLayout},
    {.what = "512-byte pages, 4096 blocks of 16 KiB", .id = 0xEC76A5C0, .chip = &k9f1208,
     .expect = {{3281, 408}, {3689, 347}, {4036, 21}, {4057, 37}}},
    {.what = "16384 blocks of 128 KiB in two banks: stg ends at a multiple of its 16 zones", .id = 0xECD35195,
     .chip = &k9wag08, .banks = 2, .bank_count = 2,
     .expect = {{411, 72}, {483, 15869}, {16366, 7}, {16373, 9}}},
    {.what = "a factory-bad block inside cal", .bad = {1015},
     .expect = {{411, 72}, {483, 522}, {1005, 7}, {1012, 10}}},
    {.what = "a worn block inside cal", .worn = {1015}, .expect = kDefaultLayout},
    {.what = "a marked block among the top blocks", .bad = {1023},
     .expect = {{411, 72}, {483, 522}, {1005, 7}, {1012, 9}}},
    {.what = "a factory-bad block inside raw", .bad = {450},
     .expect = {{411, 73}, {484, 522}, {1006, 7}, {1013, 9}}},
    {.what = "used equal to the end area start", .used = 1022,
     .console = "Exceed 0 blocks. No space for media partition!\r\n", .failed = PART_CAL},
    {.what = "used above the end area start", .used = 1030,
     .console = "Exceed 8 blocks. No space for media partition!\r\n", .failed = PART_CAL},
    {.what = "cal overlaps", .used = 1020, .expect = {.cal = {1013, 9}},
     .console = "Need 7 more blocks (917504 bytes) for CAL partition.\r\n" + kOverlap, .failed = PART_CAL},
    {.what = "used equal to cal start: prf overlaps by its need", .used = 1013,
     .expect = {.prf = {1006, 7}, .cal = {1013, 9}},
     .console = "Need 7 more blocks (917504 bytes) for PRF partition.\r\n" + kOverlap, .failed = PART_PRF},
    {.what = "raw overlaps", .used = 950, .expect = {.raw = {950, 72}, .prf = {1006, 7}, .cal = {1013, 9}},
     .console = "Need 16 more blocks (2097152 bytes) for RAW partition.\r\n" + kOverlap, .failed = PART_RAW},
    {.what = "used equal to prf start: raw overlaps and is cut at the last block", .used = 1006,
     .expect = {.raw = {1006, 18}, .prf = {1006, 7}, .cal = {1013, 9}},
     .console = "Need 72 more blocks (9437184 bytes) for RAW partition.\r\n" + kOverlap, .failed = PART_RAW},
    {.what = "no stg: raw ends at prf", .used = 934, .expect = {.raw = {934, 72}, .prf = {1006, 7}, .cal = {1013, 9}}},
    {.what = "no stg: 24 blocks left, not more than the reserve", .used = 910,
     .expect = {.raw = {910, 72}, .prf = {1006, 7}, .cal = {1013, 9}}},
    {.what = "25 blocks left make a stg", .used = 909,
     .expect = {{909, 72}, {981, 25}, {1006, 7}, {1013, 9}}},
    {.what = "a 16 MiB part: the firmware partitions run past the device", .id = 0xEC730000, .chip = &k9f2808,
     .console = "Exceed 2259 blocks. No space for media partition!\r\n", .failed = PART_CAL},
    {.what = "a bank probe that found no bank sizes bank 0", .bank_count = 0, .expect = kDefaultLayout},
    {.what = "prf would start below block 0: cut there", .used = 3, .device = 16,
     .expect = {.prf = {0, 5}, .cal = {5, 9}},
     .console = "Need 5 more blocks (655360 bytes) for PRF partition.\r\n" + kOverlap, .failed = PART_PRF},
    {.what = "cal would start below block 0: cut there", .used = 3, .device = 10, .expect = {.cal = {0, 8}},
     .console = "Need 4 more blocks (524288 bytes) for CAL partition.\r\n" + kOverlap, .failed = PART_CAL},
    {.what = "fewer than two unmarked blocks: all end area", .bad = {1}, .used = 3, .device = 2,
     .console = "Exceed 3 blocks. No space for media partition!\r\n", .failed = PART_CAL},
};

void expect_range(const media_range& got, const media_range& want, const char* name) {
  EXPECT_EQ(got.start, want.start) << name;
  EXPECT_EQ(got.count, want.count) << name;
}

TEST(MediaSizing, LaysOutTheMediaPartitionsAndReportsThoseThatDoNotFit) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::PoweredNandBoard b(test::nand_board(c.id, *c.chip, c.bad, {}, c.banks));
    // A late mark is a zero in the first spare byte of page 2, just behind the main bytes. It has
    // to be there before nand_dev_init scans the device, and unlike a factory mark it must not
    // change the layout.
    for (std::uint32_t block : c.worn) b.soc.nand.poke(block, 2, c.chip->main_bytes, {0x00});
    nand_dev_init();
    // Confirms that start-up found the banks of the model before the next line replaces the count,
    // which one case sets to 0.
    ASSERT_EQ(flnand.bank_count, c.banks);
    flnand.bank_count = c.bank_count;
    // Shrinking the device makes the downward walk hit block 0. With 16 blocks, cal takes 5 to 13
    // and prf would start at -2: it is cut to {0, 5}, while the printed need still counts from -2,
    // so 3 + 2 = 5.
    if (c.device != 0) flnand.bank_blocks = c.device;
    if (c.used != kAsLaidOut) {
      // Only the sum of the counts matters to these cases, so one partition carries the whole
      // total and the others are emptied.
      for (std::uint32_t& count : flnand.part_block_count) count = 0;
      flnand.part_block_count[PART_ADC] = c.used;
    }
    bzero(&fw_prog_log, sizeof fw_prog_log);
    bzero(__kilnflash_result, sizeof(result_block));
    // Drops whatever start-up printed, so that the console holds the sizing's lines alone.
    b.soc.uart.clear_transcript();

    media_layout layout;
    // Fills the layout with a pattern so that a range the sizing fails to write shows up, even
    // where {0, 0} is expected.
    std::memset(&layout, 0xA5, sizeof layout);
    flprog_size_media(layout);
    expect_range(layout.part[PART_RAW - PART_RAW], c.expect.raw, "raw");
    expect_range(layout.part[PART_STG2 - PART_RAW], {0, 0}, "stg2");
    expect_range(layout.part[PART_STG - PART_RAW], c.expect.stg, "stg");
    expect_range(layout.part[PART_PRF - PART_RAW], c.expect.prf, "prf");
    expect_range(layout.part[PART_CAL - PART_RAW], c.expect.cal, "cal");
    EXPECT_EQ(b.console(), c.console);
    // Checks every media partition, not just the failed one, so a status or word set for the wrong
    // partition is caught.
    for (std::uint32_t id = PART_RAW; id <= PART_CAL; ++id) {
      const Failure f = failure_of(id == c.failed ? id : 0);
      EXPECT_EQ(fw_prog_log.entry[id].status, f.status) << g_part_str[id];
      // The partition words start after the first two words of the result block, hence the 2.
      EXPECT_EQ(le32_at(__kilnflash_result + 4 * (2 + id)), f.word) << g_part_str[id];
    }
  }
}

// A status or result word once set stays for the run: a later sizing that fits clears nothing, and the
// result word replaces whatever the word held.
TEST(MediaSizing, AFailureStaysForTheRun) {
  test::PoweredNandBoard b(test::nand_board(kDefaultId, nand_db_default));
  nand_dev_init();
  bzero(&fw_prog_log, sizeof fw_prog_log);
  // A non-zero old value tells replacing from merging: OR-ing the new word into it would not give
  // 0x0B040000.
  flprog_result_block().part_result[PART_PRF] = 0x12345678;
  const std::uint32_t laid_out = flnand.part_block_count[PART_ADC];
  // The firmware partitions end at 411 on this part, so adding 1013 - 411 = 602 blocks moves their
  // end to 1013, the start of cal, and prf no longer fits.
  flnand.part_block_count[PART_ADC] = laid_out + 1013 - 411;
  media_layout layout;
  flprog_size_media(layout);
  EXPECT_EQ(flprog_result_block().part_result[PART_PRF], 0x0B040000u);
  flnand.part_block_count[PART_ADC] = laid_out;
  flprog_size_media(layout);
  EXPECT_EQ(layout.part[PART_STG - PART_RAW].count, 523u);
  EXPECT_EQ(fw_prog_log.entry[PART_PRF].status, FLPROG_ERR_PRF_SPACE);
  EXPECT_EQ(flprog_result_block().part_result[PART_PRF], 0x0B040000u);
}

// In these rows a zone covers up to 1000 blocks: 1000 gives one, 1001 gives two. The reserve is
// per zone, so the second zone halves it from 24 to 12, unless the minimum is larger, as with 2000
// blocks and a minimum of 30.
TEST(MediaSizing, ZoneCountAndReservePerZone) {
  struct Case {
    std::int32_t blocks, min_reserve;
    std::uint32_t zones, reserve;
  } cases[] = {
      {1, 24, 1, 24},      {4, 5, 1, 5},          {523, 24, 1, 24},     {1000, 5, 1, 24},
      {1001, 5, 2, 12},    {15883, 24, 16, 24},   {2000, 30, 2, 30},    {999, 0, 1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks, minimum " << c.min_reserve);
    std::uint32_t zones = 0, reserve = 0;
    calc_zone_reserve(c.blocks, c.min_reserve, zones, reserve);
    EXPECT_EQ(zones, c.zones);
    EXPECT_EQ(reserve, c.reserve);
  }
}

}  // namespace
}  // namespace kf
