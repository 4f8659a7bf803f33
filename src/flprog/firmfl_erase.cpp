// The erase of one partition, or of every partition, on NAND or on the sector medium, and the reset of
// the partition's entry in the partition table behind it.
#include "flprog/firmfl.h"

#include <cstring>

#include "bld/crc32.h"
#include "bld/partition.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/output.h"
#include "flprog/result.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"
#include "sm/sm.h"

namespace kf {

namespace {

constexpr int ERASE_REFUSED = -1;
constexpr std::uint32_t PART_DEV_KIND2 = 2;  // a device kind that cannot be erased
constexpr std::uint32_t PERCENT_DONE = 100;
constexpr std::uint8_t RESET_ENTRY_BYTE = 0xFF;

enum erase_medium { ERASE_NONE, ERASE_NAND, ERASE_SECTOR };

// The meta record, read before every NAND erase, and the table whose entry is reset.
part_meta erase_meta;
part_table erase_table;

erase_medium choose_medium(std::uint32_t id, std::uint32_t boot) {
  if (id < PART_DEV_COUNT) {
    const std::uint32_t kind = get_part_dev(id);
    if (kind == PART_DEV_NAND || kind == PART_DEV_NAND_KIND4) return ERASE_NAND;
    if (kind == PART_DEV_SM) return ERASE_SECTOR;
    if (kind == PART_DEV_KIND2 || kind == PART_DEV_KIND5) return ERASE_NONE;
  }
  if (boot & BOOT_MEDIA_SECTOR_MASK) return ERASE_SECTOR;
  if (boot & BOOT_MEDIA_NAND) return ERASE_NAND;
  return ERASE_NONE;
}

struct block_range {
  std::uint32_t first;
  std::uint32_t count;
};

// The part of a range that lies on the device: a range from a record that is erased or damaged must
// never wrap round to block 0 or reach past the last block.
block_range on_device(std::uint32_t first, std::uint32_t count) {
  const std::uint32_t device_blocks = nand_device_blocks();
  if (first >= device_blocks) return {first, 0};
  return {first, count < device_blocks - first ? count : device_blocks - first};
}

bool meta_record_valid(const part_meta& meta) {
  return meta.magic == META_MAGIC && meta.crc32 == crc32(&meta, META_CRC_BYTES);
}

// The loops' bad-block test: a factory-bad block (or one whose markers cannot be read) is announced and
// left alone; a worn-bad one is erased, and is good again when the erase succeeds.
bool skip_factory_bad(std::uint32_t block) {
  if (nand_is_bad_block(block) != NAND_BLOCK_FACTORY_BAD) return false;
  output_bad_block(block, BAD_BLOCK_INITIAL);
  return true;
}

int erase_nand(std::uint32_t id) {
  const int rc = flprog_get_meta(reinterpret_cast<std::uint8_t*>(&erase_meta));
  if (rc < 0) return rc;
  block_range range{};
  if (id == PART_ALL) {
    range = on_device(0, nand_device_blocks());
  } else if (id >= PART_RAW) {
    // Only a record that is whole says where a media partition lies.
    if (!meta_record_valid(erase_meta)) {
      uart_putstr("Get meta failed\r\n");
      return FLPROG_ERR_GET_META;
    }
    range = on_device(erase_meta.part[id].start, erase_meta.part[id].count);
  } else {
    range = on_device(flnand.part_first_block[id], flnand.part_block_count[id]);
  }
  for (std::uint32_t i = 0; i < range.count; ++i) {
    const std::uint32_t block = range.first + i;
    if (skip_factory_bad(block)) continue;
    // The bad-block table's blocks are left alone, as the block loops leave them, so that no range destroys
    // the table; the erase of every partition erases them on purpose (the copies are written again at the
    // next table update).
    if (id != PART_ALL && nand_is_bbt_block(block)) continue;
    if (nand_erase_block(block) == 0) continue;
    uart_putstr(" failed! <block ");
    uart_putdec(block);
    uart_putstr(">\r\n");
    if (nand_mark_bad_block(block) != 0) return FLPROG_ERR_PROGRAM;
  }
  return rc;
}

// Zeros over count sectors from first on, a zero buffer at a time, with a progress line after each
// chunk; done counts the sectors of the whole erase, total is their number. A failing chunk does not
// stop the erase; the first failure's result is kept in status.
void erase_sectors(std::uint32_t first, std::uint32_t count, std::uint32_t& done, std::uint32_t total, int& status) {
  for (std::uint32_t offset = 0; offset < count; offset += SM_ERASE_CHUNK_SECTORS) {
    const std::uint32_t n = count - offset < SM_ERASE_CHUNK_SECTORS ? count - offset : SM_ERASE_CHUNK_SECTORS;
    const int rc = sm_erase_sector(first + offset, n);
    if (rc < 0) {
      uart_putstr("failed!\r\n");
      if (status == 0) status = rc;
    }
    done += n;
    output_progress(static_cast<int>(done == total ? PERCENT_DONE : done * PERCENT_DONE / total), 0);
  }
}

int erase_sector_part(std::uint32_t id) {
  if (id == PART_BST) uart_putstr("stage 2: ");
  uart_putstr("sector-media...\r\n");
  const sm_part_range* range = sm_get_part(static_cast<int>(id));
  int status = 0;
  std::uint32_t done = 0;
  erase_sectors(range->start, range->count, done, range->count, status);
  uart_putstr("\r\n");
  return status;
}

// Everything but stg: the partitions from sector 0 up to the end of stg2, then prf and cal.
int erase_sector_all() {
  uart_putstr("stage 2: ");
  uart_putstr("sector-media...\r\n");
  uart_putstr("erase all partitions in sector-media except STG partition\r\n");
  std::uint32_t front = 0;
  for (std::uint32_t id = 0; id <= PART_STG2; ++id) front += sm_get_part(static_cast<int>(id))->count;
  const sm_part_range* prf = sm_get_part(static_cast<int>(PART_PRF));
  const sm_part_range* cal = sm_get_part(static_cast<int>(PART_CAL));
  const sm_part_range back = prf->count != 0 ? sm_part_range{prf->start, prf->count + cal->count} : *cal;
  int status = 0;
  std::uint32_t done = 0;
  erase_sectors(0, front, done, front + back.count, status);
  erase_sectors(back.start, back.count, done, front + back.count, status);
  uart_putstr("\r\n");
  return status;
}

// The erased partition's entry no longer describes an image.
int reset_table_entry(std::uint32_t id) {
  if (flprog_get_part_table(&erase_table) < 0) uart_putstr("Can't get ptb, erase it\r\n");
  std::memset(&erase_table.entry[id], RESET_ENTRY_BYTE, sizeof(part_entry));
  const int rc = flprog_set_part_table(&erase_table);
  if (rc < 0) uart_putstr("unable to update PTB!\r\n");
  return rc;
}

}  // namespace

int flprog_erase_partition(std::uint32_t id) {
  const std::uint32_t boot = rct_boot_from();
  uart_putstr("erase ");
  uart_putstr(g_part_str[id]);
  uart_putstr(" ... \r\n");

  int status = 0;
  switch (choose_medium(id, boot)) {
    case ERASE_NAND:
      status = erase_nand(id);
      break;
    case ERASE_SECTOR:
      status = id == PART_ALL ? erase_sector_all() : erase_sector_part(id);
      break;
    case ERASE_NONE:
      return ERASE_REFUSED;
  }
  if (status == 0 && id != PART_PTB && id != PART_ALL) status = reset_table_entry(id);
  if (status >= 0) {
    if (flnand.part_block_count[PART_BST] != 0) uart_putstr("done\r\n");
    if (sm_get_part(static_cast<int>(PART_BST))->count != 0) uart_putstr("done\r\n");
  }
  return status;
}

}  // namespace kf
