// Entry points of the UART clock (divider 0, from the 24 MHz reference): the clock side of the console,
// whose driver sets and reads it through the board's accessors.
#pragma once
#include <cstdint>

#include "hal/divider.h"

namespace kf {

int kor_set_uart_clock_frequency_func(std::uint32_t hz, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_uart_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_uart_clock_configuration_func(kor_divider_config* config, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
