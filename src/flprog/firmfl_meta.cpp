// The meta record behind the partition table in partition 1: for every partition its range, name and
// device kind, rebuilt (on NAND with the media partitions sized anew) after every partition-table write.
#include "flprog/firmfl.h"

#include <cstring>

#include "bld/crc32.h"
#include "bld/memcpy.h"
#include "bld/memset.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/firmfl_records.h"
#include "flprog/result.h"
#include "nand/nand.h"
#include "sm/sm.h"

namespace kf {

namespace {

constexpr std::uint8_t FAILED_RECORD_BYTE = 0xFF;

// The record under construction, and the reader's buffer of flprog_update_part_info_from_meta.
part_meta meta_record;
part_meta meta_read;

bool nand_kind(std::uint32_t kind) { return kind == PART_DEV_NAND || kind == PART_DEV_NAND_KIND4; }

bool any_nand_kind() {
  for (std::uint32_t kind : g_part_dev) {
    if (nand_kind(kind)) return true;
  }
  return false;
}

std::uint32_t meta_first_page() { return PART_TABLE_BYTES / flnand.main_bytes; }

// The record on a sector medium: PART_META_BYTES at PART_TABLE_BYTES behind partition 1's first sector.
// A device without a sector size has not been laid out, and has no record.
int read_meta_sectors() {
  const sm_dev_info* dev = sm_get_dev();
  if (dev->sector_size == 0) return FLPROG_ERR_GET_META;
  const std::uint32_t sector = sm_get_part(static_cast<int>(PART_PTB))->start + PART_TABLE_BYTES / dev->sector_size;
  return sm_read_sector(sector, page_data, PART_META_BYTES);
}

}  // namespace

int flprog_set_meta() {
  const std::uint32_t boot = rct_boot_from();
  bzero(&meta_record, PART_META_BYTES);
  for (std::uint32_t id = 0; id < META_PART_COUNT; ++id) {
    flprog_copy_part_name(meta_record.part[id].name, id);
    meta_record.part_dev[id] = g_part_dev[id];
  }
  meta_record.magic = META_MAGIC;

  media_layout layout{};
  if (any_nand_kind()) flprog_size_media(layout);
  for (std::uint32_t id = 0; id < META_PART_COUNT; ++id) {
    part_info& info = meta_record.part[id];
    if (nand_kind(g_part_dev[id])) {
      if (id >= PART_RAW) {
        flnand.part_first_block[id] = layout.part[id - PART_RAW].start;
        flnand.part_block_count[id] = layout.part[id - PART_RAW].count;
      }
      info.start = flnand.part_first_block[id];
      info.count = flnand.part_block_count[id];
    } else if (g_part_dev[id] == PART_DEV_SM) {
      const sm_part_range* range = sm_get_part(static_cast<int>(id));
      info.start = range->start;
      info.count = range->count;
    }
  }
  meta_record.crc32 = crc32(&meta_record, META_CRC_BYTES);

  bzero(page_data, FIRMFL_BUF_BYTES);
  memcpy(page_data, &meta_record, PART_META_BYTES);
  if (boot & BOOT_MEDIA_SECTOR_MASK) return FLPROG_OK;  // a sector medium keeps no record
  std::uint32_t block = 0;
  if (boot & BOOT_MEDIA_NAND) {
    if (!flprog_first_unmarked_ptb_block(block)) return FLPROG_OK;
    if (flprog_write_ptb_record(block, meta_first_page(), &meta_record, PART_META_BYTES)) return FLPROG_OK;
  }
  uart_putstr("set meta failed\r\n");
  return FLPROG_ERR_SET_META;
}

int flprog_get_meta(std::uint8_t* buffer) {
  const std::uint32_t boot = rct_boot_from();
  if (boot & BOOT_MEDIA_SECTOR_MASK) {
    const int rc = read_meta_sectors();
    if (rc >= 0) {
      memcpy(buffer, page_data, PART_META_BYTES);
      return rc;
    }
  } else if ((boot & BOOT_MEDIA_NAND) && flprog_read_ptb_record(meta_first_page(), PART_META_BYTES)) {
    memcpy(buffer, page_data, PART_META_BYTES);
    return FLPROG_OK;
  }
  uart_putstr("Get meta failed\r\n");
  std::memset(buffer, FAILED_RECORD_BYTE, PART_META_BYTES);
  return FLPROG_ERR_GET_META;
}

int flprog_update_part_info_from_meta() {
  if ((rct_boot_from() & (BOOT_MEDIA_NAND | BOOT_MEDIA_NAND_KIND4)) == 0) return FLPROG_OK;
  bzero(&meta_read, PART_META_BYTES);
  const int rc = flprog_get_meta(reinterpret_cast<std::uint8_t*>(&meta_read));
  if (rc < 0) return rc;
  for (std::uint32_t id = 0; id < META_PART_COUNT; ++id) {
    if (!nand_kind(g_part_dev[id])) continue;
    flnand.part_first_block[id] = meta_read.part[id].start;
    flnand.part_block_count[id] = meta_read.part[id].count;
  }
  return FLPROG_OK;
}

}  // namespace kf
