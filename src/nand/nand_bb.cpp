// Bad-block markers and the free spare bytes. A block carries a marker at the layout's marker byte in the
// spare areas of pages 0 to 3: pages 0 and 1 hold the maker's initial marks (factory bad), pages 2 and 3
// the marks this system writes when a block fails in use (worn bad). The spare areas pass through the
// programming core's read-back buffer, which holds nothing of these routines between calls.
#include "nand/nand_bb.h"

#include <cstring>

#include "bld/memcmp.h"
#include "bld/memcpy.h"
#include "bld/uart.h"
#include "kf/firmfl_buf.h"
#include "nand/nand.h"
#include "nand/nand_bbt.h"

namespace kf {

const nand_oobfree oobfree_512[3] = {{0, 5}, {11, 5}, {0, 0}};
const nand_oobfree oobfree_2048[9] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}, {0, 0}};

namespace {

constexpr std::uint32_t SMALL_PAGE_BYTES = 512;
constexpr std::uint32_t LARGE_PAGE_BYTES = 2048;
constexpr std::uint32_t SMALL_PAGE_MARKER = 5;
constexpr std::uint32_t LARGE_PAGE_MARKER = 0;
constexpr std::uint32_t MARKER_PAGES = 4;     // pages 0 to 3 carry a marker
constexpr std::uint32_t LATE_MARK_FIRST = 2;  // pages 2 and 3: the marks written here
constexpr std::uint8_t MARKER_CLEAR = 0xFF;
constexpr std::uint8_t MARKER_SET = 0x00;
constexpr std::uint8_t SPARE_FILL = 0xFF;

// Any main size but 512 takes the large-page layout.
std::uint32_t marker_byte() { return flnand.main_bytes == SMALL_PAGE_BYTES ? SMALL_PAGE_MARKER : LARGE_PAGE_MARKER; }

const nand_oobfree* free_areas(std::uint32_t page_main_bytes) {
  if (page_main_bytes == SMALL_PAGE_BYTES) return oobfree_512;
  if (page_main_bytes == LARGE_PAGE_BYTES) return oobfree_2048;
  return nullptr;
}

}  // namespace

int _nand_is_bad_block(std::uint32_t block) {
  if (nand_read_spare(block, 0, MARKER_PAGES, check_buf) < 0) {
    uart_putstr("check bad block failed >> read spare data error.\r\n");
    return NAND_BLOCK_FACTORY_BAD;
  }
  const std::uint8_t* marker = check_buf + marker_byte();
  const std::uint32_t stride = flnand.spare_bytes;
  if (marker[0] != MARKER_CLEAR || marker[stride] != MARKER_CLEAR) return NAND_BLOCK_FACTORY_BAD;
  if (marker[2 * stride] != MARKER_CLEAR || marker[3 * stride] != MARKER_CLEAR) return NAND_BLOCK_WORN_BAD;
  return NAND_BLOCK_GOOD;
}

int nand_is_bad_block(std::uint32_t block) {
  if (nand_has_bbt() != 0) return nand_isbad_bbt(block);
  return _nand_is_bad_block(block);
}

namespace {

// Writes and verifies the marks of pages 2 and 3; marked tells whether one of them carries its mark when
// the marking stops. On a block that was not erased first, a page whose mark is set already is not
// programmed again.
int write_marks(std::uint32_t block, bool erased, bool& marked) {
  const std::uint32_t marker = marker_byte();
  marked = false;
  for (std::uint32_t page = LATE_MARK_FIRST; page < MARKER_PAGES; ++page) {
    const bool set = !erased && nand_read_spare(block, page, 1, check_buf) == 0 && check_buf[marker] != MARKER_CLEAR;
    if (!set) {
      std::memset(check_buf, SPARE_FILL, flnand.spare_bytes);
      check_buf[marker] = MARKER_SET;
      int rc = nand_prog_spare(block, page, 1, check_buf);
      if (rc < 0) {
        uart_putstr("mark bad block failed >> write spare data error.\r\n");
        return rc;
      }
      rc = nand_read_spare(block, page, 1, check_buf);
      if (rc < 0) {
        uart_putstr("mark bad block failed >> read spare data error.\r\n");
        return rc;
      }
      if (check_buf[marker] == MARKER_CLEAR) {
        uart_putstr("mark bad block failed >> verify failed at block ");
        uart_putdec(block);
        uart_putstr("\r\n");
        return -1;
      }
    }
    marked = true;
  }
  return 0;
}

}  // namespace

int nand_write_late_marks(std::uint32_t block) {
  // A page may be programmed only a few times between two erases (twice on parts with 512-byte pages),
  // and a block that failed in use may have spent them on pages 2 and 3 already (main data, then the
  // spare stream): the marks go onto the erased block, so that they stick. A block that will not erase
  // is marked all the same.
  bool marked = false;
  return write_marks(block, nand_erase_block_raw(block) == 0, marked);
}

int nand_mark_bad_block(std::uint32_t block) {
  // A block that the table holds factory bad keeps its initial marks: it is not erased.
  const bool factory_bad = nand_has_bbt() != 0 && nand_isbad_bbt(block) == NAND_BLOCK_FACTORY_BAD;
  bool marked = false;
  const int rc = write_marks(block, !factory_bad && nand_erase_block_raw(block) == 0, marked);
  // A marking that fails on page 3 leaves the page-2 mark, which makes the block worn bad to every reader
  // of the markers: the table says so too.
  if ((rc == 0 || marked) && nand_has_bbt() != 0) nand_update_bbt(block, 0, BBT_MARK_WORN);
  return rc < 0 ? rc : 0;
}

int nand_fill_oob(const std::uint8_t* data, std::uint8_t* spare, std::uint32_t page_main_bytes,
                  std::uint32_t fill_bytes) {
  const nand_oobfree* area = free_areas(page_main_bytes);
  if (area == nullptr) return -1;
  std::memset(spare, SPARE_FILL, fill_bytes);
  for (; area->length != 0; ++area) {
    memcpy(spare + area->offset, data, static_cast<std::int32_t>(area->length));
    data += area->length;
  }
  return 0;
}

int memcmp_oob(const std::uint8_t* spare_a, const std::uint8_t* spare_b, std::uint32_t page_main_bytes) {
  const nand_oobfree* area = free_areas(page_main_bytes);
  if (area == nullptr) return -1;
  int differ = 0;
  for (; area->length != 0; ++area) {
    if (memcmp(spare_a + area->offset, spare_b + area->offset, static_cast<std::int32_t>(area->length)) != 0) ++differ;
  }
  return differ;
}

}  // namespace kf
