// The programming core: the block and sector programming loops, the records of partition 1, the
// programming log and the media-partition sizing.
#pragma once
#include <cstdint>

#include "kf/firmfl_buf.h"
#include "kf/flash_records.h"
#include "kf/image.h"

namespace kf {

// The boot strap is loaded by the chip's boot code, which takes at most this much.
inline constexpr std::uint32_t BST_MAX_BYTES = 2048;

// Progress callback of the programming loops: called with the percentage done and 0.
using progress_fn = int (*)(int percent, int unused);

// Writes length bytes of data into the blocks first_block to first_block + block_count - 1, page by page
// with read-back verification, and erase the usable blocks behind the data. With FLNAND_PROG_SPARE set
// in flnand.prog_flags the data is a stream of page records (main bytes, then the page's free spare bytes
// packed, then unused bytes up to a whole spare area). A failing block is marked bad and its data written
// again into the next usable block. Returns 0, or FLPROG_ERR_PROGRAM.
int nand_prog_block_loop(const std::uint8_t* data, std::uint32_t length, std::uint32_t first_block,
                         std::uint32_t block_count, progress_fn progress);
// The boot strap's write: the same page steps without the spare stream, no block is ever marked or
// replaced, an erase failure is reported and the block programmed all the same, and the first failing
// page ends the write. Returns 0, or FLPROG_ERR_PROGRAM.
int nand_prog_block_loop_ns(const std::uint8_t* data, std::uint32_t length, std::uint32_t first_block,
                            std::uint32_t block_count, progress_fn progress);

// Writes length bytes of data into the sectors first_sector to first_sector + sector_count - 1 of the
// sector medium in chunks of FIRMFL_BUF_BYTES (the last one rounded up to 8 bytes), each read back into
// check_buf and compared; no chunk reaches past the range. Returns 0, or -1 when a chunk did not read
// back or compared unequal. Every chunk is written whatever the chunks before it did.
int sm_prog_sector_loop(const std::uint8_t* data, std::uint32_t length, std::uint32_t first_sector,
                        std::uint32_t sector_count, progress_fn progress);

// Reads the partition table from partition 1 into table: 0 on NAND (the first unmarked block of the
// partition whose table pages all read), the sector read's result on a sector medium, or
// FLPROG_ERR_GET_PTB with the table set to 0xFF. Overwrites page_data.
int flprog_get_part_table(part_table* table);
// Repairs table in place (a device area or an entry 0 to 14 without its magic is made valid and empty)
// and writes it into partition 1: on NAND through the block loop, which erases the partition's usable
// blocks, on a sector medium through the sector loop. Then builds the meta record. Returns the meta
// record's result, or FLPROG_ERR_SET_PTB when the table was not written (no meta record is built then).
// flnand.prog_flags is the same afterwards. Overwrites page_data.
int flprog_set_part_table(part_table* table);
// Sets the device area's flag and writes the compiled-in command line into it, as the table's repair
// does, without the zeroing and the magic.
void flprog_get_dev_param(part_table* table);

// Programs the image whose header lies at header into partition id (0, or 2 to 14): marks the attempt in
// the programming log, chooses the medium (the sector medium when the boot medium or the partition's
// device kind says so, else NAND on a NAND boot), validates the image, checks its length against the
// partition, writes and verifies the payload with the medium's loop and records the image in the
// partition table (and, through the table writer, in the meta record). After a failed write the table is
// written back unchanged and the failure counted. With header flag bit 4, add and adc are erased behind
// it. Returns 0, or a negative code: FLPROG_ERR_MAGIC for a refused id or medium, FLPROG_ERR_LENGTH, the
// validation's code, the loop's code, FLPROG_ERR_GET_PTB when the table cannot be read after a failed
// write, the table writer's code, or the first failing erase's code. Sets flnand.prog_flags from header
// flag bit 3. Overwrites page_data and check_buf.
int flprog_prog(int id, const image_header* header);

// Erases partition id (0 to 19; 20 erases every partition) on its medium, then, for ids other than 1
// and 20, resets its entry of the partition table. 0, or a negative code: -1 for a medium that cannot be
// erased, FLPROG_ERR_PROGRAM when a block whose erase failed could not be marked, the meta record's
// failure, the first failing sector chunk's result, or the table writer's failure.
int flprog_erase_partition(std::uint32_t id);

// The programming log: what happened to each partition during this run.
extern fw_prog_log_info fw_prog_log;

// Copies the log (with the partition names filled in) into partition 1 behind the partition table and
// the meta record, in the first block without a bad-block mark. 0 when it reads back equal, else
// FLPROG_ERR_SET_LOG. Overwrites page_data.
int flprog_set_fw_prog_log();
// Reads the log's copy from partition 1 into buffer (FW_PROG_LOG_BYTES). 0, or FLPROG_ERR_GET_LOG with
// the buffer zeroed. Overwrites page_data.
int flprog_get_fw_prog_log(std::uint8_t* buffer);
// Grows count by the factory-bad blocks among first_block, first_block + step, ... until as many blocks
// as the grown count have been examined.
void check_block_alloc(std::uint32_t first_block, std::uint32_t& count, std::int32_t step);

// The media partitions' block ranges in the order raw, stg2, stg, prf, cal (partition ids 15 to 19); a
// partition that is not placed has start and count 0.
inline constexpr std::uint32_t MEDIA_PART_COUNT = 5;

struct media_range {
  std::uint32_t start;
  std::uint32_t count;
};

struct media_layout {
  media_range part[MEDIA_PART_COUNT];  // part[id - PART_RAW]
};

// Zones of up to 1000 blocks over blocks (at least 1), and the reserve per zone: 24 per 1000 blocks of a
// zone, rounded up, and at least min_reserve.
void calc_zone_reserve(std::int32_t blocks, std::int32_t min_reserve, std::uint32_t& zones, std::uint32_t& reserve);

// Lays the media partitions out in the blocks behind the firmware partitions and below the end area at
// the top of the device: raw upward from the firmware's end, cal and prf downward from the end area, stg
// in the blocks between raw and prf. A partition that does not fit is reported on the console, in the
// programming log and in the result block, and keeps the range computed for it, cut at the device's
// edges; the partitions after it stay unplaced.
void flprog_size_media(media_layout& layout);

// Builds the meta record: the names, device kinds and ranges of every partition, on NAND the media
// partitions sized anew and their ranges stored in flnand too. On NAND it is programmed behind the
// partition table in the first unmarked block of partition 1 and read back; a sector medium keeps no
// record. 0, or FLPROG_ERR_SET_META. Overwrites page_data.
int flprog_set_meta();
// flprog_get_meta, the meta record's reader, is declared with the record (kf/flash_records.h).
// Takes the NAND ranges of the meta record into flnand. 0, or the reader's failure.
int flprog_update_part_info_from_meta();

}  // namespace kf
