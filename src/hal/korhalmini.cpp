// Board-side entry points of the clock and reset layer (bodies filled in as the layer grows).
#include "hal/korhalmini.h"

namespace kf {

int kor_mini_set_sd_clock_frequency(std::uint32_t) { return 0; }
std::uint32_t kor_mini_get_sd_clock_frequency() { return 0; }
int kor_mini_set_uart_clock_frequency(std::uint32_t) { return 0; }
std::uint32_t kor_mini_get_uart_clock_frequency() { return 0; }
int kor_mini_set_ssi_clock_frequency(std::uint32_t) { return 0; }
std::uint32_t kor_mini_get_ssi_clock_frequency() { return 0; }
int kor_mini_set_ssi2_clock_frequency(std::uint32_t) { return 0; }
std::uint32_t kor_mini_get_ssi2_clock_frequency() { return 0; }
std::uint32_t kor_mini_get_core_clock_frequency() { return 0; }
std::uint32_t kor_mini_get_ahb_clock_frequency() { return 0; }
std::uint32_t kor_mini_get_apb_clock_frequency() { return 0; }
int kor_mini_reset_all(std::uint32_t) { return 0; }
int kor_mini_get_boot_type() { return 0; }
std::uint32_t kor_mini_get_system_configuration() { return 0; }

}  // namespace kf
