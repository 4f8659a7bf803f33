// The block of partition 1 that holds the partition table, the meta record and the log's copy.
#include "flprog/firmfl_records.h"

#include "bld/memcmp.h"
#include "bld/memset.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/firmfl.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"

namespace kf {

namespace {

// Reads of a record page before its block is given up. The writers leave every other block of partition 1
// erased, so a block given up for a read error that does not come back (a bit flipped on the way) would
// have the record read from an erased block, as if there were none, and a table rewritten from that would
// lose every entry.
constexpr std::uint32_t RECORD_PAGE_READS = 3;

bool read_record_page(std::uint32_t block, std::uint32_t page, std::uint8_t* dst) {
  for (std::uint32_t i = 0; i < RECORD_PAGE_READS; ++i) {
    if (nand_read_pages(block, page, 1, dst, ECC_CHECK_ON) == 0) return true;
  }
  return false;
}

}  // namespace

bool flprog_nand_boot(std::uint32_t boot) {
  return (boot & BOOT_MEDIA_SECTOR_MASK) == 0 && (boot & BOOT_MEDIA_NAND) != 0;
}

bool flprog_first_unmarked_ptb_block(std::uint32_t& block) {
  const std::uint32_t first = flnand.part_first_block[PART_PTB];
  for (std::uint32_t i = 0; i < flnand.part_block_count[PART_PTB]; ++i) {
    if (nand_is_bad_block(first + i) == NAND_BLOCK_GOOD) {
      block = first + i;
      return true;
    }
  }
  return false;
}

bool flprog_write_ptb_record(std::uint32_t block, std::uint32_t first_page, const void* record,
                             std::uint32_t bytes) {
  const std::uint32_t pages = bytes / flnand.main_bytes;
  nand_prog_pages(block, first_page, pages, page_data);
  bzero(page_data, FIRMFL_BUF_BYTES);
  nand_read_pages(block, first_page, pages, page_data, ECC_CHECK_ON);
  return memcmp(page_data, record, static_cast<std::int32_t>(bytes)) == 0;
}

bool flprog_read_ptb_record(std::uint32_t first_page, std::uint32_t bytes) {
  const std::uint32_t pages = (bytes + flnand.main_bytes - 1) / flnand.main_bytes;
  if (pages * flnand.main_bytes > FIRMFL_BUF_BYTES) {
    // Reading would overrun the staging buffer: no page is read and the record counts as unreadable.
    uart_putstr("out of buf\n\r");
    return false;
  }
  const std::uint32_t first = flnand.part_first_block[PART_PTB];
  for (std::uint32_t i = 0; i < flnand.part_block_count[PART_PTB]; ++i) {
    const std::uint32_t block = first + i;
    if (nand_is_bad_block(block) != NAND_BLOCK_GOOD) continue;
    // The first page that does not read abandons the block.
    std::uint32_t j = 0;
    while (j < pages && read_record_page(block, first_page + j, page_data + j * flnand.main_bytes)) ++j;
    if (j == pages) return true;
  }
  return false;
}

void flprog_copy_part_name(char* field, std::uint32_t id) {
  const char* name = g_part_str[id];
  std::uint32_t k = 0;
  for (; k < PART_NAME_BYTES && name[k] != '\0'; ++k) field[k] = name[k];
  for (; k < PART_NAME_BYTES; ++k) field[k] = '\0';
}

}  // namespace kf
