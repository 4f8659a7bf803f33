// Board clock and boot-medium access: the one place through which the system learns the boot medium,
// sets and reads the divider clocks, reads the core and bus clocks, pulses the flash-I/O resets, converts
// flash timings into core-clock cycles and switches the flash-I/O block's DMA and random-access bits.
#pragma once
#include <cstdint>

namespace kf {

// Boot medium as a bit set (the result of rct_boot_from).
inline constexpr std::uint32_t BOOT_MEDIA_NAND = 0x1;
inline constexpr std::uint32_t BOOT_MEDIA_NAND_TYPE = 0x2;     // never reported by rct_boot_from
inline constexpr std::uint32_t BOOT_MEDIA_SPI = 0x4;
inline constexpr std::uint32_t BOOT_MEDIA_SECTOR = 0x40;
inline constexpr std::uint32_t BOOT_MEDIA_NAND_KIND4 = 0x100;  // never reported by rct_boot_from
inline constexpr std::uint32_t BOOT_MEDIA_KIND5 = 0x200;       // never reported by rct_boot_from
inline constexpr std::uint32_t BOOT_MEDIA_SECTOR_MASK = 0x100F0;
inline constexpr std::uint32_t BOOT_MEDIA_BST_MASK = 0x10307;

// Base of the outside hardware-layer routine table; g_haladdr selects it when it holds this value.
inline constexpr std::uint32_t HAL_OUTSIDE_BASE = 0xFEE00000;

// Zero-initialised and written by nothing in the system, so the built-in clock layer serves every call.
extern std::uint32_t g_haladdr;

// Dispatching accessors: the outside table when g_haladdr selects it, else the built-in clock layer.
std::uint32_t rct_boot_from();  // BOOT_MEDIA_NAND, BOOT_MEDIA_SPI, BOOT_MEDIA_SECTOR or 0
std::uint32_t get_core_bus_freq_hz();
std::uint32_t get_ahb_bus_freq_hz();  // the core clock
std::uint32_t get_apb_bus_freq_hz();  // half the core clock, rounded down
// A timing of ns nanoseconds in core-clock cycles, rounded up, less one when minus_one is not 0; at least 1.
std::uint32_t flash_timing(std::uint32_t minus_one, std::uint32_t ns);
int rct_reset_fio();
int rct_set_sd_pll(std::uint32_t hz);  // 0, or -1 when the divider cannot give hz
std::uint32_t get_sd_freq_hz();
int rct_set_uart_pll();  // 24 MHz
std::uint32_t get_uart_freq_hz();
int rct_set_ssi_pll();  // 13.5 MHz
std::uint32_t get_ssi_freq_hz();
int rct_set_ssi2_pll();  // 13.5 MHz
std::uint32_t get_ssi2_freq_hz();

// Register accessors.
void clock_source_select(std::uint32_t value);  // writes only when the value differs
void enable_fio_dma();
void fio_exit_random_mode();
void rct_pll_init();  // on the clock and reset block at 0x70170000
void rct_pll_init(std::uint32_t rct_base);
int check_mem_access(std::uint32_t start, std::uint32_t end);  // 0 when both lie in DRAM, else -1

// Direct forwarders to the built-in clock layer.
std::uint32_t rct_get_system_configuration();
int rct_get_boot_type();
int rct_reset_all();
std::uint32_t rct_get_core_clock_frequency();
std::uint32_t rct_get_uart_clock_frequency();
int rct_set_uart_clock_frequency(std::uint32_t hz);
std::uint32_t rct_get_ssi_clock_frequency();
int rct_set_ssi_clock_frequency(std::uint32_t hz);
std::uint32_t rct_get_ssi2_clock_frequency();
int rct_set_ssi2_clock_frequency(std::uint32_t hz);
std::uint32_t rct_get_sd_clock_frequency();
int rct_set_sd_clock_frequency(std::uint32_t hz);

// Accessors that only the outside table serves; they call it whatever g_haladdr holds. The image's
// translation table does not map it, so none of them may be called in this system.
std::uint32_t rct_set_operating_mode(std::uint32_t mode);
std::uint32_t rct_reset_chip();
std::uint32_t rct_set_motor_freq_hz(std::uint32_t hz);
std::uint32_t rct_suspend_usb();
std::uint32_t rct_enable_usb();
std::uint32_t rct_set_ir_pll();
std::uint32_t get_so_freq_hz();
std::uint32_t rct_is_eth_enabled();  // 0 or 1
std::uint32_t get_ir_freq_hz();
std::uint32_t get_motor_freq_hz();
std::uint32_t get_adc_freq_hz();
std::uint32_t get_audio_freq_hz();
std::uint32_t get_idsp_freq_hz();
std::uint32_t get_ddr_freq_hz();
std::uint32_t get_arm_bus_freq_hz();
std::uint32_t rct_usb_reset();
std::uint32_t rct_set_pwm_freq_hz(std::uint32_t hz);

// Stubs.
int get_host_freq_hz();  // -1
void get_stepping_info(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c);
int rct_is_cf_trueide();  // 0
void rct_set_adc_clk_src();
void rct_switch_core_freq();
void rct_set_sdxc_pll();
void rct_usb_change();
void rct_set_usb_ext_clk();
void rct_set_usb_int_clk();
void rct_set_usb_debounce();
void rct_x_usb_clksrc();

}  // namespace kf
