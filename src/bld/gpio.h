// GPIO: 128 lines in four banks of 32, and the GPIO control block.
#pragma once
#include <cstdint>

namespace kf {

// Declares the operations on GPIO lines, numbered 0 to 127 across the banks, and the start-up
// values behind them. gpio_init loads whole registers and so comes first; the gpio_config
// functions then hand single lines to hardware or software, and gpio_set, gpio_clr and gpio_get
// work on the data bit.
void gpio_init();
void gpio_config_hw(std::uint32_t n);
void gpio_config_sw_in(std::uint32_t n);
void gpio_config_sw_out(std::uint32_t n);
void gpio_set(std::uint32_t n);
void gpio_clr(std::uint32_t n);
std::uint32_t gpio_get(std::uint32_t n);

// Board defaults loaded by gpio_init.
extern const std::uint32_t __gpio0_afsel_dval, __gpio0_dir_dval, __gpio0_mask_dval, __gpio0_data_dval;
extern const std::uint32_t __gpio1_afsel_dval, __gpio1_dir_dval, __gpio1_mask_dval, __gpio1_data_dval;
extern const std::uint32_t __gpio2_afsel_dval, __gpio2_dir_dval, __gpio2_mask_dval, __gpio2_data_dval;
extern const std::uint32_t __gpio3_afsel_dval, __gpio3_dir_dval, __gpio3_mask_dval, __gpio3_data_dval;
// These belong to the control block; no per-line function changes them.
extern const std::uint32_t __gpio0_ctrl_ena_dval, __gpio0_ctrl_dir_dval, __gpio1_ctrl_ena_dval,
    __gpio1_ctrl_dir_dval, __gpio2_ctrl_ena_dval, __gpio2_ctrl_dir_dval, __gpio3_ctrl_ena_dval,
    __gpio3_ctrl_dir_dval, __gpio4_ctrl_ena_dval, __gpio4_ctrl_dir_dval, __gpio5_ctrl_ena_dval,
    __gpio5_ctrl_dir_dval;

}  // namespace kf
