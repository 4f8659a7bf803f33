// Entry points of the second SSI clock (divider 4, from the APB clock).
#pragma once
#include <cstdint>

#include "hal/divider.h"

namespace kf {

int kor_set_ssi2_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_ssi2_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_ssi2_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
