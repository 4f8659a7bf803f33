// Board-side entry points of the clock and reset layer: each passes its argument, or 0, first and 0 for
// the other three, and returns the entry point's result unchanged.
#include "hal/korhalmini.h"

#include "hal/ahb.h"
#include "hal/apb.h"
#include "hal/core.h"
#include "hal/fio.h"
#include "hal/sd.h"
#include "hal/ssi.h"
#include "hal/ssi2.h"
#include "hal/sysconfig.h"
#include "hal/uart.h"

namespace kf {

// No range check is made here, so hz reaches the layer as given, 0 included; test the result for
// -1 before relying on the new rate.
int kor_mini_set_sd_clock_frequency(std::uint32_t hz) { return kor_set_sd_clock_frequency_func(hz, 0, 0, 0); }
std::uint32_t kor_mini_get_sd_clock_frequency() { return kor_get_sd_clock_frequency_func(0, 0, 0, 0); }

int kor_mini_set_uart_clock_frequency(std::uint32_t hz) { return kor_set_uart_clock_frequency_func(hz, 0, 0, 0); }
std::uint32_t kor_mini_get_uart_clock_frequency() { return kor_get_uart_clock_frequency_func(0, 0, 0, 0); }

int kor_mini_set_ssi_clock_frequency(std::uint32_t hz) { return kor_set_ssi_clock_frequency_func(hz, 0, 0, 0); }
std::uint32_t kor_mini_get_ssi_clock_frequency() { return kor_get_ssi_clock_frequency_func(0, 0, 0, 0); }

int kor_mini_set_ssi2_clock_frequency(std::uint32_t hz) { return kor_set_ssi2_clock_frequency_func(hz, 0, 0, 0); }
std::uint32_t kor_mini_get_ssi2_clock_frequency() { return kor_get_ssi2_clock_frequency_func(0, 0, 0, 0); }

// In the PLL code the core, AHB and APB ids (6, 10 and 7) share one control register and differ in
// the post-scaler rule: a register value of 1 counts as 2 for ids 6 and 10 but as 4 for id 7, so
// id 7 gives half their rate.
std::uint32_t kor_mini_get_core_clock_frequency() { return kor_get_core_clock_frequency_func(0, 0, 0, 0); }
std::uint32_t kor_mini_get_ahb_clock_frequency() { return kor_get_ahb_clock_frequency_func(0, 0, 0, 0); }
std::uint32_t kor_mini_get_apb_clock_frequency() { return kor_get_apb_clock_frequency_func(0, 0, 0, 0); }

int kor_mini_reset_all(std::uint32_t us) { return kor_reset_all_func(us, 0, 0, 0); }
// The result stays signed so that -1 remains distinct from the codes 0 to 8; rule it out before
// using the value as an index.
int kor_mini_get_boot_type() { return kor_get_boot_type_func(0, 0, 0, 0); }
std::uint32_t kor_mini_get_system_configuration() { return kor_get_system_configuration_func(0, 0, 0, 0); }

}  // namespace kf
