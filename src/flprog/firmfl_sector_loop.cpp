// The programming core's sector-medium write loop: a buffer written into a sector range in chunks of the
// read-back buffer's size, every chunk read back and compared. No bad-block handling: a failing chunk is
// reported and the loop goes on.
#include "flprog/firmfl.h"

#include <cstring>

#include "bld/memcmp.h"
#include "bld/memcpy.h"
#include "bld/uart.h"
#include "flprog/result.h"
#include "sm/sm.h"

namespace kf {

namespace {

constexpr int SECTOR_LOOP_FAILED = -1;
constexpr std::uint32_t PERCENT_DONE = 100;

// One chunk fills check_buf; the last one is rounded up to a multiple of CHUNK_ROUND bytes.
constexpr std::uint32_t CHUNK_BYTES = FIRMFL_BUF_BYTES;
constexpr std::uint32_t CHUNK_SECTORS = CHUNK_BYTES / SM_SECTOR_BYTES;
constexpr std::uint32_t CHUNK_ROUND = 8;

// A last chunk that the rounding makes longer than the data goes out from this copy, padded with zeros,
// so that the loop never reads past the caller's data. Its own static storage: the caller's data may lie
// in page_data, and check_buf takes the read-back.
alignas(32) std::uint8_t tail_chunk[CHUNK_BYTES];

void put_chunk_failure(std::uint32_t sector, std::uint32_t bytes, const char* what) {
  uart_putstr("writing sector ");
  uart_putdec(sector);
  uart_putstr(" len ");
  uart_putdec(bytes);
  uart_putstr(what);
}

// The bytes of the chunk at sector: the data left, at most a chunk, rounded up; never more than the
// sectors left in the range hold.
std::uint32_t chunk_bytes(std::uint32_t left, std::uint32_t sectors_left) {
  std::uint32_t bytes = left < CHUNK_BYTES ? (left + CHUNK_ROUND - 1) / CHUNK_ROUND * CHUNK_ROUND : CHUNK_BYTES;
  if (sectors_left < CHUNK_SECTORS && bytes > sectors_left * SM_SECTOR_BYTES) bytes = sectors_left * SM_SECTOR_BYTES;
  return bytes;
}

}  // namespace

int sm_prog_sector_loop(const std::uint8_t* data, std::uint32_t length, std::uint32_t first_sector,
                        std::uint32_t sector_count, progress_fn progress) {
  if (sector_count == 0) return FLPROG_OK;
  const std::uint32_t end = first_sector + sector_count;
  const std::uint32_t divisor = length / PERCENT_DONE;
  int status = FLPROG_OK;
  std::uint32_t done = 0;
  for (std::uint32_t sector = first_sector; sector < end; sector += CHUNK_SECTORS) {
    const std::uint32_t left = length - done;
    const std::uint32_t bytes = chunk_bytes(left, end - sector);
    const std::uint8_t* chunk = data + done;
    if (bytes > left) {
      memcpy(tail_chunk, chunk, static_cast<std::int32_t>(left));
      std::memset(tail_chunk + left, 0, bytes - left);
      chunk = tail_chunk;
    }
    // A failed write is judged by the read-back and the compare that follow it; a failed read-back
    // fails the chunk, since check_buf may still hold equal bytes from before. The chunk of empty data
    // has no bytes to transfer or to compare, and both transfers refuse it.
    if (sm_write_sector(sector, chunk, bytes) < 0) put_chunk_failure(sector, bytes, " ... failed in program\r\n");
    if (sm_read_sector(sector, check_buf, bytes) < 0) {
      put_chunk_failure(sector, bytes, " ... failed in read back\r\n");
      if (bytes != 0) status = SECTOR_LOOP_FAILED;
    }
    if (memcmp(chunk, check_buf, static_cast<std::int32_t>(bytes)) != 0) {
      put_chunk_failure(sector, bytes, " ... failed in verify\r\n");
      status = SECTOR_LOOP_FAILED;
    }
    done += bytes;
    if (progress != nullptr) {
      // Data of fewer than 100 bytes is done in its first chunk, so the divisor is 0 only then.
      const std::uint32_t percent = done >= length || divisor == 0 ? PERCENT_DONE : done / divisor;
      progress(static_cast<int>(percent), 0);
    }
    if (done >= length) break;
  }
  return status;
}

}  // namespace kf
