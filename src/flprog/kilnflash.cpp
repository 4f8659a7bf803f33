// The programming runs. The main run, entered from the reset code once translation, caches, zeroed data
// and GPIO are in place: the clocks, the flash I/O unit and the console set up, the partition map and both
// storage devices prepared, every embedded image of the image table programmed, its outcome kept in the
// result block for the host, and the report printed. And the table-driven run over images that a caller
// holds elsewhere, on devices that the caller has set up.
#include "flprog/kilnflash.h"

#include <cstdint>

#include "bld/cache.h"
#include "bld/crc32.h"
#include "bld/memset.h"
#include "bld/partition.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "flprog/firmfl.h"
#include "flprog/output.h"
#include "flprog/result.h"
#include "flprog/validate.h"
#include "kf/layout.h"
#include "nand/nand.h"
#include "nand/nand_bbt.h"
#include "sm/sm.h"
#include "sm/spi.h"

namespace kf {

const char* const KILNFLASH_LOGO =
    "\r\n"
    "------------------------------------------------------\r\n"
    "kilnflash: in-memory fw flash programming utility (KF)\r\n"
    "(C) 2025-2026 the kilnflash authors.\r\n"
    "------------------------------------------------------\r\n";

namespace {

constexpr std::uint32_t SD_CLOCK_HZ = 48000000;
// The sector-medium device is started without a device type: it keeps no layout.
constexpr int SM_DEV_TYPE_NONE = -1;
// The escape sequence that turns the terminal's insert mode off.
constexpr const char* TERMINAL_INSERT_OFF = "\x1b[4l";
constexpr const char* PROGRAM_TERMINATED = "\r\n\t- Program Terminated -\r\n";

struct image_slot {
  std::uint32_t begin;  // offset of the header from the image base
  std::int32_t extent;  // end - begin, header included; no image unless above 0
};

image_header* header_of(const image_slot& slot) {
  return reinterpret_cast<image_header*>(static_cast<std::uintptr_t>(firmware_start + slot.begin));
}

// Records an image's outcome in the result block and prints it.
void store_result(std::uint32_t id, const image_slot& slot, int rc) {
  result_block& result = flprog_result_block();
  result.part_result[id] = flprog_result_word(static_cast<std::uint32_t>(slot.extent), flprog_code_magnitude(rc));
  if (rc == FLPROG_ERR_PROGRAM) result.failed_mask |= 1u << id;
  output_failure(rc);
}

// A boot strap longer than the boot code takes carries variants; variant 0, at the payload's start, is
// the one written. Its CRC-32 and length, when the header gives them, replace the header's own in memory.
// A length that reaches past the image area is left to the validation to refuse, so nothing is read there.
void choose_bst_variant(image_header* header) {
  if (le32_get(header->img_len) <= BST_MAX_BYTES) return;
  const std::uint32_t target_crc = le32_get(header->target_crc32);
  const std::uint32_t target_len = le32_get(header->target_img_len);
  if (target_crc != 0 && target_len != 0) {
    le32_set(header->crc32, target_crc);
    le32_set(header->img_len, target_len);
  }
  if (!flprog_payload_in_area(header)) return;
  const std::uint32_t img_len = le32_get(header->img_len);
  const std::uint32_t crc = crc32(image_payload(header), img_len);
  uart_putstr("choose target bst image ");
  uart_putdec(0);
  uart_putstr(" in ");
  uart_putdec(le32_get(header->target_count));
  uart_putstr("\r\n");
  uart_putstr("\tcrc32:\t\t0x");
  uart_puthex(crc);
  uart_putstr("\r\n");
  uart_putstr("\timg_len:\t");
  uart_putdec(img_len);
  uart_putstr("\r\n");
}

void announce_found(std::uint32_t id) {
  uart_putstr(g_part_str[id]);
  uart_putstr(" code found in firmware!\r\n");
}

// The boot strap goes only onto the media that the chip boots it from; a sector medium takes it as done.
void program_bst(std::uint32_t boot, const image_slot& slot) {
  announce_found(PART_BST);
  if (boot & BOOT_MEDIA_BST_MASK) {
    image_header* header = header_of(slot);
    output_header(header);
    choose_bst_variant(header);
    store_result(PART_BST, slot, flprog_prog(static_cast<int>(PART_BST), header));
  } else if (boot & BOOT_MEDIA_SECTOR_MASK) {
    store_result(PART_BST, slot, FLPROG_OK);
  } else {
    store_result(PART_BST, slot, FLPROG_ERR_MAGIC);
  }
}

void program_image(std::uint32_t id, const image_slot& slot) {
  uart_putstr("\r\n");
  announce_found(id);
  const image_header* header = header_of(slot);
  output_header(header);
  store_result(id, slot, flprog_prog(static_cast<int>(id), header));
}

// One line for each partition id below count, other than ptb, whose word has a length.
void report(const std::uint32_t* words, std::uint32_t count) {
  uart_putstr("\r\n------ Report ------\r\n");
  for (std::uint32_t id = 0; id < count; ++id) {
    if (id != PART_PTB) output_report(g_part_str[id], words[id]);
  }
}

// Names the first media partition whose sizing failed.
void report_media_failure() {
  for (std::uint32_t id = PART_RAW; id <= PART_CAL; ++id) {
    if (fw_prog_log.entry[id].status < 0) {
      uart_putstr("\r\n");
      uart_putstr(g_part_str[id]);
      uart_putstr(":\tfailed!!\n");
      return;
    }
  }
}

void call_hook(int (*hook)(void*), const char* announcement) {
  if (hook == nullptr) return;
  uart_putstr(announcement);
  hook(__kilnflash_command);
}

}  // namespace

int main() {
  // Read before the clock set-up, and kept for the run's own tests of the boot medium.
  const std::uint32_t boot = rct_boot_from();

  clock_source_select(0);
  rct_set_sd_pll(SD_CLOCK_HZ);
  enable_fio_dma();
  rct_reset_fio();
  fio_exit_random_mode();
  uart_init();

  uart_putstr(TERMINAL_INSERT_OFF);
  uart_putstr("\r\n");
  uart_putstr(KILNFLASH_LOGO);

  if (set_part_dev() < 0) {
    // Nothing can be programmed. A host that finds no magic knows that, and a result block left by an
    // earlier run can never be taken for this one's.
    bzero(__kilnflash_result, sizeof(result_block));
    uart_putstr("\r\nthe boot medium has no flash to program\r\n");
    return 0;
  }
  if (boot & BOOT_MEDIA_SPI) spi_init();
  sm_dev_init_flprog(SM_DEV_TYPE_NONE);
  nand_dev_init();

  call_hook(hook_pre_kilnflash, "\r\nhook_pre_kilnflash\r\n");
  // Cleared after the hook, so that no result can be passed in from it.
  bzero(__kilnflash_result, sizeof(result_block));
  bzero(&fw_prog_log, sizeof fw_prog_log);
  flprog_result_block().magic = RESULT_MAGIC;

  // Slot 1 is never used: the partition table is the utility's own.
  const image_table& table = __END_FIRMWARE_IMAGE__;
  image_slot slots[PART_FW_COUNT] = {};
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    if (id == PART_PTB) continue;
    slots[id] = {table.begin[id], static_cast<std::int32_t>(table.end[id] - table.begin[id])};
  }

  if (slots[PART_BST].extent > 0) program_bst(boot, slots[PART_BST]);
  for (std::uint32_t id = PART_BLD; id < PART_FW_COUNT; ++id) {
    if (slots[id].extent > 0) program_image(id, slots[id]);
  }

  report(flprog_result_block().part_result, PART_DEV_COUNT);
  call_hook(hook_post_kilnflash, "\r\nhook_post_kilnflash\r\n");
  report_media_failure();
  uart_putstr(PROGRAM_TERMINATED);
  return 0;
}

namespace {

// The table-driven run writes the boot strap on these media only (without the sector media's 0x10000).
constexpr std::uint32_t TABLE_RUN_BST_MASK = 0x307;
constexpr std::uint32_t TABLE_END_WORDS = IMAGE_TABLE_SLOTS * 4;  // offset of the end words
constexpr int SM_BOOT_PARAM_PART = PART_BLD;  // the card's boot code loads the boot loader it names
constexpr std::uint32_t SM_BOOT_PARAM_SECTOR = 1;
constexpr std::uint32_t SLOT_MAX_LENGTH = 0x7FFFFFFF;  // the largest length that counts as positive

// A slot of the caller's table: offsets from the table's address, header included.
struct table_slot {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t length() const { return end - begin; }
};

// The run's own result words, for its report only; the host's result block is not touched.
std::uint32_t table_result[PART_FW_COUNT];

// The sector that carries the boot-parameter record: the record, zeros behind it.
struct alignas(CACHE_LINE) boot_param_sector {
  sm_boot_param record;
  std::uint8_t rest[SM_SECTOR_BYTES - sizeof(sm_boot_param)];
};
static_assert(sizeof(boot_param_sector) == SM_SECTOR_BYTES);
boot_param_sector boot_sector;

// The table's words are read byte by byte: the caller's table may lie at any address.
std::uint32_t table_word(const std::uint8_t* table, std::uint32_t offset) {
  return le32_get(*reinterpret_cast<const le32*>(table + offset));
}

table_slot slot_of(const std::uint8_t* table, std::uint32_t id) {
  return {table_word(table, 4 * id), table_word(table, TABLE_END_WORDS + 4 * id)};
}

// A slot holds a header and lies within the caller's area. An end below the begin is refused too: its
// length, taken unsigned, would pass, and the run would then leave the image out without a word. So is a
// length too large to count as positive, which the run would leave out in the same way.
bool slot_correct(const table_slot& slot, std::uint32_t limit) {
  return slot.end >= slot.begin && slot.length() >= IMAGE_HEADER_SIZE &&
         slot.length() <= SLOT_MAX_LENGTH && slot.end <= limit;
}

// The number of refused slots; every slot is looked at and announced.
std::uint32_t check_slots(const std::uint8_t* table, std::uint32_t limit) {
  std::uint32_t refused = 0;
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    if (id == PART_PTB) continue;
    announce_found(id);
    if (!slot_correct(slot_of(table, id), limit)) {
      uart_putstr(g_part_str[id]);
      uart_putstr(" code is not correct!\r\n");
      ++refused;
    }
  }
  return refused;
}

void store_table_result(std::uint32_t id, const table_slot& slot, int rc) {
  table_result[id] = flprog_result_word(slot.length(), flprog_code_magnitude(rc));
  output_failure(rc);
}

// A sector medium boots from the record in sector 1, which points at the boot loader, instead of a boot
// strap image.
int write_sm_boot_param() {
  bzero(&boot_sector, sizeof boot_sector);
  const int rc = create_parameter(SM_BOOT_PARAM_PART, &boot_sector.record);
  if (rc < 0) return rc;
  uart_putstr("program sm boot parameters\r\n");
  const int written =
      sm_write_sector(SM_BOOT_PARAM_SECTOR, reinterpret_cast<const std::uint8_t*>(&boot_sector), SM_SECTOR_BYTES);
  uart_putstr(written != 0 ? "failed\r\n" : "done\r\n");
  return written;
}

void table_program_bst(std::uint32_t boot, const std::uint8_t* table) {
  const table_slot slot = slot_of(table, PART_BST);
  if (boot & TABLE_RUN_BST_MASK) {
    const image_header* header = reinterpret_cast<const image_header*>(table + slot.begin);
    output_header(header);
    store_table_result(PART_BST, slot, flprog_prog(static_cast<int>(PART_BST), header));
  } else if (boot & BOOT_MEDIA_SECTOR_MASK) {
    store_table_result(PART_BST, slot, write_sm_boot_param());
  } else {
    store_table_result(PART_BST, slot, FLPROG_ERR_MAGIC);
  }
}

// An image longer than its partition never reaches the programming; its length counts the header.
void table_program_image(std::uint32_t id, const std::uint8_t* table, const std::uint32_t* sizes) {
  const table_slot slot = slot_of(table, id);
  if (slot.length() > sizes[id]) {
    store_table_result(id, slot, FLPROG_ERR_LENGTH);
    return;
  }
  const image_header* header = reinterpret_cast<const image_header*>(table + slot.begin);
  output_header(header);
  store_table_result(id, slot, flprog_prog(static_cast<int>(id), header));
}

int run_table(const std::uint8_t* table, std::uint32_t limit) {
  const std::uint32_t boot = rct_boot_from();
  bzero(table_result, sizeof table_result);
  std::uint32_t sizes[PART_FW_COUNT];
  get_part_size(sizes);
  uart_putstr(TERMINAL_INSERT_OFF);

  // Nothing is written unless every slot is correct: this run expects all fourteen images.
  const std::uint32_t refused = check_slots(table, limit);
  if (refused != 0) return -static_cast<int>(refused);

  // Every slot passed the check, so each one holds an image.
  nand_scan_bbt();
  table_program_bst(boot, table);
  for (std::uint32_t id = PART_BLD; id < PART_FW_COUNT; ++id) table_program_image(id, table, sizes);

  report(table_result, PART_FW_COUNT);
  report_media_failure();
  uart_putstr(PROGRAM_TERMINATED);
  return 0;
}

}  // namespace

int prog_firmware(const std::uint8_t* table, std::uint32_t limit) {
  // The images lie in the caller's area, not in the image area: validation bounds their payloads by the
  // caller's area for the call, and by the image area again afterwards.
  const void* image_area_end = flprog_set_image_area_end(table + limit);
  const int rc = run_table(table, limit);
  flprog_set_image_area_end(image_area_end);
  return rc;
}

}  // namespace kf
