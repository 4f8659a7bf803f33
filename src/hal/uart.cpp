// The UART clock (divider 0, from the 24 MHz reference): the divider routines with the divider fixed.
#include "hal/uart.h"

namespace kf {

int kor_set_uart_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_set_clock_frequency(KOR_DIVIDER_UART, hz);
}

std::uint32_t kor_get_uart_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_clock_frequency(KOR_DIVIDER_UART);
}

int kor_get_uart_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_get_divider_configuration(KOR_DIVIDER_UART, config);
}

}  // namespace kf
