// The software Hamming codes: known code words, the 512-byte combination checked against the
// definition over every single-bit error, and the 3-byte corrector.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "kf_test/soc_fixture.h"
#include "nand/ecc.h"

namespace kf {
namespace {

using Code = std::array<std::uint8_t, 3>;

// The tests compute Hamming codes over 256, 512 and 3 bytes and compare them with fixed words,
// with a decoded single-bit error or with a definition built from smaller codes. The 256-byte code
// is the base: once its words and error positions are checked, the 512-byte code is derived from
// two of them. The 3-byte code is also run through its corrector, whose return value, repaired
// data and console output are all checked.
Code ecc256(const std::uint8_t* d) {
  Code c{};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(hamming_calculate_ecc(d, c.data()), 0);
  return c;
}

Code ecc512(const std::uint8_t* d) {
  Code c{};
  EXPECT_EQ(hamming_calculate_ecc_512(d, c.data()), 0);
  return c;
}

// Codes are stored complemented, so uniform data, with even parity everywhere, gives 0xFF bytes.
// Bit 0 of byte 0 clears the even bit of each parity pair (0xAA), bit 7 of byte 255 the odd one
// (0x55).
TEST(Ecc256, KnownCodeWords) {
  struct Case {
    std::uint32_t index;
    std::uint8_t value;
    std::uint8_t fill;
    Code code;
  } cases[] = {
      {0, 0x00, 0x00, {0xFF, 0xFF, 0xFF}},
      {0, 0xFF, 0xFF, {0xFF, 0xFF, 0xFF}},
      {0, 0x01, 0x00, {0xAA, 0xAA, 0xAB}},
      {255, 0x80, 0x00, {0x55, 0x55, 0x57}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 256> d;
    d.fill(c.fill);
    d[c.index] = c.value;
    EXPECT_EQ(ecc256(d.data()), c.code) << "byte " << c.index;
  }
}

// A flipped bit at byte i, bit b changes exactly the line parities of i (one of each s/c pair) and the
// column parities of b: 11 of the 22 code bits, and the syndrome locates it.
TEST(Ecc256, EverySingleBitErrorChangesElevenBitsThatLocateIt) {
  std::mt19937 rng(7);
  std::array<std::uint8_t, 256> d;
  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  const Code good = ecc256(d.data());
  EXPECT_EQ(good[2] & 3, 3) << "the two unused bits read 1";
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (std::uint32_t b = 0; b < 8; ++b) {
      d[i] ^= static_cast<std::uint8_t>(1u << b);
      const Code bad = ecc256(d.data());
      // Flipping again restores the data, so each round holds exactly one error.
      d[i] ^= static_cast<std::uint8_t>(1u << b);
      const Code s{static_cast<std::uint8_t>(good[0] ^ bad[0]), static_cast<std::uint8_t>(good[1] ^ bad[1]),
                   static_cast<std::uint8_t>(good[2] ^ bad[2])};
      ASSERT_EQ(bit_count(s.data(), 3), 11u) << i << "/" << b;
      std::uint32_t index = 0;
      // The odd bit of each pair carries an address bit. For byte 5, bit 6 the syndrome is 0x66,
      // 0x55, 0xA4: bits 1 and 5 of the first byte give index 1 + 4 = 5, and bits 5 and 7 of the
      // third give 2 + 4 = 6.
      for (std::uint32_t k = 0; k < 4; ++k) {
        index |= (s[0] >> (2 * k + 1) & 1) << k;
        index |= (s[1] >> (2 * k + 1) & 1) << (k + 4);
      }
      const std::uint32_t bit = (s[2] >> 3 & 1) | (s[2] >> 5 & 1) << 1 | (s[2] >> 7 & 1) << 2;
      ASSERT_EQ(index, i);
      ASSERT_EQ(bit, b);
    }
  }
}

// XOR of the two halves cancels their complements, so uniform data gives zeros. The two low bits
// tell the halves apart: the same flipped bit ends in 0x55 from the first half and 0x56 from the
// second.
TEST(Ecc512, CombinesBothHalvesWithoutComplement) {
  std::array<std::uint8_t, 512> d{};
  EXPECT_EQ(ecc512(d.data()), (Code{0, 0, 0}));
  d.fill(0xFF);
  EXPECT_EQ(ecc512(d.data()), (Code{0, 0, 0}));
  d.fill(0);
  d[0] = 0x01;
  EXPECT_EQ(ecc512(d.data()), (Code{0x55, 0x55, 0x55}));
  d[0] = 0;
  d[256] = 0x01;
  EXPECT_EQ(ecc512(d.data()), (Code{0x55, 0x55, 0x56}));

  // Against its definition from the two 256-byte codes, on random data.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    const Code a = ecc256(d.data()), b = ecc256(d.data() + 256), c = ecc512(d.data());
    EXPECT_EQ(c[0], a[0] ^ b[0]);
    EXPECT_EQ(c[1], a[1] ^ b[1]);
    // Bits 7 and 6 of a half's second byte are parities of complementary halves of its data, so
    // their XOR is the parity of all 256 bytes; it goes to bit 0 for the first half and bit 1 for
    // the second.
    EXPECT_EQ(c[2], ((a[2] ^ b[2]) & 0xFC) | (((b[1] >> 7) ^ (b[1] >> 6)) & 1) << 1 | (((a[1] >> 7) ^ (a[1] >> 6)) & 1));
  }
}

TEST(BitCount, CountsOnesOverTheBytes) {
  const std::uint8_t b[] = {0xFF, 0x01, 0x00};
  EXPECT_EQ(bit_count(b, 3), 9u);
  EXPECT_EQ(bit_count(b, 0), 0u);
}

TEST(Ecc3, CodeWords) {
  struct Case {
    std::array<std::uint8_t, 3> data;
    std::array<std::uint8_t, 2> code;
    int result;
  } cases[] = {{{0, 0, 0}, {0xFF, 0xFF}, 1}, {{1, 0, 0}, {0xAA, 0xFE}, 0}};
  // The result is not a plain success status here: the all-ones code comes with 1, the other with
  // 0.
  for (const Case& c : cases) {
    std::array<std::uint8_t, 2> code{};
    EXPECT_EQ(hamming_calculate_ecc_3(c.data.data(), code.data()), c.result);
    EXPECT_EQ(code, c.code);
  }
}

class Ecc3Correct : public test::SocTest {};

TEST_F(Ecc3Correct, FixesEverySingleDataBitAndReportsCodeErrors) {
  const std::uint8_t good[3] = {0x12, 0x34, 0x56};
  std::uint8_t code_good[2];
  hamming_calculate_ecc_3(good, code_good);
  for (std::uint32_t pos = 0; pos < 24; ++pos) {
    std::uint8_t d[3] = {good[0], good[1], good[2]};
    // Position 13, for example, is byte 1, bit 5.
    d[pos >> 3] ^= static_cast<std::uint8_t>(1u << (pos & 7));
    std::uint8_t code_bad[2];
    hamming_calculate_ecc_3(d, code_bad);
    // The code of the data as read comes before the stored code; 1 means a data bit was repaired
    // in place.
    EXPECT_EQ(hamming_correct_data_3(d, code_bad, code_good), 1) << pos;
    EXPECT_EQ(d[0], good[0]);
    EXPECT_EQ(d[1], good[1]);
    EXPECT_EQ(d[2], good[2]);
  }

  std::uint8_t d[3] = {0x12, 0x34, 0x56};
  const std::uint8_t one_off[2] = {static_cast<std::uint8_t>(code_good[0] ^ 0x04), code_good[1]};
  // A single differing code bit means the code itself is damaged, so 2 is returned and the data
  // stays as it is.
  EXPECT_EQ(hamming_correct_data_3(d, code_good, one_off), 2);
  EXPECT_EQ(hamming_correct_data_3(d, code_good, code_good), 0) << "equal codes: nothing is wrong";
  EXPECT_EQ(d[1], 0x34);
  EXPECT_TRUE(soc.uart.transcript().empty());

  // Two differing bits fit neither a code error nor a data bit: flipping bit 0 of byte 0 in zeroed
  // data changes five (0xFF, 0xFF to 0xAA, 0xFE).
  const std::uint8_t two_off[2] = {static_cast<std::uint8_t>(code_good[0] ^ 0x05), code_good[1]};
  EXPECT_EQ(hamming_correct_data_3(d, code_good, two_off), -1);
  EXPECT_EQ(soc.uart.transcript(), "More than 1-bit error, the error can't be corrected!\n");
  EXPECT_EQ(d[0], 0x12);
}

}  // namespace
}  // namespace kf
