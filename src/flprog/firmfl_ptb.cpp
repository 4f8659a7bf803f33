// The partition table at the start of partition 1: read from the medium, repaired and written back
// whole, with the meta record rebuilt behind every write.
#include "flprog/firmfl.h"

#include <cstring>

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
constexpr std::uint8_t CMDLINE_WRITTEN = 1;

// The command line for the software that starts from the flash.
const char* const PTB_CMDLINE = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";

// The bytes of an entry in front of its magic.
constexpr std::int32_t ENTRY_WORDS_BYTES = offsetof(part_entry, magic);

void repair_dev_param(part_table* table) {
  if (le32_get(table->dev.magic) == PTB_MAGIC) return;
  bzero(&table->dev, sizeof(dev_param));
  flprog_get_dev_param(table);
  le32_set(table->dev.magic, PTB_MAGIC);
}

// Entries 15 to 31 describe no image and are left as they are.
void repair_entries(part_table* table) {
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    part_entry& entry = table->entry[id];
    if (entry.magic == PTB_MAGIC) continue;
    bzero(&entry, ENTRY_WORDS_BYTES);
    entry.magic = PTB_MAGIC;
  }
}

// Writes the table staged in page_data with the medium's loop; FLPROG_ERR_SET_PTB for a boot medium that
// is neither.
int write_staged_table(std::uint32_t boot) {
  if (boot & BOOT_MEDIA_SECTOR_MASK) {
    const sm_part_range* range = sm_get_part(static_cast<int>(PART_PTB));
    return sm_prog_sector_loop(page_data, PART_TABLE_BYTES, range->start, range->count, nullptr);
  }
  if (boot & BOOT_MEDIA_NAND) {
    return nand_prog_block_loop(page_data, PART_TABLE_BYTES, flnand.part_first_block[PART_PTB],
                                flnand.part_block_count[PART_PTB], nullptr);
  }
  return FLPROG_ERR_SET_PTB;
}

}  // namespace

int flprog_get_part_table(part_table* table) {
  const std::uint32_t boot = rct_boot_from();
  if (boot & BOOT_MEDIA_SECTOR_MASK) {
    const int rc = sm_read_sector(sm_get_part(static_cast<int>(PART_PTB))->start, page_data, PART_TABLE_BYTES);
    if (rc >= 0) {
      memcpy(table, page_data, PART_TABLE_BYTES);
      return rc;
    }
  } else if ((boot & BOOT_MEDIA_NAND) && flprog_read_ptb_record(0, PART_TABLE_BYTES)) {
    memcpy(table, page_data, PART_TABLE_BYTES);
    return FLPROG_OK;
  }
  uart_putstr("Get ptb failed\r\n");
  std::memset(table, FAILED_RECORD_BYTE, PART_TABLE_BYTES);
  return FLPROG_ERR_GET_PTB;
}

int flprog_set_part_table(part_table* table) {
  const std::uint32_t boot = rct_boot_from();
  repair_dev_param(table);
  repair_entries(table);
  bzero(page_data, FIRMFL_BUF_BYTES);
  memcpy(page_data, table, PART_TABLE_BYTES);

  // The table is plain page data: the block loop must not take spare bytes from it, and would build its
  // spare image in page_data, where the table lies.
  const std::uint32_t prog_flags = flnand.prog_flags;
  flnand.prog_flags = 0;
  const int rc = write_staged_table(boot);
  flnand.prog_flags = prog_flags;
  if (rc < 0) {
    uart_putstr("Set ptb failed\r\n");
    return FLPROG_ERR_SET_PTB;
  }
  return flprog_set_meta();
}

void flprog_get_dev_param(part_table* table) {
  table->dev.flag = CMDLINE_WRITTEN;
  strncpy(table->dev.cmdline, PTB_CMDLINE, PTB_CMDLINE_BYTES);
}

}  // namespace kf
