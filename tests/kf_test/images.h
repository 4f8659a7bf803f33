// Embedded images for host tests, placed in the host build's image area (from firmware_start up to the
// image table) as the packer lays them out: a 256-byte header of little-endian words at their byte
// offsets, and the payload behind it.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "kf/image.h"
#include "kf/layout.h"

namespace kf::test {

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

inline std::uint8_t* images_start() { return reinterpret_cast<std::uint8_t*>(std::uintptr_t{firmware_start}); }
inline std::uint8_t* images_end() { return reinterpret_cast<std::uint8_t*>(&__END_FIRMWARE_IMAGE__); }

// Writes a header at `at` with img_len random payload bytes behind it.
inline const image_header* place_image(std::uint8_t* at, const ImageFields& f) {
  std::memset(at, 0, IMAGE_HEADER_SIZE);
  std::uint8_t* payload = at + IMAGE_HEADER_SIZE;
  std::mt19937 rng(f.seed);
  for (std::uint32_t i = 0; i < f.img_len; ++i) payload[i] = static_cast<std::uint8_t>(rng());
  put32(at + 0x00, f.crc_of_payload ? zlib_crc(payload, f.img_len) : f.crc32);
  put32(at + 0x04, f.ver_num);
  put32(at + 0x08, f.ver_date);
  put32(at + 0x0C, f.img_len);
  put32(at + 0x10, f.mem_addr);
  put32(at + 0x14, f.flag);
  put32(at + 0x18, f.magic);
  return reinterpret_cast<const image_header*>(at);
}

}  // namespace kf::test
