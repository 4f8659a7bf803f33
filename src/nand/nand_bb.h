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

int _nand_is_bad_block(std::uint32_t block);
int nand_is_bad_block(std::uint32_t block);
int nand_mark_bad_block(std::uint32_t block);
int nand_fill_oob(const std::uint8_t* data, std::uint8_t* spare, std::uint32_t page_main_bytes,
                  std::uint32_t fill_bytes);
int memcmp_oob(const std::uint8_t* spare_a, const std::uint8_t* spare_b, std::uint32_t page_main_bytes);

}  // namespace kf
