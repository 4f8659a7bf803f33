// A caller's image table with the images behind it, as one block of bytes for the table-driven run: 32
// begin and 32 end offsets (little-endian words) from the block's start, then the images of slots 0 and 2
// to 14, each on a 2048-byte boundary. The block ends with the last image, so its size is the run's limit.
#pragma once
#include <cstdint>
#include <vector>

#include "kf_test/image_bytes.h"

namespace kf::test {

inline constexpr std::uint32_t kBlockSlots = 15;
inline constexpr std::uint32_t kBlockEndWords = 0x80;

// Payload lengths that fit this build's partitions where they have room; the partitions of size 0 (pba,
// sec, bak, rmd, lnx, swp, add, adc) get small images all the same, since the run expects every slot.
inline constexpr std::uint32_t kBlockImgLen[kBlockSlots] = {2048, 0, 5000, 3000, 100, 7000, 100, 100,
                                                            100,  4000, 6000, 100, 100, 100, 100};

struct ImageBlock {
  std::vector<std::uint8_t> bytes;

  explicit ImageBlock(const std::uint32_t (&img_len)[kBlockSlots] = kBlockImgLen) {
    std::uint32_t at = 2048;
    bytes.resize(at);
    for (std::uint32_t id = 0; id < kBlockSlots; ++id) {
      if (id == 1) continue;
      const std::uint32_t end = at + kImageHeaderBytes + img_len[id];
      bytes.resize(end);
      write_image(&bytes[at], {.img_len = img_len[id], .mem_addr = 0xC0000000 + id, .seed = 100 + id});
      set_slot(id, at, end);
      at = (end + 2047) / 2048 * 2048;
    }
  }

  std::uint32_t limit() const { return static_cast<std::uint32_t>(bytes.size()); }
  std::uint32_t word(std::uint32_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
  }
  std::uint32_t begin(std::uint32_t id) const { return word(4 * id); }
  std::uint32_t end(std::uint32_t id) const { return word(kBlockEndWords + 4 * id); }
  std::uint32_t length(std::uint32_t id) const { return end(id) - begin(id); }
  const std::uint8_t* header(std::uint32_t id) const { return &bytes[begin(id)]; }
  const std::uint8_t* payload(std::uint32_t id) const { return header(id) + kImageHeaderBytes; }

  void set_slot(std::uint32_t id, std::uint32_t begin, std::uint32_t end) {
    put32(&bytes[4 * id], begin);
    put32(&bytes[kBlockEndWords + 4 * id], end);
  }
};

}  // namespace kf::test
