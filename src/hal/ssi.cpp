// The SSI clock (divider 3, from the APB clock): the divider routines with the divider fixed.
#include "hal/ssi.h"

namespace kf {

int kor_set_ssi_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_clock_frequency(KOR_DIVIDER_SSI, hz);
}

std::uint32_t kor_get_ssi_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_frequency(KOR_DIVIDER_SSI);
}

int kor_get_ssi_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_divider_configuration(KOR_DIVIDER_SSI, config);
}

}  // namespace kf
