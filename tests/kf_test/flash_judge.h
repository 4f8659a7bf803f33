// What a reader of the flash finds on the simulated chip, read without any firmware code: the bad-block
// markers, the bad-block table as the format's search finds it, and whether a stream of data stands in a
// list of blocks. The host tests judge what the firmware left by it.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kf/sim/nand_flash.h"

namespace kf::test {

enum class Marks { good, factory_bad, worn_bad };

// Pages 0 and 1 carry the initial marks, pages 2 and 3 the late ones; a marker byte other than 0xFF is set.
inline Marks read_marks(const sim::NandFlash& nand, std::uint32_t block) {
  const sim::NandGeometry& g = nand.geometry();
  const std::uint32_t marker = g.main_bytes + sim::spare_layout(g.main_bytes).marker_byte;
  bool set[4] = {};
  for (std::uint32_t p = 0; p < 4 && p < g.block_pages; ++p) set[p] = nand.peek(block, p)[marker] != 0xFF;
  if (set[0] || set[1]) return Marks::factory_bad;
  if (set[2] || set[3]) return Marks::worn_bad;
  return Marks::good;
}

// Free spare bytes of a page, in the order in which the spare stream fills them.
inline std::vector<std::uint32_t> free_spare_bytes(std::uint32_t main_bytes) {
  using Areas = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Areas areas = main_bytes == 512 ? Areas{{0, 5}, {11, 5}}
                                        : Areas{{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}};
  std::vector<std::uint32_t> bytes;
  for (auto [offset, length] : areas) {
    for (std::uint32_t i = 0; i < length; ++i) bytes.push_back(offset + i);
  }
  return bytes;
}

// Where blocks, read in order, first depart from the stream data[0..length) followed by erased bytes.
struct StreamDeparture {
  std::uint32_t block = 0, page = 0;
  std::uint64_t at = 0;  // stream byte
  int got = 0, want = 0;  // -1 for "the blocks end before the stream"
  std::string what() const {
    if (got < 0) return "the blocks hold " + std::to_string(at) + " bytes of the stream";
    return "block " + std::to_string(block) + " page " + std::to_string(page) + ": stream byte " +
           std::to_string(at) + " reads " + std::to_string(got) + ", expected " + std::to_string(want);
  }
};

// With spare_stream the stream is a sequence of page records: main bytes, the free spare bytes packed,
// then unused bytes up to a whole spare area.
inline std::optional<StreamDeparture> stream_departure(const sim::NandFlash& nand,
                                                       const std::vector<std::uint32_t>& blocks,
                                                       const std::uint8_t* data, std::uint32_t length,
                                                       bool spare_stream) {
  const sim::NandGeometry& g = nand.geometry();
  const std::vector<std::uint32_t> free = free_spare_bytes(g.main_bytes);
  const std::uint32_t record = g.main_bytes + (spare_stream ? g.spare_bytes : 0);
  std::uint64_t offset = 0;
  for (std::uint32_t block : blocks) {
    for (std::uint32_t page = 0; page < g.block_pages; ++page, offset += record) {
      const std::vector<std::uint8_t> raw = nand.peek(block, page);
      const auto want = [&](std::uint64_t at) -> std::uint8_t { return at < length ? data[at] : 0xFF; };
      // Whole pages inside the stream compare at once; a page that departs is searched byte by byte.
      if (!spare_stream && offset + g.main_bytes <= length &&
          std::memcmp(raw.data(), data + offset, g.main_bytes) == 0) {
        continue;
      }
      for (std::uint32_t i = 0; i < g.main_bytes; ++i) {
        if (raw[i] != want(offset + i)) return StreamDeparture{block, page, offset + i, raw[i], want(offset + i)};
      }
      if (!spare_stream) continue;
      for (std::uint32_t i = 0; i < free.size(); ++i) {
        const std::uint8_t got = raw[g.main_bytes + free[i]];
        const std::uint64_t at = offset + g.main_bytes + i;
        if (got != want(at)) return StreamDeparture{block, page, at, got, want(at)};
      }
    }
  }
  if (offset < length) return StreamDeparture{0, 0, offset, -1, 0};
  return std::nullopt;
}

// The bad-block table as a reader finds it: the search starts at the highest block of bank 0 whose
// markers read good and goes 128 blocks down (bad or not); the first block carrying a copy's pattern
// ("Bbt0" at spare bytes 1 to 4 of page 0 for the main copy, "1tbB" for the mirror) holds that copy. The
// main copy is read when there is one, else the mirror: the complemented 2-bit entries from page 0 on.
struct FlashTable {
  static constexpr std::uint8_t kGood = 0, kWorn = 1, kFactory = 3;

  std::optional<std::uint32_t> main, mirror;
  std::vector<std::uint8_t> entries;  // one per block of bank 0, empty when no copy was found

  bool found() const { return !entries.empty(); }
  bool holds_copy(std::uint32_t block) const { return main == block || mirror == block; }
};

inline FlashTable read_flash_table(const sim::NandFlash& nand) {
  constexpr std::uint32_t kSearchBlocks = 128;
  const sim::NandGeometry& g = nand.geometry();
  std::uint32_t start = 0;
  for (std::uint32_t b = g.bank_blocks; b-- > 1;) {
    if (read_marks(nand, b) == Marks::good) {
      start = b;
      break;
    }
  }
  const auto search = [&](const char* pattern) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < kSearchBlocks && i <= start; ++i) {
      const std::vector<std::uint8_t> page0 = nand.peek(start - i, 0);
      if (std::memcmp(page0.data() + g.main_bytes + 1, pattern, 4) == 0) return start - i;
    }
    return std::nullopt;
  };
  FlashTable t;
  t.main = search("Bbt0");
  t.mirror = search("1tbB");
  const std::optional<std::uint32_t> copy = t.main ? t.main : t.mirror;
  if (!copy) return t;
  std::vector<std::uint8_t> image;
  for (std::uint32_t p = 0; image.size() < (g.bank_blocks + 3) / 4; ++p) {
    const std::vector<std::uint8_t> page = nand.peek(*copy, p);
    image.insert(image.end(), page.begin(), page.begin() + g.main_bytes);
  }
  for (std::uint32_t b = 0; b < g.bank_blocks; ++b) {
    t.entries.push_back(static_cast<std::uint8_t>((~image[b / 4] >> (2 * (b % 4))) & 3));
  }
  return t;
}

}  // namespace kf::test
