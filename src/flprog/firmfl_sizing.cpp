// The layout of the media partitions on NAND. The firmware partitions fill the blocks from block 0 up;
// behind them raw grows upward, cal and prf downward from an end area of two unmarked blocks left free at
// the top of the device, and stg takes what lies between raw and prf. Each partition is given its size
// plus a reserve per zone of 1000 blocks, and grows by the factory-bad blocks that it meets.
//
// On a part with several banks the bad-block table's copies lie at the top of bank 0, inside stg. stg is
// one range, so the sizing leaves them there: stg's user passes over them as over bad blocks, which its
// reserve per zone allows for.
#include "flprog/firmfl.h"

#include "bld/uart.h"
#include "flprog/result.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"

namespace kf {

namespace {

// Tuning, compiled in; the image table repeats it for the software that starts from the flash.
constexpr std::uint32_t SIZE_RAW = 0x600000;
constexpr std::uint32_t SIZE_PRF = 0x40000;
constexpr std::uint32_t SIZE_CAL = 0x80000;
constexpr std::int32_t MP_RAW_MRB_PZ = 24;  // minimum reserve per zone
constexpr std::int32_t MP_STG_MRB_PZ = 24;
constexpr std::int32_t MP_PRF_MRB_PZ = 5;
constexpr std::int32_t MP_CAL_MRB_PZ = 5;
constexpr std::uint32_t MP_ZONET = 1000;   // blocks per zone, the same for every media partition
constexpr std::uint32_t MP_RB_PZT = 24;    // reserve blocks per 1000 blocks of a zone, likewise
constexpr std::uint32_t RB_PER_BLOCKS = 1000;

constexpr std::uint32_t END_AREA_GOOD_BLOCKS = 2;
constexpr std::uint32_t RESULT_NO_SPACE = 11;  // the code of a media partition's result word
constexpr std::int32_t WALK_UP = 1;
constexpr std::int32_t WALK_DOWN = -1;

media_range& range_of(media_layout& layout, std::uint32_t id) { return layout.part[id - PART_RAW]; }

// The sizing's failure for partition id: its log status, and its result word with its configured size.
void record_failure(std::uint32_t id, int code, std::uint32_t size) {
  fw_prog_log.entry[id].status = code;
  flprog_result_block().part_result[id] = flprog_result_word(size, RESULT_NO_SPACE);
}

void report_overlap(std::uint32_t id, const char* tail, int code, std::uint32_t size, std::uint32_t blocks) {
  uart_putstr("Need ");
  uart_putdec(blocks);
  uart_putstr(" more blocks (");
  uart_putdec(blocks * flnand.main_bytes * flnand.block_pages);
  uart_putstr(tail);
  uart_putstr("\r\n");
  record_failure(id, code, size);
  uart_putstr("Warning: Partition overlapped!!");
  uart_putstr("\r\n");
}

// The first block of the end area: the two highest unmarked blocks and every marked block above the
// lower of them. A device with fewer than two unmarked blocks is all end area.
std::uint32_t end_area_start(std::uint32_t total) {
  std::uint32_t bad = 0;
  std::uint32_t good = 0;
  for (std::uint32_t block = total; block > 0 && good < END_AREA_GOOD_BLOCKS;) {
    --block;
    if (nand_is_bad_block(block) != NAND_BLOCK_GOOD) {
      ++bad;
    } else {
      ++good;
    }
  }
  return good == END_AREA_GOOD_BLOCKS ? total - END_AREA_GOOD_BLOCKS - bad : 0;
}

// The blocks a partition of size bytes needs from first on, walking in direction step: its blocks, a
// reserve per zone, and one more for every factory-bad block walked. The walk ends at the device's
// edges; a block outside the device is never tested and adds nothing.
std::uint32_t media_need(std::uint32_t size, std::int32_t min_reserve, std::uint32_t first, std::int32_t step) {
  const std::uint32_t block_bytes = flnand.main_bytes * flnand.block_pages;
  const std::uint32_t blocks = (size + block_bytes - 1) / block_bytes;
  if (blocks == 0) return 0;
  std::uint32_t zones = 0;
  std::uint32_t reserve = 0;
  calc_zone_reserve(static_cast<std::int32_t>(blocks), min_reserve, zones, reserve);
  std::uint32_t need = blocks + zones * reserve;
  check_block_alloc(first, need, step);
  return need;
}

// Places need blocks directly below top and tells whether they reach below used, with the blocks missing
// in shortfall. A need larger than top would start below block 0: the range is then cut at block 0.
bool place_below(media_range& range, std::uint32_t top, std::uint32_t need, std::uint32_t used,
                 std::uint32_t& shortfall) {
  range = need <= top ? media_range{top - need, need} : media_range{0, top};
  shortfall = used + need - top;
  return need > top || used > top - need;
}

}  // namespace

void calc_zone_reserve(std::int32_t blocks, std::int32_t min_reserve, std::uint32_t& zones, std::uint32_t& reserve) {
  const std::uint32_t n = static_cast<std::uint32_t>(blocks);
  zones = (n + MP_ZONET - 1) / MP_ZONET;
  const std::uint32_t per_zone = n / zones;
  reserve = (MP_RB_PZT * per_zone + RB_PER_BLOCKS - 1) / RB_PER_BLOCKS;
  if (static_cast<std::int32_t>(reserve) < min_reserve) reserve = static_cast<std::uint32_t>(min_reserve);
}

void flprog_size_media(media_layout& layout) {
  layout = media_layout{};
  std::uint32_t used = 0;
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) used += flnand.part_block_count[id];
  const std::uint32_t total = nand_device_blocks();
  const std::uint32_t end = end_area_start(total);

  if (used >= end) {
    uart_putstr("Exceed ");
    uart_putdec(used - end);
    uart_putstr(" blocks. No space for media partition!");
    uart_putstr("\r\n");
    record_failure(PART_CAL, FLPROG_ERR_CAL_SPACE, SIZE_CAL);
    return;
  }

  std::uint32_t shortfall = 0;
  media_range& cal = range_of(layout, PART_CAL);
  if (place_below(cal, end, media_need(SIZE_CAL, MP_CAL_MRB_PZ, end - 1, WALK_DOWN), used, shortfall)) {
    report_overlap(PART_CAL, " bytes) for CAL partition.", FLPROG_ERR_CAL_SPACE, SIZE_CAL, shortfall);
    return;
  }
  media_range& prf = range_of(layout, PART_PRF);
  if (place_below(prf, cal.start, media_need(SIZE_PRF, MP_PRF_MRB_PZ, cal.start - 1, WALK_DOWN), used, shortfall)) {
    report_overlap(PART_PRF, " bytes) for PRF partition.", FLPROG_ERR_PRF_SPACE, SIZE_PRF, shortfall);
    return;
  }

  const std::uint32_t raw_need = media_need(SIZE_RAW, MP_RAW_MRB_PZ, used, WALK_UP);
  if (raw_need != 0) {
    // A raw range that would run past the device's last block is cut there; it overlaps prf then.
    range_of(layout, PART_RAW) = {used, raw_need <= total - used ? raw_need : total - used};
    used += raw_need;
  }
  if (prf.start < used) {
    report_overlap(PART_RAW, " bytes) for RAW partition.", FLPROG_ERR_RAW_SPACE, SIZE_RAW, used - prf.start);
    return;
  }

  if (prf.start == used) return;
  std::uint32_t m = prf.start - used;
  std::uint32_t zones = 0;
  std::uint32_t reserve = 0;
  calc_zone_reserve(static_cast<std::int32_t>(m), MP_STG_MRB_PZ, zones, reserve);
  // The end of stg keeps to a multiple of the zone count; the blocks up to prf stay unassigned.
  if (prf.start % zones != 0) m = prf.start - prf.start % zones - used;
  if (zones * reserve < m) range_of(layout, PART_STG) = {used, m};
}

}  // namespace kf
