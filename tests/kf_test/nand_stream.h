// What a programming loop should have left in a range of blocks, checked against the chip model's pages
// with this test's own knowledge of the free spare bytes, for host tests of the loops and their callers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kf/sim/nand_flash.h"
#include "nand/nand.h"

namespace kf::test {

// Free spare bytes of a page, in the order in which the spare stream fills them.
inline std::vector<std::uint32_t> free_spare_bytes(std::uint32_t main_bytes) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> areas =
      main_bytes == 512 ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {11, 5}}
                        : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                              {1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};
  std::vector<std::uint32_t> bytes;
  for (auto [offset, length] : areas) {
    for (std::uint32_t i = 0; i < length; ++i) bytes.push_back(offset + i);
  }
  return bytes;
}

// Checks that the blocks, in order, hold the stream data[0..length) and are erased behind it (a partial
// last page reads 0xFF past the data). Returns the number of mismatching bytes, reporting the first.
inline std::size_t expect_written(const sim::NandFlash& nand, const std::vector<std::uint32_t>& blocks,
                                  const std::uint8_t* data, std::uint32_t length, bool spare_stream) {
  const std::uint32_t main = flnand.main_bytes, spare = flnand.spare_bytes;
  const std::vector<std::uint32_t> free = free_spare_bytes(main);
  const std::uint32_t record = main + (spare_stream ? spare : 0);
  std::uint32_t offset = 0;
  std::size_t wrong = 0;
  auto expect_byte = [&](std::uint8_t got, std::uint64_t at, std::uint32_t block, std::uint32_t page) {
    const std::uint8_t want = at < length ? data[at] : 0xFF;
    if (got != want && wrong++ == 0) {
      ADD_FAILURE() << "block " << block << " page " << page << ": stream byte " << at << " reads " << int(got)
                    << ", expected " << int(want);
    }
  };
  for (std::uint32_t block : blocks) {
    for (std::uint32_t page = 0; page < flnand.block_pages; ++page, offset += record) {
      const std::vector<std::uint8_t> raw = nand.peek(block, page);
      for (std::uint32_t i = 0; i < main; ++i) expect_byte(raw[i], std::uint64_t{offset} + i, block, page);
      if (!spare_stream) continue;
      for (std::uint32_t i = 0; i < free.size(); ++i) {
        expect_byte(raw[main + free[i]], std::uint64_t{offset} + main + i, block, page);
      }
    }
  }
  if (offset < length) ADD_FAILURE() << "the blocks hold " << offset << " of " << length << " bytes";
  return wrong;
}

}  // namespace kf::test
