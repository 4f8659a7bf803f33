// The programming log's copy in partition 1, written and read back behind the partition table and the
// meta record, and the growth of a block count past the factory-bad blocks of its range.
#include "flprog/firmfl.h"

#include "bld/memcpy.h"
#include "bld/memset.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/firmfl_records.h"
#include "flprog/result.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"

namespace kf {

fw_prog_log_info fw_prog_log;

namespace {

std::uint32_t log_first_page() { return PART_TABLE_BYTES / flnand.main_bytes + PART_META_BYTES / flnand.main_bytes; }

}  // namespace

int flprog_set_fw_prog_log() {
  const std::uint32_t boot = rct_boot_from();
  for (std::uint32_t id = 0; id < LOG_ENTRY_COUNT; ++id) flprog_copy_part_name(fw_prog_log.entry[id].name, id);
  bzero(page_data, FIRMFL_BUF_BYTES);
  memcpy(page_data, &fw_prog_log, FW_PROG_LOG_BYTES);

  std::uint32_t block = 0;
  if (!flprog_nand_boot(boot) || !flprog_first_unmarked_ptb_block(block) ||
      !flprog_write_ptb_record(block, log_first_page(), &fw_prog_log, FW_PROG_LOG_BYTES)) {
    uart_putstr("Set log failed.\r\n");
    return FLPROG_ERR_SET_LOG;
  }
  return FLPROG_OK;
}

int flprog_get_fw_prog_log(std::uint8_t* buffer) {
  if (flprog_nand_boot(rct_boot_from()) && flprog_read_ptb_record(log_first_page(), FW_PROG_LOG_BYTES)) {
    memcpy(buffer, page_data, FW_PROG_LOG_BYTES);
    return FLPROG_OK;
  }
  uart_putstr("Get log failed.\r\n");
  bzero(buffer, FW_PROG_LOG_BYTES);
  return FLPROG_ERR_GET_LOG;
}

void check_block_alloc(std::uint32_t first_block, std::uint32_t& count, std::int32_t step) {
  // The walk ends at the device's last block, so a range that runs off the device (or a step of 0 on a
  // bad block) cannot keep growing the count.
  const std::uint32_t device_blocks = nand_device_blocks();
  std::uint32_t block = first_block;
  for (std::uint32_t examined = 0; examined < count && examined < device_blocks && block < device_blocks;
       ++examined) {
    if (nand_is_bad_block(block) == NAND_BLOCK_FACTORY_BAD) ++count;
    block += static_cast<std::uint32_t>(step);
  }
}

}  // namespace kf
