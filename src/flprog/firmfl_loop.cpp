// The programming core's NAND write loops. They write a buffer into a block range page by page, verify
// every page by reading it back, step over bad blocks and, for every image but the boot strap, move a
// failing block's data into the next usable block.
#include "flprog/firmfl.h"

#include <cstring>

#include "bld/memcmp.h"
#include "bld/memcpy.h"
#include "bld/uart.h"
#include "flprog/output.h"
#include "flprog/result.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"

namespace kf {

namespace {

constexpr std::uint32_t PERCENT_DONE = 100;
constexpr std::uint8_t ERASED_BYTE = 0xFF;
constexpr std::uint32_t ECC_CHECK_ON = 1;

// The largest page record of the supported parts: a 2048-byte page and its 64 spare bytes.
constexpr std::uint32_t MAX_RECORD_BYTES = 2048 + 64;

const char* const NO_SPACE = "Not enough space for programming this partition!\r\n";

// The last page that the data covers only partly is programmed from this copy, padded with the erased
// value, so that the loops never read past the caller's data and never put bytes that follow it onto
// the flash. Its own static storage, since page_data holds the spare image and may hold the data.
alignas(32) std::uint8_t tail_record[MAX_RECORD_BYTES];

enum page_result {
  PAGE_OK,
  PAGE_PROGRAM,
  PAGE_READ,
  PAGE_CHECK,
  PAGE_FILL_OOB,
  PAGE_PROGRAM_SPARE,
  PAGE_READ_SPARE,
  PAGE_OOB_CHECK,
};

const char* const PAGE_FAILURE_TEXT[] = {
    "",
    "program failed. <block ",
    "read failed. <block ",
    "check failed. <block ",
    "fill oob failed. <block ",
    "program spare failed. <block ",
    "read spare failed. <block ",
    "oob check failed. <block ",
};

void put_page_failure(page_result failure, std::uint32_t block, std::uint32_t page) {
  uart_putstr(PAGE_FAILURE_TEXT[failure]);
  uart_putdec(block);
  uart_putstr(", page ");
  uart_putdec(page);
  uart_putstr(">\r\n");
}

void put_erase_failure(std::uint32_t block, const char* next) {
  uart_putstr("erase failed. <block ");
  uart_putdec(block);
  uart_putstr(">\r\n");
  uart_putstr(next);
}

// The blocks the loops never erase: a factory-bad block (or one whose markers cannot be read), which is
// announced, and a block of the bad-block table, passed over without a word.
bool skip_block(std::uint32_t block) {
  if (nand_is_bad_block(block) == NAND_BLOCK_FACTORY_BAD) {
    output_bad_block(block, BAD_BLOCK_INITIAL);
    return true;
  }
  return nand_is_bbt_block(block) != 0;
}

// The page record at offset: the caller's bytes, or the staged copy when fewer than a record remain.
const std::uint8_t* page_record(const std::uint8_t* data, std::uint32_t length, std::uint32_t offset,
                                std::uint32_t record_bytes) {
  const std::uint32_t left = length - offset;
  if (left >= record_bytes) return data + offset;
  memcpy(tail_record, data + offset, static_cast<std::int32_t>(left));
  std::memset(tail_record + left, ERASED_BYTE, record_bytes - left);
  return tail_record;
}

page_result page_step(std::uint32_t block, std::uint32_t page, const std::uint8_t* record) {
  if (nand_prog_pages(block, page, 1, record) != 0) return PAGE_PROGRAM;
  if (nand_read_pages(block, page, 1, check_buf, ECC_CHECK_ON) != 0) return PAGE_READ;
  if (memcmp(record, check_buf, static_cast<std::int32_t>(flnand.main_bytes)) != 0) return PAGE_CHECK;
  return PAGE_OK;
}

// The page's free spare bytes follow its main bytes in the record; only the free areas are compared,
// since the controller writes the ECC bytes itself.
page_result spare_step(std::uint32_t block, std::uint32_t page, const std::uint8_t* record) {
  if (nand_fill_oob(record + flnand.main_bytes, page_data, flnand.main_bytes, flnand.spare_bytes) != 0) {
    return PAGE_FILL_OOB;
  }
  if (nand_prog_spare(block, page, 1, page_data) != 0) return PAGE_PROGRAM_SPARE;
  if (nand_read_spare(block, page, 1, check_buf) != 0) return PAGE_READ_SPARE;
  if (memcmp_oob(page_data, check_buf, flnand.main_bytes) != 0) return PAGE_OOB_CHECK;
  return PAGE_OK;
}

// Programs and verifies the block's pages from the data at offset, until the block is full or the data
// ends. On success offset has moved behind the last page written; on failure page names the page.
page_result program_block(const std::uint8_t* data, std::uint32_t length, std::uint32_t block, bool spare_stream,
                          std::uint32_t& offset, std::uint32_t& page) {
  const std::uint32_t record_bytes = flnand.main_bytes + (spare_stream ? flnand.spare_bytes : 0);
  for (page = 0; page < flnand.block_pages; ++page) {
    const std::uint8_t* record = page_record(data, length, offset, record_bytes);
    page_result result = page_step(block, page, record);
    if (result == PAGE_OK && spare_stream) result = spare_step(block, page, record);
    if (result != PAGE_OK) return result;
    offset += record_bytes;
    if (offset >= length) break;
  }
  return PAGE_OK;
}

// Where one call stands in its data: the stream offset moves only behind a block that was written and
// verified to its end or to the end of the data.
struct data_stream {
  const std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t divisor;  // for the percentage, computed once per call
  progress_fn progress;
  std::uint32_t offset;
  bool done;
};

data_stream start_stream(const std::uint8_t* data, std::uint32_t length, progress_fn progress) {
  return {data, length, length / PERCENT_DONE, progress, 0, false};
}

void report_progress(const data_stream& s) {
  if (s.progress == nullptr) return;
  // An unfinished write has passed a whole block, far more than 100 bytes, so its divisor is not 0; the
  // guard keeps a division by 0 out all the same.
  const std::uint32_t percent = s.done || s.divisor == 0 ? PERCENT_DONE : s.offset / s.divisor;
  s.progress(static_cast<int>(percent), 0);
}

// Writes the block from the stream offset. On success the stream moves behind it and progress is
// reported; on failure the stream stays and page names the failing page.
page_result write_block(data_stream& s, std::uint32_t block, bool spare_stream, std::uint32_t& page) {
  std::uint32_t offset = s.offset;
  const page_result result = program_block(s.data, s.length, block, spare_stream, offset, page);
  if (result != PAGE_OK) return result;
  s.offset = offset;
  s.done = offset >= s.length;
  report_progress(s);
  return PAGE_OK;
}

// The blocks of the range that exist: a range that reaches past the device's last block (a partition map
// larger than a small part) ends there, rather than announcing every missing block as bad.
std::uint32_t blocks_on_device(std::uint32_t first_block, std::uint32_t block_count) {
  const std::uint32_t device = nand_device_blocks();
  if (first_block >= device) return 0;
  return block_count < device - first_block ? block_count : device - first_block;
}

}  // namespace

int nand_prog_block_loop(const std::uint8_t* data, std::uint32_t length, std::uint32_t first_block,
                         std::uint32_t block_count, progress_fn progress) {
  if (block_count == 0) {
    uart_putstr(NO_SPACE);
    return FLPROG_ERR_PROGRAM;
  }
  const bool spare_stream = (flnand.prog_flags & FLNAND_PROG_SPARE) != 0;
  data_stream stream = start_stream(data, length, progress);
  block_count = blocks_on_device(first_block, block_count);
  for (std::uint32_t i = 0; i < block_count; ++i) {
    const std::uint32_t block = first_block + i;
    if (skip_block(block)) continue;
    if (nand_erase_block(block) != 0) {
      put_erase_failure(block, "Try next block...\r\n");
      if (nand_mark_bad_block(block) != 0) return FLPROG_ERR_PROGRAM;
      continue;
    }
    if (stream.done) continue;
    std::uint32_t page = 0;
    const page_result result = write_block(stream, block, spare_stream, page);
    if (result != PAGE_OK) {
      // The block's data is written again from its first page into the next usable block.
      put_page_failure(result, block, page);
      if (nand_mark_bad_block(block) != 0) return FLPROG_ERR_PROGRAM;
      output_bad_block(block, static_cast<std::uint32_t>(nand_is_bad_block(block)));
    }
  }
  if (stream.done) return FLPROG_OK;
  uart_putstr(NO_SPACE);
  return FLPROG_ERR_PROGRAM;
}

int nand_prog_block_loop_ns(const std::uint8_t* data, std::uint32_t length, std::uint32_t first_block,
                            std::uint32_t block_count, progress_fn progress) {
  if (block_count == 0) return FLPROG_ERR_PROGRAM;
  data_stream stream = start_stream(data, length, progress);
  // Only an erase failure of the range's last block after all data was written is left in it at the end.
  int status = 0;
  block_count = blocks_on_device(first_block, block_count);
  for (std::uint32_t i = 0; i < block_count; ++i) {
    const std::uint32_t block = first_block + i;
    if (skip_block(block)) {
      status = 0;
      continue;
    }
    status = nand_erase_block(block);
    if (status != 0) put_erase_failure(block, "Try to program...\r\n");
    if (stream.done) continue;
    std::uint32_t page = 0;
    const page_result result = write_block(stream, block, false, page);
    if (result != PAGE_OK) {
      put_page_failure(result, block, page);
      return FLPROG_ERR_PROGRAM;
    }
    status = 0;
  }
  if (!stream.done || status < 0) return FLPROG_ERR_PROGRAM;
  return FLPROG_OK;
}

}  // namespace kf
