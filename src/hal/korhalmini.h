// The board's entry into the clock and reset layer: one function per clock or reset operation with the
// board's own argument list, each forwarding to the layer's four-argument entry point and returning its
// result unchanged.
#pragma once
#include <cstdint>

namespace kf {

int kor_mini_set_sd_clock_frequency(std::uint32_t hz);  // 0, or -1 when the divider cannot give hz
std::uint32_t kor_mini_get_sd_clock_frequency();
int kor_mini_set_uart_clock_frequency(std::uint32_t hz);
std::uint32_t kor_mini_get_uart_clock_frequency();
int kor_mini_set_ssi_clock_frequency(std::uint32_t hz);
std::uint32_t kor_mini_get_ssi_clock_frequency();
int kor_mini_set_ssi2_clock_frequency(std::uint32_t hz);
std::uint32_t kor_mini_get_ssi2_clock_frequency();
std::uint32_t kor_mini_get_core_clock_frequency();
std::uint32_t kor_mini_get_ahb_clock_frequency();
std::uint32_t kor_mini_get_apb_clock_frequency();
int kor_mini_reset_all(std::uint32_t us);  // pulses the reset of every flash-I/O unit, us on each side
int kor_mini_get_boot_type();              // boot type code 0 to 8, or -1
std::uint32_t kor_mini_get_system_configuration();

}  // namespace kf
