// Entry points of the SD clock (divider 8, from PLL 6 without its post-scaler).
#pragma once
#include <cstdint>

#include "hal/divider.h"

namespace kf {

int kor_set_sd_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_sd_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_sd_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
