// The AHB clock domain (PLL id 10): PLL 6's registers, read as the core clock is.
#pragma once
#include <cstdint>

#include "hal/pll.h"

namespace kf {

int kor_get_ahb_clock_source_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_ahb_pll_configuration_func(kor_pll_config* config, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_ahb_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_ahb_pll_lock_status_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// Setting; ids 6, 7 and 10 have no source registers, so the source setter always gives -1.
int kor_set_ahb_clock_source_func(std::uint32_t source, std::uint32_t frequency, std::uint32_t, std::uint32_t);
int kor_set_ahb_clock_frequency_func(std::uint32_t frequency, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_enable_ahb_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
