// APB clock domain: the PLL read-back with the id fixed to KOR_PLL_ID_APB.
#include "hal/apb.h"

namespace kf {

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

}  // namespace kf
