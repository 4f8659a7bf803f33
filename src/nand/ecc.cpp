// Hamming codes over NAND data, computed byte by byte without tables: they run only after the
// controller has reported an ECC error, so speed does not matter here.
#include "nand/ecc.h"

#include "bld/uart.h"

namespace kf {

namespace {

// Each fold XORs the upper bits onto the lower ones, so bit 0 ends as the XOR of bits 0 to 7.
std::uint32_t parity8(std::uint32_t v) {
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return v & 1;
}

std::uint32_t ones(std::uint8_t v) {
  std::uint32_t n = 0;
  // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit.
  for (; v; v &= static_cast<std::uint8_t>(v - 1)) ++n;
  return n;
}

}  // namespace

int hamming_calculate_ecc(const std::uint8_t* data, std::uint8_t* code) {
  std::uint32_t x = 0;
  std::uint32_t lp_set = 0, lp_clear = 0;  // bit k: LPks / LPkc
  for (std::uint32_t i = 0; i < 256; ++i) {
    x ^= data[i];
    if (parity8(data[i])) {
      // Bit k of lp_set becomes the parity of the bytes whose index has bit k set, lp_clear of
      // those with it clear. One flipped data bit thus changes exactly one of the two for every k.
      lp_set ^= i;
      lp_clear ^= ~i & 0xFF;
    }
  }
  const std::uint32_t cp0 = parity8(x & 0x55), cp1 = parity8(x & 0xAA), cp2 = parity8(x & 0x33);
  const std::uint32_t cp3 = parity8(x & 0xCC), cp4 = parity8(x & 0x0F), cp5 = parity8(x & 0xF0);

  std::uint32_t b0 = 0, b1 = 0;
  // Interleaves the pairs, clear below set: a lone odd byte at index 5 gives lp_set 0x05, lp_clear
  // 0xFA, b0 0x66 and b1 0x55.
  for (std::uint32_t k = 0; k < 4; ++k) {
    b0 |= ((lp_set >> k & 1) << (2 * k + 1)) | ((lp_clear >> k & 1) << (2 * k));
    b1 |= ((lp_set >> (k + 4) & 1) << (2 * k + 1)) | ((lp_clear >> (k + 4) & 1) << (2 * k));
  }
  const std::uint32_t b2 = cp5 << 7 | cp4 << 6 | cp3 << 5 | cp2 << 4 | cp1 << 3 | cp0 << 2;
  // Inverted, so 256 erased bytes (0xFF) give the code FF FF FF.
  code[0] = static_cast<std::uint8_t>(~b0);
  code[1] = static_cast<std::uint8_t>(~b1);
  code[2] = static_cast<std::uint8_t>(~b2);
  return 0;
}

int hamming_calculate_ecc_512(const std::uint8_t* data, std::uint8_t* code) {
  std::uint8_t a[3], b[3];
  hamming_calculate_ecc(data, a);
  hamming_calculate_ecc(data + 256, b);
  // The XOR cancels both inversions; ecc_parity_err_chk() therefore inverts this code before
  // comparing.
  code[0] = static_cast<std::uint8_t>(a[0] ^ b[0]);
  code[1] = static_cast<std::uint8_t>(a[1] ^ b[1]);
  // Bits 7 and 6 of a half's second byte cover complementary bytes, so their XOR is that half's
  // total parity.
  code[2] = static_cast<std::uint8_t>(((a[2] ^ b[2]) & 0xFC) | (((b[1] >> 7 ^ b[1] >> 6) & 1) << 1) |
                                      ((a[1] >> 7 ^ a[1] >> 6) & 1));
  return 0;
}

std::uint32_t bit_count(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < count; ++i) n += ones(bytes[i]);
  return n;
}

int hamming_calculate_ecc_3(const std::uint8_t* data, std::uint8_t* code) {
  const std::uint32_t p0 = parity8(data[0]), p1 = parity8(data[1]), p2 = parity8(data[2]);
  const std::uint32_t x = data[0] ^ data[1] ^ data[2];
  const std::uint32_t y0c = p0 ^ p2, y0s = p1, y1c = p0 ^ p1, y1s = p2;
  const std::uint32_t b0c = parity8(x & 0x55), b0s = parity8(x & 0xAA), b1c = parity8(x & 0x33);
  const std::uint32_t b1s = parity8(x & 0xCC), b2c = parity8(x & 0x0F), b2s = parity8(x & 0xF0);
  code[0] = static_cast<std::uint8_t>(
      ~(b1s << 7 | b1c << 6 | b0s << 5 | b0c << 4 | y1s << 3 | y1c << 2 | y0s << 1 | y0c));
  code[1] = static_cast<std::uint8_t>(~(b2s << 1 | b2c));
  // An inverted parity bit, not a status.
  return code[1] & 1;
}

int hamming_correct_data_3(std::uint8_t* data, const std::uint8_t* code_a, const std::uint8_t* code_b) {
  const std::uint8_t s0 = static_cast<std::uint8_t>(code_a[0] ^ code_b[0]);
  const std::uint8_t s1 = static_cast<std::uint8_t>(code_a[1] ^ code_b[1]);
  const std::uint32_t n = ones(s0) + ones(s1);
  if (n == 0) return 0;  // equal codes: nothing to correct, nothing printed
  if (n == 5) {
    // A flipped data bit changes one bit in each of five pairs. For byte 2, bit 3: s0 = 0xA9, s1 =
    // 0x01, pos = 1 + 2 + 16 = 19.
    const std::uint32_t pos = (s0 >> 5 & 1) + 2 * (s0 >> 7 & 1) + 4 * (s1 >> 1 & 1) + 8 * (s0 >> 1 & 1) +
                              16 * (s0 >> 3 & 1);
    data[pos >> 3] = static_cast<std::uint8_t>(data[pos >> 3] ^ (1u << (pos & 7)));
    return 1;
  }
  // A single difference lies in a code, so the data stays untouched.
  if (n == 1) return 2;
  uart_putstr("More than 1-bit error, the error can't be corrected!\n");
  return -1;
}

}  // namespace kf
