// Core clock domain: the PLL read-back and setting with the id fixed to KOR_PLL_ID_CORE.
#include "hal/core.h"

namespace kf {

// Supplies the core PLL id to the shared PLL routines; arguments without a name have no effect,
// and failures reach the caller as the shared routine reports them.
int kor_get_core_clock_source_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_source(KOR_PLL_ID_CORE);
}

int kor_get_core_pll_configuration_func(kor_pll_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_configuration(KOR_PLL_ID_CORE, config);
}

// Dividers fed by PLL 6 do not use this value: they ask for the same id's frequency without the
// post-scaler, so the two can differ.
std::uint32_t kor_get_core_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_frequency(KOR_PLL_ID_CORE);
}

int kor_get_core_pll_lock_status_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_lock_status(KOR_PLL_ID_CORE);
}

int kor_set_core_clock_source_func(std::uint32_t source, std::uint32_t frequency, std::uint32_t, std::uint32_t) {
  return kor_set_clock_source(KOR_PLL_ID_CORE, source, frequency);
}

int kor_set_core_clock_frequency_func(std::uint32_t frequency, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_pll_frequency(KOR_PLL_ID_CORE, frequency);
}

int kor_enable_core_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_enable_pll_clock_observation(KOR_PLL_ID_CORE);
}

}  // namespace kf
