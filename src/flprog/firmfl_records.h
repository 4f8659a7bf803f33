// Inside the programming core: the one block of partition 1 on NAND that the partition table, the meta
// record and the log's copy share (the first block of the partition without a bad-block mark), and how
// each record is written into it and read back.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t ECC_CHECK_ON = 1;

// A NAND boot: the NAND bit without any sector-medium bit.
bool flprog_nand_boot(std::uint32_t boot);

// The first block of partition 1 without a bad-block mark of any kind; false when there is none.
bool flprog_first_unmarked_ptb_block(std::uint32_t& block);

// Programs bytes / main_bytes pages from first_page of block out of page_data, which holds the record at
// its start; then zeroes page_data, reads the pages back into it and compares them with record. True
// when they are equal: the comparison decides, not the results of the program and the read.
bool flprog_write_ptb_record(std::uint32_t block, std::uint32_t first_page, const void* record,
                             std::uint32_t bytes);

// Reads the pages that hold bytes bytes from first_page on, one page per call, from the first block of
// partition 1 without a bad-block mark whose pages all read, into page_data; a page that fails is read
// again up to twice before its block is given up. False when no block reads completely, or when the pages
// would not fit page_data ("out of buf\n\r", nothing read).
bool flprog_read_ptb_record(std::uint32_t first_page, std::uint32_t bytes);

// Copies the name of partition id, zero padded, into a name field of PART_NAME_BYTES.
void flprog_copy_part_name(char* field, std::uint32_t id);

}  // namespace kf
