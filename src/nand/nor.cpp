// The sequential reader: reads pages and byte ranges of the NAND flash into memory through the page
// reads of the driver, stepping over bad blocks, with the partial first and last pages of a byte range
// staged through one page buffer. The NOR reader beside it has no body.
#include "nand/nor.h"

#include "bld/memcpy.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"

namespace kf {

alignas(32) std::uint8_t buffer[NOR_BUFFER_BYTES];

namespace {

// Moves block past the blocks that do not answer good, counting them in skipped. False when the device
// ends first: every block behind the last one answers bad, so the device's end is the step's only bound.
bool step_over_bad(std::uint32_t& block, std::uint32_t& skipped) {
  for (;;) {
    if (block >= nand_device_blocks()) return false;
    if (nand_is_bad_block(block) == NAND_BLOCK_GOOD) return true;
    ++block;
    ++skipped;
  }
}

// A position moved on by n pages and by the blocks that the read over them stepped over.
void advance(std::uint32_t& block, std::uint32_t& page, std::uint32_t n, std::uint32_t skipped) {
  block += n / flnand.block_pages;
  page += n % flnand.block_pages;
  if (page >= flnand.block_pages) {
    page -= flnand.block_pages;
    ++block;
  }
  block += skipped;
}

}  // namespace

int nand_read_pages_ecc(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst) {
  return nand_read_pages(block, page, count, dst, 1);
}

int nand_read(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst) {
  const std::uint32_t pages = flnand.block_pages;
  // Unsigned on purpose: a start page beyond the block wraps pages - page, so the first read takes the
  // whole count and the page read refuses its start page. A start page equal to the page count would
  // leave the first block nothing and read the whole blocks from page 0 of the same block; it goes to
  // the page read in the same way, to be refused.
  std::uint32_t first = count < pages - page ? count : pages - page;
  if (page == pages) first = count;
  const std::uint32_t rest = count - first;
  const std::uint32_t full = rest / pages;
  const std::uint32_t tail = rest % pages;
  std::uint32_t skipped = 0;

  if (first != 0) {
    if (!step_over_bad(block, skipped)) return -1;
    if (nand_read_pages_ecc(block, page, first, dst) < 0) return -1;
    dst += first * flnand.main_bytes;
    ++block;
  }
  for (std::uint32_t i = 0; i < full; ++i) {
    if (!step_over_bad(block, skipped)) return -1;
    if (nand_read_pages_ecc(block, 0, pages, dst) < 0) return -1;
    dst += flnand.block_bytes;
    ++block;
  }
  if (tail != 0) {
    if (!step_over_bad(block, skipped)) return -1;
    if (nand_read_pages_ecc(block, 0, tail, dst) < 0) return -1;
  }
  return static_cast<int>(skipped);
}

int nand_read_data(std::uint8_t* dst, std::uint32_t offset, std::uint32_t len) {
  const std::uint32_t main_bytes = flnand.main_bytes;
  std::uint32_t block = offset / flnand.block_bytes;
  const std::uint32_t in_block = offset % flnand.block_bytes;
  std::uint32_t page = in_block / main_bytes;
  const std::uint32_t in_page = in_block % main_bytes;

  std::uint32_t head = in_page != 0 ? main_bytes - in_page : 0;
  std::uint32_t whole = 0;
  std::uint32_t tail = 0;
  if (head > len) {
    head = len;
  } else {
    const std::uint32_t rest = len - head;
    whole = rest / main_bytes;
    tail = rest % main_bytes;
  }
  if (head + whole * main_bytes + tail != len) return -1;

  if (head != 0) {
    const int r = nand_read(block, page, 1, buffer);
    if (r < 0) return 0;
    memcpy(dst, buffer + in_page, static_cast<std::int32_t>(head));
    advance(block, page, 1, static_cast<std::uint32_t>(r));
    dst += head;
  }
  if (whole != 0) {
    const int r = nand_read(block, page, whole, dst);
    if (r < 0) return static_cast<int>(head);
    advance(block, page, whole, static_cast<std::uint32_t>(r));
    dst += whole * main_bytes;
  }
  if (tail != 0) {
    if (nand_read(block, page, 1, buffer) < 0) return static_cast<int>(head + whole * main_bytes);
    memcpy(dst, buffer, static_cast<std::int32_t>(tail));
  }
  return static_cast<int>(head + whole * main_bytes + tail);
}

int nor_read_data() { return -1; }

}  // namespace kf
