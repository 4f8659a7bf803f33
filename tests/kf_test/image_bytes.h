// An embedded image as bytes, for tests on the host and on the emulated core: a 256-byte header of
// little-endian words at their byte offsets, and the payload behind it.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace kf::test {

inline constexpr std::uint32_t kImageHeaderBytes = 256;

struct ImageFields {
  std::uint32_t crc32 = 0;
  std::uint32_t ver_num = 0x00010003;
  std::uint32_t ver_date = 0x07E1010B;
  std::uint32_t img_len = 0;
  std::uint32_t mem_addr = 0;
  std::uint32_t flag = 0;
  std::uint32_t magic = 0xA324EB90;
  bool crc_of_payload = true;  // else crc32 as given
  std::uint32_t seed = 1;      // of the payload's random bytes
};

inline void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t zlib_crc(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

// Writes a header at `at` with img_len random payload bytes behind it.
inline void write_image(std::uint8_t* at, const ImageFields& f) {
  std::memset(at, 0, kImageHeaderBytes);
  std::uint8_t* payload = at + kImageHeaderBytes;
  std::mt19937 rng(f.seed);
  for (std::uint32_t i = 0; i < f.img_len; ++i) payload[i] = static_cast<std::uint8_t>(rng());
  put32(at + 0x00, f.crc_of_payload ? zlib_crc(payload, f.img_len) : f.crc32);
  put32(at + 0x04, f.ver_num);
  put32(at + 0x08, f.ver_date);
  put32(at + 0x0C, f.img_len);
  put32(at + 0x10, f.mem_addr);
  put32(at + 0x14, f.flag);
  put32(at + 0x18, f.magic);
}

}  // namespace kf::test
