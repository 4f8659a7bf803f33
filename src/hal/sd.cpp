// The SD clock (divider 8, from PLL 6 without its post-scaler): the divider routines with the divider fixed.
#include "hal/sd.h"

namespace kf {

int kor_set_sd_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_clock_frequency(KOR_DIVIDER_SD, hz);
}

std::uint32_t kor_get_sd_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_frequency(KOR_DIVIDER_SD);
}

int kor_get_sd_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_divider_configuration(KOR_DIVIDER_SD, config);
}

}  // namespace kf
