// Hamming code of a 512-byte sector, computed from the sector folded into 64-bit words: every parity
// that the code holds is the parity of an XOR of some of the sector's bytes.
#include "kf/sim/nand_ecc.h"

#include <bit>
#include <cstring>

namespace kf::sim {

namespace {

static_assert(std::endian::native == std::endian::little, "byte j of a loaded word is bits 8j to 8j + 7");

unsigned parity(std::uint64_t v) { return static_cast<unsigned>(std::popcount(v) & 1); }

// The bytes of a word whose place in it (bits 0 to 2 of their index) has bit k set.
constexpr std::uint64_t kPlaceBit[3] = {0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};

}  // namespace

std::array<std::uint8_t, 3> sector_ecc(const std::uint8_t* sector) {
  // Line parity k ("set") is the parity of the bytes whose index within its half has bit k set: bits 0
  // to 2 of the index are a byte's place in its word, bits 3 to 7 the word's index within its half.
  std::uint64_t by_word[32] = {};  // words w and w + 32 of the sector, folded
  std::uint64_t half[2] = {0, 0};
  for (unsigned w = 0; w < 64; ++w) {
    std::uint64_t v;
    std::memcpy(&v, sector + 8 * w, 8);
    by_word[w & 31] ^= v;
    half[w >> 5] ^= v;
  }
  const std::uint64_t all = half[0] ^ half[1];
  unsigned line_set = 0;
  for (unsigned k = 0; k < 3; ++k) line_set |= parity(all & kPlaceBit[k]) << k;
  for (unsigned k = 3; k < 8; ++k) {
    std::uint64_t x = 0;
    for (unsigned w = 0; w < 32; ++w) {
      if (w >> (k - 3) & 1u) x ^= by_word[w];
    }
    line_set |= parity(x) << k;
  }
  // "Clear" is the same parity over the other bytes: "set" again when the sector's parity is even.
  const unsigned line_clear = line_set ^ (parity(all) ? 0xFFu : 0u);
  std::uint64_t fold = all ^ all >> 32;
  fold ^= fold >> 16;
  const unsigned column = static_cast<unsigned>((fold ^ fold >> 8) & 0xFF);  // XOR of all bytes
  const auto col = [&](unsigned mask) { return parity(column & mask); };
  // Interleave the pairs: bit 2k + 1 = LPk "set", bit 2k = LPk "clear".
  unsigned lines = 0;
  for (unsigned k = 0; k < 8; ++k) lines |= (line_set >> k & 1u) << (2 * k + 1) | (line_clear >> k & 1u) << (2 * k);
  const unsigned cols = col(0xF0) << 7 | col(0x0F) << 6 | col(0xCC) << 5 | col(0x33) << 4 | col(0xAA) << 3 |
                        col(0x55) << 2;
  return {static_cast<std::uint8_t>(lines), static_cast<std::uint8_t>(lines >> 8),
          static_cast<std::uint8_t>(cols | parity(half[1]) << 1 | parity(half[0]))};
}

}  // namespace kf::sim
