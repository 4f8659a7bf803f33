// Bad-block markers in the spare area and the free spare bytes that carry data.
#pragma once
#include <cstdint>

namespace kf {

// Bad-block answers.
inline constexpr int NAND_BLOCK_GOOD = 0;
inline constexpr int NAND_BLOCK_FACTORY_BAD = 1;
inline constexpr int NAND_BLOCK_WORN_BAD = 2;

struct nand_oobfree {
  std::uint32_t offset;
  std::uint32_t length;
};

extern const nand_oobfree oobfree_512[3];
extern const nand_oobfree oobfree_2048[9];

// The marker test: reads the spare areas of pages 0 to 3 every time; 1 also when they cannot be read.
int _nand_is_bad_block(std::uint32_t block);
// The bad-block answer: from the table when one is present, else the marker test.
int nand_is_bad_block(std::uint32_t block);
// Erases the block (a failed erase does not stop the marking; a block that a present table holds factory
// bad is not erased), writes and verifies the late marks of pages 2 and 3, then records the block worn bad
// in a present table; 0, or the failing step's negative result.
int nand_mark_bad_block(std::uint32_t block);
// The same erase and marks for a block that is not factory bad, leaving the bad-block table as it is.
int nand_write_late_marks(std::uint32_t block);
// Sets fill_bytes bytes of spare to 0xFF and packs data into the free areas of the page size's layout
// (10 data bytes for 512-byte pages, 40 for 2048; spare must hold that layout's 16 or 64 bytes); -1 for
// another page size.
int nand_fill_oob(const std::uint8_t* data, std::uint8_t* spare, std::uint32_t page_main_bytes,
                  std::uint32_t fill_bytes);
// The number of free areas in which two spare images differ; -1 for a page size other than 512 or 2048.
int memcmp_oob(const std::uint8_t* spare_a, const std::uint8_t* spare_b, std::uint32_t page_main_bytes);

}  // namespace kf
