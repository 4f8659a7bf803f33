// Portable form of crc32 for host builds: the same steps as the ARM routine, single bytes up to the
// first word boundary, then aligned words whose bytes each take one table lookup, low byte first.
#include <bit>
#include <cstring>

#include "bld/crc32.h"

namespace kf {

namespace {

constexpr std::uint32_t CRC32_PRESET = 0xFFFFFFFF;

static_assert(std::endian::native == std::endian::little, "the first byte of a loaded word is its low byte");

// One byte's step on a register whose low byte already holds the data byte XORed in.
std::uint32_t crc_step(std::uint32_t r) { return crc32_tab[r & 0xFF] ^ (r >> 8); }

}  // namespace

std::uint32_t crc32(const void* buffer, std::uint32_t length) {
  if (length == 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t r = CRC32_PRESET;
  for (; length > 0 && (reinterpret_cast<std::uintptr_t>(p) & 3) != 0; --length) r = crc_step(r ^ *p++);
  for (; length >= 4; length -= 4, p += 4) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    r ^= word;
    for (int k = 0; k < 4; ++k) r = crc_step(r);
  }
  for (; length > 0; --length) r = crc_step(r ^ *p++);
  return ~r;
}

}  // namespace kf
