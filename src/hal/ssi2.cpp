// The second SSI clock (divider 4, from the APB clock): the divider routines with the divider fixed.
#include "hal/ssi2.h"

namespace kf {

int kor_set_ssi2_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_clock_frequency(KOR_DIVIDER_SSI2, hz);
}

std::uint32_t kor_get_ssi2_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_frequency(KOR_DIVIDER_SSI2);
}

int kor_get_ssi2_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_divider_configuration(KOR_DIVIDER_SSI2, config);
}

}  // namespace kf
