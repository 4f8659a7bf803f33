// The controller's 512-byte sector code in the NAND model.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "kf/sim/nand_ecc.h"

namespace kf::sim {
namespace {

using Code = std::array<std::uint8_t, 3>;

// The code built the other way round, as two complemented 256-byte codes combined: an oracle that
// shares nothing with the one-pass computation but the definition.
Code half_code(const std::uint8_t* d) {
  unsigned lp[16] = {};  // lp[2k + 1] = LPk set, lp[2k] = LPk clear
  unsigned x = 0;
  for (unsigned i = 0; i < 256; ++i) {
    x ^= d[i];
    const unsigned p = std::popcount(unsigned{d[i]}) & 1u;
    for (unsigned k = 0; k < 8; ++k) lp[2 * k + (i >> k & 1u)] ^= p;
  }
  const auto cp = [&](unsigned mask) { return std::popcount(x & mask) & 1u; };
  unsigned b0 = 0, b1 = 0;
  for (unsigned k = 0; k < 8; ++k) b0 |= lp[k] << k, b1 |= lp[8 + k] << k;
  const unsigned b2 = cp(0xF0) << 7 | cp(0x0F) << 6 | cp(0xCC) << 5 | cp(0x33) << 4 | cp(0xAA) << 3 | cp(0x55) << 2;
  return {std::uint8_t(~b0), std::uint8_t(~b1), std::uint8_t(~b2)};
}

Code oracle_512(const std::uint8_t* d) {
  const Code a = half_code(d), b = half_code(d + 256);
  const auto pair = [](std::uint8_t v) { return unsigned((v >> 7 ^ v >> 6) & 1u); };
  return {std::uint8_t(a[0] ^ b[0]), std::uint8_t(a[1] ^ b[1]),
          std::uint8_t(((a[2] ^ b[2]) & 0xFC) | pair(b[1]) << 1 | pair(a[1]))};
}

TEST(SectorEcc, KnownSectors) {
  struct Case {
    const char* what;
    std::uint8_t fill;
    int byte;  // set to 0x01 when >= 0
    Code code;
  };
  const Case cases[] = {
      {"all zero", 0x00, -1, {0x00, 0x00, 0x00}},
      {"erased", 0xFF, -1, {0x00, 0x00, 0x00}},
      {"byte 0 = 0x01", 0x00, 0, {0x55, 0x55, 0x55}},
      {"byte 256 = 0x01", 0x00, 256, {0x55, 0x55, 0x56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t d[512];
    std::fill(std::begin(d), std::end(d), c.fill);
    if (c.byte >= 0) d[c.byte] = 0x01;
    EXPECT_EQ(sector_ecc(d), c.code);
  }
}

TEST(SectorEcc, MatchesTheTwoHalvesCombinedAndMovesTwelveBitsPerDataBit) {
  std::mt19937 rng(12345);
  std::uint8_t d[512];
  for (int round = 0; round < 50; ++round) {
    for (std::uint8_t& v : d) v = static_cast<std::uint8_t>(rng());
    const Code code = sector_ecc(d);
    ASSERT_EQ(code, oracle_512(d));
    // A single flipped bit changes one of each line-parity pair, one of each column pair and one half
    // parity.
    const unsigned byte = rng() % 512, bit = rng() % 8;
    d[byte] ^= static_cast<std::uint8_t>(1u << bit);
    const Code flipped = sector_ecc(d);
    int changed = 0;
    for (int k = 0; k < 3; ++k) changed += std::popcount(unsigned(code[k] ^ flipped[k]));
    EXPECT_EQ(changed, 12) << "byte " << byte << " bit " << bit;
  }
}

}  // namespace
}  // namespace kf::sim
