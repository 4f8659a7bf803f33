// Board clock and boot-medium accessors. Each dispatching accessor asks g_haladdr on every call whether
// the outside hardware-layer table serves it; in this system the built-in clock layer always does.
#include "bld/util.h"

#include "hal/korhalmini.h"
#include "kf/io.h"
#include "kf/outside.h"
#include "kf/soc.h"

namespace kf {

// Only equality with HAL_OUTSIDE_BASE matters: any other value, the initial zero-fill included, is
// never used as an address, since outside() takes its base from the constant.
std::uint32_t g_haladdr;

namespace {

// Clock and reset block.
constexpr std::uint32_t RCT_REG14_OFFSET = 0x14;
constexpr std::uint32_t RCT_REG14_BIT31 = 0x80000000;
constexpr std::uint32_t RCT_REG54_OFFSET = 0x54;
constexpr std::uint32_t RCT_REG54_BIT0 = 0x00000001;
constexpr std::uint32_t RCT_REG54_SET = 0x00100001;  // bits 20 and 0
constexpr std::uint32_t RCT_REG78_OFFSET = 0x78;
constexpr std::uint32_t RCT_REG78_ONE = 1;
constexpr std::uint32_t RCT_REGFC_OFFSET = 0xFC;
// The clear mask is wider than the set value, so bits 30 and 21 end as 0 whatever they held
// before, while bits 31, 29, 28 and 22 end as 1.
constexpr std::uint32_t RCT_REGFC_CLEAR = 0xF0600000;  // bits 31-28 and 22-21
constexpr std::uint32_t RCT_REGFC_SET = 0xB0400000;    // bits 31-28 := 0xB, bit 22 := 1
constexpr std::uint32_t RCT_REG260_OFFSET = 0x260;  // brackets the rewrite of +0x78 with 1, then 0
constexpr std::uint32_t RCT_CLK_SRC_SEL_OFFSET = 0x2DC;

constexpr std::uint32_t REG_60013700_VALUE = 0x40;

// The bits of the two registers that enable_fio_dma clears.
constexpr std::uint32_t REG_6000B054_FIO_DMA = 0x300;  // bits 9 and 8
constexpr std::uint32_t REG_6000A050_FIO_DMA = 0xA;  // bits 3 and 1

// Watchdog, armed around the outside operating-mode switch.
constexpr std::uint32_t WDT_RELOAD_OFFSET = 0x04;
constexpr std::uint32_t WDT_RESTART_OFFSET = 0x08;
constexpr std::uint32_t WDT_CONTROL_OFFSET = 0x0C;
constexpr std::uint32_t WDT_RESTART_MAGIC = 0x4755;
constexpr std::uint32_t WDT_ARM = 3;
constexpr std::uint32_t WDT_DISARM = 0;
// Serves both as the upper limit of the reload value and as the substitute when the computed value
// is 0.
constexpr std::uint32_t WDT_RELOAD_MAX = 1200000;

constexpr std::uint32_t DRAM_FIRST = 0xC0000000;
constexpr std::uint32_t DRAM_LAST = 0xCFFFFFFF;

constexpr std::uint32_t NS_PER_S = 1000000000;
constexpr std::uint32_t FIO_RESET_US = 3000;
constexpr std::uint32_t UART_CLOCK_HZ = 24000000;
constexpr std::uint32_t SSI_CLOCK_HZ = 13500000;

// Slots of the outside hardware-layer table (byte offsets of the routine words).
constexpr std::uint32_t SLOT_SET_OPERATING_MODE = 0x218;
constexpr std::uint32_t SLOT_IS_ETH_ENABLED = 0x230;
constexpr std::uint32_t SLOT_GET_BOOT_TYPE = 0x238;
constexpr std::uint32_t SLOT_GET_IDSP_FREQ = 0x258;
constexpr std::uint32_t SLOT_GET_CORE_FREQ = 0x278;
constexpr std::uint32_t SLOT_GET_DDR_FREQ = 0x298;
constexpr std::uint32_t SLOT_GET_SO_CONFIG = 0x2B8;
constexpr std::uint32_t SLOT_GET_SO_FREQ = 0x2C0;
constexpr std::uint32_t SLOT_GET_AUDIO_FREQ = 0x350;
constexpr std::uint32_t SLOT_USB_RESET = 0x368;
constexpr std::uint32_t SLOT_USB_CONTROL = 0x390;
constexpr std::uint32_t SLOT_SET_UART_FREQ = 0x3A8;
constexpr std::uint32_t SLOT_GET_UART_FREQ = 0x3B0;
constexpr std::uint32_t SLOT_SET_MOTOR_FREQ = 0x3E0;
constexpr std::uint32_t SLOT_GET_MOTOR_FREQ = 0x3E8;
constexpr std::uint32_t SLOT_SET_IR_FREQ = 0x3F8;
constexpr std::uint32_t SLOT_GET_IR_FREQ = 0x400;
constexpr std::uint32_t SLOT_SET_SSI_FREQ = 0x410;
constexpr std::uint32_t SLOT_GET_SSI_FREQ = 0x418;
constexpr std::uint32_t SLOT_SET_SSI2_FREQ = 0x428;
constexpr std::uint32_t SLOT_GET_SSI2_FREQ = 0x430;
constexpr std::uint32_t SLOT_SET_PWM_FREQ = 0x440;
constexpr std::uint32_t SLOT_GET_ADC_FREQ = 0x460;
constexpr std::uint32_t SLOT_SET_SD_FREQ = 0x470;
constexpr std::uint32_t SLOT_GET_SD_FREQ = 0x478;
constexpr std::uint32_t SLOT_RESET_ALL = 0x500;
constexpr std::uint32_t SLOT_RESET_CHIP = 0x518;
constexpr std::uint32_t SLOT_GET_ARM_FREQ = 0x650;

constexpr std::uint32_t USB_SUSPEND = 2;
constexpr std::uint32_t USB_ENABLE = 1;
constexpr std::uint32_t IR_PLL_ARG = 13000;
constexpr std::uint32_t ETH_ENABLED_SHIFT = 7;

// Scratch record that the outside sensor-clock routine fills; its contents are not used.
std::uint32_t so_scratch[9];

// Calls one routine of the outside table with at most one argument; the other three are passed as
// 0. It does not look at g_haladdr, so the choice between the two layers is up to the caller.
std::uint32_t outside(std::uint32_t slot, std::uint32_t arg = 0) {
  return call_outside(HAL_OUTSIDE_BASE, slot, arg, 0, 0, 0);
}

bool outside_selected() { return g_haladdr == HAL_OUTSIDE_BASE; }

// Results of the outside table are 32-bit words; the built-in setters return int.
int outside_int(std::uint32_t slot, std::uint32_t arg) { return static_cast<int>(outside(slot, arg)); }

// Boot types 0 and 1 share one medium. Type 2 and all other values, negative ones included, give
// 0, which part_dev_kind passes on as 0 and set_part_dev reports as -1.
std::uint32_t boot_media_of(int boot_type) {
  switch (boot_type) {
    case 0:
    case 1: return BOOT_MEDIA_NAND;
    case 3: return BOOT_MEDIA_SPI;
    case 4: return BOOT_MEDIA_SECTOR;
    default: return 0;
  }
}

}  // namespace

std::uint32_t rct_boot_from() {
  const int type = outside_selected() ? outside_int(SLOT_GET_BOOT_TYPE, 0) : kor_mini_get_boot_type();
  return boot_media_of(type);
}

std::uint32_t get_core_bus_freq_hz() {
  return outside_selected() ? outside(SLOT_GET_CORE_FREQ) : kor_mini_get_core_clock_frequency();
}

std::uint32_t get_ahb_bus_freq_hz() { return get_core_bus_freq_hz(); }

// Derived from the core clock on each call, not read from hardware. timer_init computes its
// periods from this value, so a later change of the core clock leaves the loaded periods as they
// were.
std::uint32_t get_apb_bus_freq_hz() { return get_core_bus_freq_hz() >> 1; }

// Turns a time in nanoseconds into clock cycles, rounded up, less one when minus_one is nonzero,
// and never below 1. The period is cut to whole nanoseconds, which can only raise the cycle count.
// At 216 MHz the period becomes 4 ns, so 25 ns gives 6 full periods and a remainder, hence 7, or 6
// with minus_one.
std::uint32_t flash_timing(std::uint32_t minus_one, std::uint32_t ns) {
  const std::uint32_t f = get_core_bus_freq_hz();
  // A clock of 0 would divide by zero here, and one above 1 GHz makes the period 0; both skip the
  // division below and end in the result 1.
  const std::uint32_t period_ns = f == 0 ? 0 : NS_PER_S / f;
  // Signed, so that taking one from 0 cycles gives -1 and the last line raises it to 1; an
  // unsigned count would wrap to a huge value.
  std::int64_t cycles = 0;
  if (period_ns != 0) cycles = ns / period_ns + (ns % period_ns != 0 ? 1 : 0);
  if (minus_one != 0) cycles -= 1;
  return cycles >= 1 ? static_cast<std::uint32_t>(cycles) : 1;
}

// The result of the reset is dropped in both branches, so the 0 returned tells the caller nothing
// about it; rct_reset_all passes the built-in layer's result on.
int rct_reset_fio() {
  if (outside_selected()) {
    outside(SLOT_RESET_ALL, FIO_RESET_US);
  } else {
    kor_mini_reset_all(FIO_RESET_US);
  }
  return 0;
}

int rct_set_sd_pll(std::uint32_t hz) {
  return outside_selected() ? outside_int(SLOT_SET_SD_FREQ, hz) : kor_mini_set_sd_clock_frequency(hz);
}

std::uint32_t get_sd_freq_hz() {
  return outside_selected() ? outside(SLOT_GET_SD_FREQ) : kor_mini_get_sd_clock_frequency();
}

// Requests 24 MHz. uart_init calls this first and then reads the rate back through
// get_uart_freq_hz, so its divisor follows the clock reported: 24,000,000 gives q = 130 and
// divisor 13.
int rct_set_uart_pll() {
  return outside_selected() ? outside_int(SLOT_SET_UART_FREQ, UART_CLOCK_HZ)
                            : kor_mini_set_uart_clock_frequency(UART_CLOCK_HZ);
}

std::uint32_t get_uart_freq_hz() {
  return outside_selected() ? outside(SLOT_GET_UART_FREQ) : kor_mini_get_uart_clock_frequency();
}

int rct_set_ssi_pll() {
  return outside_selected() ? outside_int(SLOT_SET_SSI_FREQ, SSI_CLOCK_HZ)
                            : kor_mini_set_ssi_clock_frequency(SSI_CLOCK_HZ);
}

std::uint32_t get_ssi_freq_hz() {
  return outside_selected() ? outside(SLOT_GET_SSI_FREQ) : kor_mini_get_ssi_clock_frequency();
}

int rct_set_ssi2_pll() {
  return outside_selected() ? outside_int(SLOT_SET_SSI2_FREQ, SSI_CLOCK_HZ)
                            : kor_mini_set_ssi2_clock_frequency(SSI_CLOCK_HZ);
}

std::uint32_t get_ssi2_freq_hz() {
  return outside_selected() ? outside(SLOT_GET_SSI2_FREQ) : kor_mini_get_ssi2_clock_frequency();
}

// Writes only when the value differs, so selecting the current source again causes no write to the
// clock register.
void clock_source_select(std::uint32_t value) {
  const std::uint32_t reg = RCT_BASE + RCT_CLK_SRC_SEL_OFFSET;
  if (readl(reg) != value) writel(reg, value);
}

void enable_fio_dma() {
  clrbitsl(REG_6000B054, REG_6000B054_FIO_DMA);
  clrbitsl(REG_6000A050, REG_6000A050_FIO_DMA);
}

void fio_exit_random_mode() { clrbitsl(FIO_CTR, FIO_CTR_RANDOM); }

void rct_pll_init() { rct_pll_init(RCT_BASE); }

// All offsets are relative to rct_base except REG_60013700, which is an absolute address. The
// clock source selection is brought to 0 before any other register is touched.
void rct_pll_init(std::uint32_t rct_base) {
  if (readl(rct_base + RCT_CLK_SRC_SEL_OFFSET) != 0) writel(rct_base + RCT_CLK_SRC_SEL_OFFSET, 0);
  writel(REG_60013700, REG_60013700_VALUE);
  const bool bit31 = readl(rct_base + RCT_REG14_OFFSET) & RCT_REG14_BIT31;
  // The register at +0x78 is read only when bit 31 is set. It already holds 1 when the block runs,
  // so the rewrite changes no value; what counts is the write itself between the 1 and the 0 at
  // +0x260.
  if (bit31 && readl(rct_base + RCT_REG78_OFFSET) == RCT_REG78_ONE) {
    writel(rct_base + RCT_REG260_OFFSET, 1);
    writel(rct_base + RCT_REG78_OFFSET, RCT_REG78_ONE);
    writel(rct_base + RCT_REG260_OFFSET, 0);
  }
  const std::uint32_t fc = rct_base + RCT_REGFC_OFFSET;
  clrsetbitsl(fc, RCT_REGFC_CLEAR, RCT_REGFC_SET);
  const std::uint32_t c54 = rct_base + RCT_REG54_OFFSET;
  // Bit 0 goes low first and then high together with bit 20. Merging the two steps into one write
  // would lose the low phase whenever the bit was already set.
  clrbitsl(c54, RCT_REG54_BIT0);
  setbitsl(c54, RCT_REG54_SET);
}

// Returns 0 when both addresses lie in the DRAM window, else -1. The end is the last address of
// the range, not one past it: 0xCFFFFFFF is accepted and 0xD0000000 is refused.
int check_mem_access(std::uint32_t start, std::uint32_t end) {
  const bool in_dram = start >= DRAM_FIRST && start <= DRAM_LAST && end >= DRAM_FIRST && end <= DRAM_LAST;
  return in_dram ? 0 : -1;
}

// From here to rct_set_sd_clock_frequency the calls go straight to the built-in layer without
// asking g_haladdr. With the outside table selected, rct_get_uart_clock_frequency and
// get_uart_freq_hz therefore ask different layers.
std::uint32_t rct_get_system_configuration() { return kor_mini_get_system_configuration(); }
int rct_get_boot_type() { return kor_mini_get_boot_type(); }
int rct_reset_all() { return kor_mini_reset_all(FIO_RESET_US); }
std::uint32_t rct_get_core_clock_frequency() { return kor_mini_get_core_clock_frequency(); }
std::uint32_t rct_get_uart_clock_frequency() { return kor_mini_get_uart_clock_frequency(); }
int rct_set_uart_clock_frequency(std::uint32_t hz) { return kor_mini_set_uart_clock_frequency(hz); }
std::uint32_t rct_get_ssi_clock_frequency() { return kor_mini_get_ssi_clock_frequency(); }
int rct_set_ssi_clock_frequency(std::uint32_t hz) { return kor_mini_set_ssi_clock_frequency(hz); }
std::uint32_t rct_get_ssi2_clock_frequency() { return kor_mini_get_ssi2_clock_frequency(); }
int rct_set_ssi2_clock_frequency(std::uint32_t hz) { return kor_mini_set_ssi2_clock_frequency(hz); }
std::uint32_t rct_get_sd_clock_frequency() { return kor_mini_get_sd_clock_frequency(); }
int rct_set_sd_clock_frequency(std::uint32_t hz) { return kor_mini_set_sd_clock_frequency(hz); }

// Runs the outside mode switch with the watchdog armed, so that a switch that never returns does
// not go unattended. The switch goes to the outside table whatever g_haladdr holds, though the
// core clock is read through the selected layer.
std::uint32_t rct_set_operating_mode(std::uint32_t mode) {
  const std::uint32_t f = get_core_bus_freq_hz();
  // The number of APB ticks in 1.5 seconds, formed in 64 bits because 108,000,000 x 1500 does not
  // fit in 32. A core clock of 1 MHz gives 750,000; above 1.6 MHz the limit applies, so 216 MHz
  // gives 1,200,000 instead of 162,000,000.
  std::uint64_t reload = std::uint64_t{f / 2} * 1500 / 1000;
  if (reload == 0 || reload > WDT_RELOAD_MAX) reload = WDT_RELOAD_MAX;
  // With 0 in this register the rewrite in rct_pll_init is skipped until it reads 1 again.
  writel(RCT_BASE + RCT_REG78_OFFSET, 0);
  // The reload value and the restart word go in before the control word, so the watchdog is never
  // armed with an earlier period.
  writel(WDT_BASE + WDT_RELOAD_OFFSET, static_cast<std::uint32_t>(reload));
  writel(WDT_BASE + WDT_RESTART_OFFSET, WDT_RESTART_MAGIC);
  writel(WDT_BASE + WDT_CONTROL_OFFSET, WDT_ARM);
  const std::uint32_t result = outside(SLOT_SET_OPERATING_MODE, mode);
  // Disarmed as soon as the routine returns; left armed, the watchdog could expire during the rest
  // of the run.
  writel(WDT_BASE + WDT_CONTROL_OFFSET, WDT_DISARM);
  return result;
}

// This routine and the others below that call outside() have no built-in counterpart here and
// ignore g_haladdr, so selecting the built-in layer does not divert them.
std::uint32_t rct_reset_chip() { return outside(SLOT_RESET_CHIP); }
std::uint32_t rct_set_motor_freq_hz(std::uint32_t hz) { return outside(SLOT_SET_MOTOR_FREQ, hz); }
// Suspend and enable share one slot; only the argument, 2 or 1, tells them apart.
std::uint32_t rct_suspend_usb() { return outside(SLOT_USB_CONTROL, USB_SUSPEND); }
std::uint32_t rct_enable_usb() { return outside(SLOT_USB_CONTROL, USB_ENABLE); }
std::uint32_t rct_set_ir_pll() { return outside(SLOT_SET_IR_FREQ, IR_PLL_ARG); }

// The rate is kept before the second call, whose own result is dropped. That call gets the address
// of the scratch record as a 32-bit word.
std::uint32_t get_so_freq_hz() {
  const std::uint32_t hz = outside(SLOT_GET_SO_FREQ);
  outside(SLOT_GET_SO_CONFIG, dev_addr(so_scratch));
  return hz;
}

// The shift binds tighter than the mask, so this yields bit 7 alone: 0x80 gives 1 and 0x17F gives
// 0.
std::uint32_t rct_is_eth_enabled() { return outside(SLOT_IS_ETH_ENABLED) >> ETH_ENABLED_SHIFT & 1; }
std::uint32_t get_ir_freq_hz() { return outside(SLOT_GET_IR_FREQ); }
std::uint32_t get_motor_freq_hz() { return outside(SLOT_GET_MOTOR_FREQ); }
std::uint32_t get_adc_freq_hz() { return outside(SLOT_GET_ADC_FREQ); }
std::uint32_t get_audio_freq_hz() { return outside(SLOT_GET_AUDIO_FREQ); }
std::uint32_t get_idsp_freq_hz() { return outside(SLOT_GET_IDSP_FREQ); }
std::uint32_t get_ddr_freq_hz() { return outside(SLOT_GET_DDR_FREQ); }
std::uint32_t get_arm_bus_freq_hz() { return outside(SLOT_GET_ARM_FREQ); }
std::uint32_t rct_usb_reset() { return outside(SLOT_USB_RESET); }
std::uint32_t rct_set_pwm_freq_hz(std::uint32_t hz) { return outside(SLOT_SET_PWM_FREQ, hz); }

// Signed, unlike the other rate getters: stored in an unsigned variable, the -1 would read as a
// rate of 4,294,967,295.
int get_host_freq_hz() { return -1; }

// Gives fixed numbers without reading hardware. All three pointers are written through, so none
// may be null.
void get_stepping_info(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) {
  *a = 7;
  *b = 5;
  *c = 0;
}

int rct_is_cf_trueide() { return 0; }
// This routine and those after it have empty bodies, so calling them changes no clock or USB
// setting.
void rct_set_adc_clk_src() {}
void rct_switch_core_freq() {}
void rct_set_sdxc_pll() {}
void rct_usb_change() {}
void rct_set_usb_ext_clk() {}
void rct_set_usb_int_clk() {}
void rct_set_usb_debounce() {}
void rct_x_usb_clksrc() {}

}  // namespace kf
