// APB clock domain: the PLL read-back and setting with the id fixed to KOR_PLL_ID_APB.
#include "hal/apb.h"

namespace kf {

// Binds the shared PLL routines to the APB id, keeping no state and returning their results as
// they come. The frequency read here is also a reference for the peripheral dividers in
// divider.cpp.
int kor_get_apb_clock_source_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_source(KOR_PLL_ID_APB);
}

int kor_get_apb_pll_configuration_func(kor_pll_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_configuration(KOR_PLL_ID_APB, config);
}

std::uint32_t kor_get_apb_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_frequency(KOR_PLL_ID_APB);
}

int kor_get_apb_pll_lock_status_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_lock_status(KOR_PLL_ID_APB);
}

int kor_set_apb_clock_source_func(std::uint32_t source, std::uint32_t frequency, std::uint32_t, std::uint32_t) {
  return kor_set_clock_source(KOR_PLL_ID_APB, source, frequency);
}

// Divider registers are not touched here. A divider fed by this clock keeps its old divisor until
// kor_reset_clock_frequency works it out again.
int kor_set_apb_clock_frequency_func(std::uint32_t frequency, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_pll_frequency(KOR_PLL_ID_APB, frequency);
}

int kor_enable_apb_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_enable_pll_clock_observation(KOR_PLL_ID_APB);
}

}  // namespace kf
