// The programming log's copy in partition 1, written and read back behind the partition table and the
// meta record, and the growth of a block count past the factory-bad blocks of its range.
#include "flprog/firmfl.h"

#include "bld/memcmp.h"
#include "bld/memcpy.h"
#include "bld/memset.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/result.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"

namespace kf {

fw_prog_log_info fw_prog_log;

namespace {

constexpr std::uint32_t ECC_CHECK_ON = 1;

bool nand_boot(std::uint32_t boot) { return (boot & BOOT_MEDIA_SECTOR_MASK) == 0 && (boot & BOOT_MEDIA_NAND) != 0; }

std::uint32_t log_first_page() { return PART_TABLE_BYTES / flnand.main_bytes + PART_META_BYTES / flnand.main_bytes; }

// The first block of partition 1 that carries no bad-block mark of any kind.
bool first_unmarked_ptb_block(std::uint32_t& block) {
  const std::uint32_t first = flnand.part_first_block[PART_PTB];
  for (std::uint32_t i = 0; i < flnand.part_block_count[PART_PTB]; ++i) {
    if (nand_is_bad_block(first + i) == NAND_BLOCK_GOOD) {
      block = first + i;
      return true;
    }
  }
  return false;
}

// The log's pages of the first unmarked block of partition 1 whose pages all read, into page_data.
bool read_log_copy(std::uint32_t pages) {
  const std::uint32_t first = flnand.part_first_block[PART_PTB];
  const std::uint32_t start = log_first_page();
  for (std::uint32_t i = 0; i < flnand.part_block_count[PART_PTB]; ++i) {
    const std::uint32_t block = first + i;
    if (nand_is_bad_block(block) != NAND_BLOCK_GOOD) continue;
    std::uint32_t j = 0;
    while (j < pages && nand_read_pages(block, start + j, 1, page_data + j * flnand.main_bytes, ECC_CHECK_ON) == 0) {
      ++j;
    }
    if (j == pages) return true;
  }
  return false;
}

void copy_name(char* field, const char* name) {
  std::uint32_t k = 0;
  for (; k < LOG_NAME_BYTES && name[k] != '\0'; ++k) field[k] = name[k];
  for (; k < LOG_NAME_BYTES; ++k) field[k] = '\0';
}

}  // namespace

int flprog_set_fw_prog_log() {
  const std::uint32_t boot = rct_boot_from();
  for (std::uint32_t id = 0; id < LOG_ENTRY_COUNT; ++id) copy_name(fw_prog_log.entry[id].name, g_part_str[id]);
  bzero(page_data, FIRMFL_BUF_BYTES);
  memcpy(page_data, &fw_prog_log, FW_PROG_LOG_BYTES);

  std::uint32_t block = 0;
  if (!nand_boot(boot) || !first_unmarked_ptb_block(block)) {
    uart_putstr("Set log failed.\r\n");
    return FLPROG_ERR_SET_LOG;
  }
  // The program and read results are not tested on their own: the comparison decides.
  const std::uint32_t pages = FW_PROG_LOG_BYTES / flnand.main_bytes;
  nand_prog_pages(block, log_first_page(), pages, page_data);
  bzero(page_data, FIRMFL_BUF_BYTES);
  nand_read_pages(block, log_first_page(), pages, page_data, ECC_CHECK_ON);
  if (memcmp(page_data, &fw_prog_log, FW_PROG_LOG_BYTES) != 0) {
    uart_putstr("Set log failed.\r\n");
    return FLPROG_ERR_SET_LOG;
  }
  return FLPROG_OK;
}

int flprog_get_fw_prog_log(std::uint8_t* buffer) {
  if (nand_boot(rct_boot_from())) {
    const std::uint32_t pages = (FW_PROG_LOG_BYTES + flnand.main_bytes - 1) / flnand.main_bytes;
    if (pages * flnand.main_bytes > FIRMFL_BUF_BYTES) {
      // Reading would overrun the staging buffer: no page is read and the copy counts as unreadable.
      uart_putstr("out of buf\n\r");
    } else if (read_log_copy(pages)) {
      memcpy(buffer, page_data, FW_PROG_LOG_BYTES);
      return FLPROG_OK;
    }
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
