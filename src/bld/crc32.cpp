// CRC-32 over whole embedded images: table-driven, one lookup per byte, with the data loaded in aligned
// words. A word is XORed into the register once and each of its bytes then takes its lookup, low byte
// first, which on a little-endian core is the byte-wise step applied in order.
#include "bld/crc32.h"

#include <bit>

namespace kf {

namespace {

constexpr std::uint32_t CRC32_POLY = 0xEDB88320;  // 0x04C11DB7 bit-reversed
constexpr std::uint32_t CRC32_PRESET = 0xFFFFFFFF;
constexpr std::uint32_t WORD_BYTES = 4;
constexpr std::uint32_t WORDS_PER_STEP = 8;  // 32 bytes per pass of the main loop

static_assert(std::endian::native == std::endian::little, "the first byte of a loaded word is its low byte");

// A word of the caller's bytes: read through this type, an aligned load may alias them.
using data_word = std::uint32_t __attribute__((may_alias));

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

namespace {

// One byte's step on a register whose low byte already holds the data byte XORed in. Inlined by force:
// the image is built for size, and a call per byte would cost more than the step.
[[gnu::always_inline]] inline std::uint32_t crc_step(std::uint32_t r) { return crc32_tab[r & 0xFF] ^ (r >> 8); }

[[gnu::always_inline]] inline std::uint32_t crc_word(std::uint32_t r, std::uint32_t word) {
  r ^= word;
  r = crc_step(r);
  r = crc_step(r);
  r = crc_step(r);
  return crc_step(r);
}

}  // namespace

std::uint32_t crc32(const void* buffer, std::uint32_t length) {
  if (length == 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t r = CRC32_PRESET;
  for (; length > 0 && reinterpret_cast<std::uintptr_t>(p) % WORD_BYTES != 0; --length) r = crc_step(r ^ *p++);
  const auto* w = reinterpret_cast<const data_word*>(p);
  for (; length >= WORD_BYTES * WORDS_PER_STEP; length -= WORD_BYTES * WORDS_PER_STEP, w += WORDS_PER_STEP) {
#pragma GCC unroll 8
    for (std::uint32_t k = 0; k < WORDS_PER_STEP; ++k) r = crc_word(r, w[k]);
  }
  for (; length >= WORD_BYTES; length -= WORD_BYTES) r = crc_word(r, *w++);
  p = reinterpret_cast<const std::uint8_t*>(w);
  for (; length > 0; --length) r = crc_step(r ^ *p++);
  return ~r;
}

}  // namespace kf
