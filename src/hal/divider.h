// The thirteen peripheral clock dividers of the clock and reset block: each divides its reference
// clock by an integer register value. Reading gives the output frequency, setting picks the divisor
// (rounded down, so the output is the request or above), re-applying sets the last request again after
// the reference has changed.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t KOR_DIVIDERS = 13;

inline constexpr std::uint32_t KOR_DIVIDER_UART = 0;
inline constexpr std::uint32_t KOR_DIVIDER_SSI = 3;
inline constexpr std::uint32_t KOR_DIVIDER_SSI2 = 4;
inline constexpr std::uint32_t KOR_DIVIDER_SD = 8;

// Register offset of each divider in the clock and reset block.
extern const std::uint32_t kor_divider_address_offset_table[KOR_DIVIDERS];
// The frequency last requested for each divider; 0 until it is set.
extern std::uint32_t kor_clock_frequency_table[KOR_DIVIDERS];

struct kor_divider_config {
  std::uint32_t ref_hz;
  std::uint32_t divisor;  // the register word; twice it for divider 6, which halves its output
};

// Dividers are numbered 0 to 12; nothing checks the number.
std::uint32_t kor_get_reference_clock_frequency_for_divider(std::uint32_t i);
std::uint32_t kor_get_clock_frequency(std::uint32_t i);
std::uint32_t kor_init_clock_frequency_table(std::uint32_t i);
// 0, or -1 with nothing changed when the divider cannot give hz.
int kor_set_clock_frequency(std::uint32_t i, std::uint32_t hz);
int kor_reset_clock_frequency(std::uint32_t i);
int kor_get_divider_configuration(std::uint32_t i, kor_divider_config* config);

}  // namespace kf
