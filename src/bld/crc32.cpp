// The table of the CRC-32, for the image's routine (crc32.S) and the host builds' portable form
// (crc32_portable.cpp).
#include "bld/crc32.h"

namespace kf {

namespace {

constexpr std::uint32_t CRC32_POLY = 0xEDB88320;  // 0x04C11DB7 bit-reversed

// The table is computed by the compiler and lies in read-only data; nothing runs at start-up.
consteval std::array<std::uint32_t, 256> make_crc32_tab() {
  std::array<std::uint32_t, 256> tab{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ CRC32_POLY : r >> 1;
    tab[i] = r;
  }
  return tab;
}

}  // namespace

const std::array<std::uint32_t, 256> crc32_tab = make_crc32_tab();

}  // namespace kf
