// The main run, entered from the reset code once translation, caches, zeroed data and GPIO are in place:
// the clocks, the flash I/O unit and the console set up, the partition map and both storage devices
// prepared, every embedded image of the image table programmed, its outcome kept in the result block for
// the host, and the report printed.
#include "flprog/kilnflash.h"

#include <cstdint>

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

// The boot strap goes only onto the media that the chip boots it from; a sector medium takes it as done.
void program_bst(std::uint32_t boot, const image_slot& slot) {
  uart_putstr(g_part_str[PART_BST]);
  uart_putstr(" code found in firmware!\r\n");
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
  uart_putstr(g_part_str[id]);
  uart_putstr(" code found in firmware!\r\n");
  const image_header* header = header_of(slot);
  output_header(header);
  store_result(id, slot, flprog_prog(static_cast<int>(id), header));
}

void report() {
  uart_putstr("\r\n------ Report ------\r\n");
  const result_block& result = flprog_result_block();
  for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) {
    if (id != PART_PTB) output_report(g_part_str[id], result.part_result[id]);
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

  report();
  call_hook(hook_post_kilnflash, "\r\nhook_post_kilnflash\r\n");
  report_media_failure();
  uart_putstr("\r\n\t- Program Terminated -\r\n");
  return 0;
}

}  // namespace kf
