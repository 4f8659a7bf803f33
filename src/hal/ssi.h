// Entry points of the SSI clock (divider 3, from the APB clock).
#pragma once
#include <cstdint>

#include "hal/divider.h"

namespace kf {

int kor_set_ssi_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_ssi_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_ssi_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
