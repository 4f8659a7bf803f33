// The sequential reader of the NAND driver: pages from a block and page onwards, and any byte range of
// the flash, stepping over the blocks whose bad-block answer is not good; and the entry point of a NOR
// reader, which is empty.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t NOR_BUFFER_BYTES = 2048;  // one page of the largest page size

// Receives the partial first and last pages of nand_read_data; a DMA target.
extern std::uint8_t buffer[NOR_BUFFER_BYTES];

// nand_read_pages with the ECC check requested: 0 or -1, with its argument check and message.
int nand_read_pages_ecc(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst);
// Reads count pages from (block, page) on into dst, across block boundaries, stepping over every block
// that does not answer good before each block it reads. The number of blocks stepped over; -1 at the
// first failing page read (the pages before it are in dst), and when no good block is left before the
// device's end. A start page at or beyond the block's page count is refused by the page read.
int nand_read(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst);
// Reads len bytes from the byte offset (counted over the flash, bad blocks included) into dst: a partial
// first page through buffer, whole pages straight into dst, a partial last page through buffer. The
// number of bytes delivered: len, or what the parts before a failing read delivered.
int nand_read_data(std::uint8_t* dst, std::uint32_t offset, std::uint32_t len);
// There is no NOR reader: always -1.
int nor_read_data();

}  // namespace kf
