// Hamming code of a 512-byte sector, computed in one pass over the bytes.
#include "kf/sim/nand_ecc.h"

#include <bit>

namespace kf::sim {

std::array<std::uint8_t, 3> sector_ecc(const std::uint8_t* sector) {
  unsigned line_set = 0;    // bit k: parity of the bytes whose index within its half has bit k set
  unsigned line_clear = 0;  // bit k: the same for bit k clear
  unsigned column = 0;      // XOR of all bytes
  unsigned half[2] = {0, 0};
  for (unsigned i = 0; i < 512; ++i) {
    const unsigned p = std::popcount(unsigned{sector[i]}) & 1u;
    if (!p) {
      column ^= sector[i];
      continue;
    }
    const unsigned index = i & 0xFF;
    line_set ^= index;
    line_clear ^= ~index & 0xFF;
    column ^= sector[i];
    half[i >> 8] ^= 1;
  }
  const auto parity = [&](unsigned mask) { return std::popcount(column & mask) & 1u; };
  // Interleave the pairs: bit 2k + 1 = LPk "set", bit 2k = LPk "clear".
  unsigned lines = 0;
  for (unsigned k = 0; k < 8; ++k) lines |= (line_set >> k & 1u) << (2 * k + 1) | (line_clear >> k & 1u) << (2 * k);
  const unsigned cols = parity(0xF0) << 7 | parity(0x0F) << 6 | parity(0xCC) << 5 | parity(0x33) << 4 |
                        parity(0xAA) << 3 | parity(0x55) << 2;
  return {static_cast<std::uint8_t>(lines), static_cast<std::uint8_t>(lines >> 8),
          static_cast<std::uint8_t>(cols | half[1] << 1 | half[0])};
}

}  // namespace kf::sim
