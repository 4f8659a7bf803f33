// Programming of one embedded image into its partition: the medium chosen from the boot medium and the
// partition's device kind, the image validated and its length checked, the payload written and verified
// by the medium's loop, and the image recorded in the partition table behind it.
#include "flprog/firmfl.h"

#include <cstddef>

#include "bld/memset.h"
#include "bld/partition.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/output.h"
#include "flprog/result.h"
#include "flprog/validate.h"
#include "nand/nand.h"
#include "sm/sm.h"

namespace kf {

namespace {

// The bytes of the table's 32 entries, in front of the device area.
constexpr std::int32_t ENTRY_AREA_BYTES = offsetof(part_table, dev);

enum prog_target { TARGET_NONE, TARGET_SECTOR, TARGET_PROM, TARGET_NAND };

// The working copy of the partition table.
alignas(32) part_table prog_table;

// Prints the rest of the "program <name>" line and gives the target; TARGET_NONE leaves the line open.
prog_target choose_target(std::uint32_t id, std::uint32_t boot) {
  const bool prom = (boot & BOOT_MEDIA_SPI) != 0 && id == PART_BST;
  if ((boot & BOOT_MEDIA_SECTOR_MASK) != 0 || g_part_dev[id] == PART_DEV_SM) {
    if (prom) {
      uart_putstr(" to PROM ...\r\n");
      return TARGET_PROM;
    }
    uart_putstr(" to SDMMC ...\r\n");
    return TARGET_SECTOR;
  }
  if (prom) {
    uart_putstr(" to PROM ...\r\n");
    return TARGET_PROM;
  }
  if (boot & BOOT_MEDIA_NAND) {
    uart_putstr(" to NAND flash ...\r\n");
    return TARGET_NAND;
  }
  return TARGET_NONE;
}

// FLPROG_ERR_LENGTH, after its lines, when the image cannot go into the partition.
int check_length(std::uint32_t id, prog_target target, std::uint32_t img_len) {
  if (id == PART_BST) {
    if (target == TARGET_PROM) return FLPROG_ERR_MAGIC;
    if (img_len > BST_MAX_BYTES) {
      uart_putstr("bst length is bigger than 2048\r\n");
      uart_putstr("It may be caused by nand and nor drivers compiled into bst at the same time\r\n");
      return FLPROG_ERR_LENGTH;
    }
    return FLPROG_OK;
  }
  std::uint32_t sizes[PART_FW_COUNT];
  get_part_size(sizes);
  if (img_len > sizes[id]) {
    uart_putstr(g_part_str[id]);
    uart_putstr(" length is bigger than partition\r\n");
    return FLPROG_ERR_LENGTH;
  }
  return FLPROG_OK;
}

int write_payload(std::uint32_t id, prog_target target, const image_header* header) {
  const std::uint8_t* data = image_payload(header);
  const std::uint32_t length = le32_get(header->img_len);
  if (target == TARGET_SECTOR) {
    const sm_part_range* range = sm_get_part(static_cast<int>(id));
    if (id != PART_BST) return sm_prog_sector_loop(data, length, range->start, range->count, output_progress);
    sdmmc_prog_bootp();
    const int rc = sm_prog_sector_loop(data, length, range->start, range->count, output_progress);
    sdmmc_prog_accp();
    return rc;
  }
  const std::uint32_t first = flnand.part_first_block[id];
  const std::uint32_t count = flnand.part_block_count[id];
  // The boot strap must stay where the boot code looks for it: it never moves to another block.
  if (id == PART_BST) return nand_prog_block_loop_ns(data, length, first, count, output_progress);
  return nand_prog_block_loop(data, length, first, count, output_progress);
}

// After a failed write the table goes back unchanged, so the partition's old entry stays.
int record_failure(log_entry& log, int write_rc) {
  const int rc = flprog_get_part_table(&prog_table);
  if (rc < 0) return rc;
  log.status = rc;
  ++log.fail_count;
  const int set_rc = flprog_set_part_table(&prog_table);
  return set_rc < 0 ? set_rc : write_rc;
}

// A table whose image entries are not all valid is not trusted: its entries are cleared, and its device
// area too unless that carries its magic.
void sanitize(part_table& table) {
  bool outdated = false;
  for (std::uint32_t i = 0; i < PART_FW_COUNT; ++i) outdated = outdated || table.entry[i].magic != PTB_MAGIC;
  if (!outdated) return;
  uart_putstr("PTB on flash is outdated, sanitizing ...\r\n");
  if (le32_get(table.dev.magic) == PTB_MAGIC) {
    uart_putstr("keep net device info ...\r\n");
    bzero(&table, ENTRY_AREA_BYTES);
  } else {
    bzero(&table, sizeof table);
  }
  for (std::uint32_t i = 0; i < PART_FW_COUNT; ++i) table.entry[i].magic = PTB_MAGIC;
}

// The image's entry: the header's first six words, as they stand.
part_entry entry_of(const image_header* header) {
  return {le32_get(header->crc32), le32_get(header->ver_num), le32_get(header->ver_date),
          le32_get(header->img_len), le32_get(header->mem_addr), le32_get(header->flag), PTB_MAGIC};
}

// Both erases run whatever the first gave; the first failure's code is the one reported.
int erase_add_adc() {
  const int add_rc = flprog_erase_partition(PART_ADD);
  const int adc_rc = flprog_erase_partition(PART_ADC);
  if (add_rc >= 0 && adc_rc >= 0) return FLPROG_OK;
  uart_putstr("Erase Android partitions failed\r\n");
  return add_rc < 0 ? add_rc : adc_rc;
}

int record_image(std::uint32_t id, log_entry& log, const image_header* header) {
  const part_entry entry = entry_of(header);
  const int get_rc = flprog_get_part_table(&prog_table);
  // An unreadable table leaves the copy all 0xFF, which the sanitizing turns into an empty table.
  if (get_rc < 0) uart_putstr("Can't get ptb, erase it\r\n");
  sanitize(prog_table);
  prog_table.entry[id] = entry;
  flprog_get_dev_param(&prog_table);
  log.fail_count = 0;
  log.status = get_rc;
  const int set_rc = flprog_set_part_table(&prog_table);
  if (set_rc != 0) return set_rc;
  if (le32_get(header->flag) & IMAGE_FLAG_ERASE_ADD_ADC) return erase_add_adc();
  return FLPROG_OK;
}

}  // namespace

int flprog_prog(int id, const image_header* header) {
  const std::uint32_t boot = rct_boot_from();
  if (id < 0 || id >= static_cast<int>(PART_FW_COUNT) || id == static_cast<int>(PART_PTB)) return FLPROG_ERR_MAGIC;
  const std::uint32_t part = static_cast<std::uint32_t>(id);

  log_entry& log = fw_prog_log.entry[part];
  log.attempted = 1;
  flnand.prog_flags = (le32_get(header->flag) & IMAGE_FLAG_SPARE_DATA) != 0 ? FLNAND_PROG_SPARE : 0;

  uart_putstr("program ");
  uart_putstr(g_part_str[part]);
  const prog_target target = choose_target(part, boot);
  if (target == TARGET_NONE) return FLPROG_ERR_MAGIC;

  const int valid = flprog_validate_image(header);
  if (valid < 0) return valid;
  const int fits = check_length(part, target, le32_get(header->img_len));
  if (fits < 0) return fits;

  const int write_rc = write_payload(part, target, header);
  if (write_rc != 0) return record_failure(log, write_rc);
  return record_image(part, log, header);
}

}  // namespace kf
