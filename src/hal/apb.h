// The APB clock domain (PLL id 7): PLL 6's registers with four times its post-scaler, half the core
// clock.
#pragma once
#include <cstdint>

#include "hal/pll.h"

namespace kf {

int kor_get_apb_clock_source_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_apb_pll_configuration_func(kor_pll_config* config, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_apb_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_apb_pll_lock_status_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// Setting; ids 6, 7 and 10 have no source registers, so the source setter always gives -1.
int kor_set_apb_clock_source_func(std::uint32_t source, std::uint32_t frequency, std::uint32_t, std::uint32_t);
int kor_set_apb_clock_frequency_func(std::uint32_t frequency, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_enable_apb_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
