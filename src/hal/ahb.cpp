// AHB clock domain: the PLL read-back and setting with the id fixed to KOR_PLL_ID_AHB.
#include "hal/ahb.h"

namespace kf {

// Each function forwards to the shared PLL routine with the AHB id filled in and hands its result
// back unchanged. All take four arguments so that they share one call shape, and the unnamed ones
// are ignored.
int kor_get_ahb_clock_source_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_source(KOR_PLL_ID_AHB);
}

// The caller's config comes first here but second in the shared routine, after the id; the pointer
// is passed on without a null test.
int kor_get_ahb_pll_configuration_func(kor_pll_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_configuration(KOR_PLL_ID_AHB, config);
}

std::uint32_t kor_get_ahb_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_frequency(KOR_PLL_ID_AHB);
}

int kor_get_ahb_pll_lock_status_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_pll_lock_status(KOR_PLL_ID_AHB);
}

int kor_set_ahb_clock_source_func(std::uint32_t source, std::uint32_t frequency, std::uint32_t, std::uint32_t) {
  return kor_set_clock_source(KOR_PLL_ID_AHB, source, frequency);
}

int kor_set_ahb_clock_frequency_func(std::uint32_t frequency, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_pll_frequency(KOR_PLL_ID_AHB, frequency);
}

int kor_enable_ahb_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_enable_pll_clock_observation(KOR_PLL_ID_AHB);
}

}  // namespace kf
