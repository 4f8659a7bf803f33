// GPIO lines: board defaults at start-up and per-line read-modify-write operations. The registers are
// the only state.
#include "bld/gpio.h"

#include "kf/io.h"
#include "kf/soc.h"

namespace kf {

// Bank 0: lines 9-13 and 17 left to software.
const std::uint32_t __gpio0_afsel_dval = 0xFFFDC1FF;
const std::uint32_t __gpio0_dir_dval = 0;
// A zero mask bit is what gpio_config_hw leaves; the software configurations set it. The software
// lines of this bank therefore still need gpio_config_sw_in or gpio_config_sw_out.
const std::uint32_t __gpio0_mask_dval = 0;
const std::uint32_t __gpio0_data_dval = 0;
// Bank 1: lines 40, 42 and 43 are software outputs, 40 and 42 driven high, 43 low.
const std::uint32_t __gpio1_afsel_dval = 0xFFFFF2FF;
const std::uint32_t __gpio1_dir_dval = 0x00000D00;
const std::uint32_t __gpio1_mask_dval = 0x00000D00;
const std::uint32_t __gpio1_data_dval = 0x00000500;
// Bank 2: every line on its hardware function.
const std::uint32_t __gpio2_afsel_dval = 0xFFFFFFFF;
const std::uint32_t __gpio2_dir_dval = 0;
const std::uint32_t __gpio2_mask_dval = 0;
const std::uint32_t __gpio2_data_dval = 0;
// Bank 3: lines 126 and 127 left to software.
const std::uint32_t __gpio3_afsel_dval = 0x3FFFFFFF;
const std::uint32_t __gpio3_dir_dval = 0;
const std::uint32_t __gpio3_mask_dval = 0;
const std::uint32_t __gpio3_data_dval = 0;

const std::uint32_t __gpio0_ctrl_ena_dval = 0;
const std::uint32_t __gpio0_ctrl_dir_dval = 0;
const std::uint32_t __gpio1_ctrl_ena_dval = 0;
const std::uint32_t __gpio1_ctrl_dir_dval = 0;
const std::uint32_t __gpio2_ctrl_ena_dval = 0;
const std::uint32_t __gpio2_ctrl_dir_dval = 0;
const std::uint32_t __gpio3_ctrl_ena_dval = 0;
const std::uint32_t __gpio3_ctrl_dir_dval = 0;
const std::uint32_t __gpio4_ctrl_ena_dval = 0;
const std::uint32_t __gpio4_ctrl_dir_dval = 0;
const std::uint32_t __gpio5_ctrl_ena_dval = 0;
const std::uint32_t __gpio5_ctrl_dir_dval = 0;

namespace {

// Holds pointers, so gpio_init loads the exported constants themselves and the table keeps no
// second copy of the values.
struct BankDefaults {
  std::uint32_t base;
  const std::uint32_t* afsel;
  const std::uint32_t* dir;
  const std::uint32_t* mask;
  const std::uint32_t* data;
};

const BankDefaults BANK_DEFAULTS[4] = {
    {GPIO0_BASE, &__gpio0_afsel_dval, &__gpio0_dir_dval, &__gpio0_mask_dval, &__gpio0_data_dval},
    {GPIO1_BASE, &__gpio1_afsel_dval, &__gpio1_dir_dval, &__gpio1_mask_dval, &__gpio1_data_dval},
    {GPIO2_BASE, &__gpio2_afsel_dval, &__gpio2_dir_dval, &__gpio2_mask_dval, &__gpio2_data_dval},
    {GPIO3_BASE, &__gpio3_afsel_dval, &__gpio3_dir_dval, &__gpio3_mask_dval, &__gpio3_data_dval},
};

struct CtrlDefaults {
  std::uint32_t ena_offset;
  std::uint32_t dir_offset;
  const std::uint32_t* ena;
  const std::uint32_t* dir;
};

// The offsets are listed because the last pair lies apart from the regular steps of the first
// five.
const CtrlDefaults CTRL_DEFAULTS[6] = {
    {0x80, 0x94, &__gpio0_ctrl_ena_dval, &__gpio0_ctrl_dir_dval},
    {0x84, 0x98, &__gpio1_ctrl_ena_dval, &__gpio1_ctrl_dir_dval},
    {0x88, 0x9C, &__gpio2_ctrl_ena_dval, &__gpio2_ctrl_dir_dval},
    {0x8C, 0xA0, &__gpio3_ctrl_ena_dval, &__gpio3_ctrl_dir_dval},
    {0x90, 0xA4, &__gpio4_ctrl_ena_dval, &__gpio4_ctrl_dir_dval},
    {0x54, 0x58, &__gpio5_ctrl_ena_dval, &__gpio5_ctrl_dir_dval},
};

// Indexed by line number / 32, so the order of the banks matters here.
constexpr std::uint32_t BANK_BASE[4] = {GPIO0_BASE, GPIO1_BASE, GPIO2_BASE, GPIO3_BASE};

std::uint32_t reg_of(std::uint32_t n, std::uint32_t offset) { return BANK_BASE[n >> 5] + offset; }
std::uint32_t bit_of(std::uint32_t n) { return 1u << (n & 31); }

// Changes one bit and keeps the register's other 31 lines.
void set_bit(std::uint32_t n, std::uint32_t offset) { setbitsl(reg_of(n, offset), bit_of(n)); }
void clear_bit(std::uint32_t n, std::uint32_t offset) { clrbitsl(reg_of(n, offset), bit_of(n)); }

}  // namespace

// Writes whole registers, so it undoes any earlier per-line configuration and must run before the
// gpio_config functions.
void gpio_init() {
  for (const BankDefaults& b : BANK_DEFAULTS) {
    writel(b.base + GPIO_AFSEL_OFFSET, *b.afsel);
    writel(b.base + GPIO_DIR_OFFSET, *b.dir);
    writel(b.base + GPIO_MASK_OFFSET, *b.mask);
    writel(b.base + GPIO_DATA_OFFSET, *b.data);
    // The bank's four settings are in place before all its lines are enabled.
    writel(b.base + GPIO_ENABLE_OFFSET, 0xFFFFFFFF);
  }
  for (const CtrlDefaults& c : CTRL_DEFAULTS) {
    writel(GPIO_CTRL_BASE + c.ena_offset, *c.ena);
    writel(GPIO_CTRL_BASE + c.dir_offset, *c.dir);
  }
}

void gpio_config_hw(std::uint32_t n) {
  set_bit(n, GPIO_AFSEL_OFFSET);
  clear_bit(n, GPIO_MASK_OFFSET);
}

void gpio_config_sw_in(std::uint32_t n) {
  // Direction is set while the line may still be on its hardware function, so software control
  // starts with the right direction.
  clear_bit(n, GPIO_DIR_OFFSET);
  clear_bit(n, GPIO_AFSEL_OFFSET);
  set_bit(n, GPIO_MASK_OFFSET);
}

// Same order as for an input. The data register is not touched, so the level has to be chosen with
// gpio_set or gpio_clr.
void gpio_config_sw_out(std::uint32_t n) {
  set_bit(n, GPIO_DIR_OFFSET);
  clear_bit(n, GPIO_AFSEL_OFFSET);
  set_bit(n, GPIO_MASK_OFFSET);
}

void gpio_set(std::uint32_t n) { set_bit(n, GPIO_DATA_OFFSET); }
void gpio_clr(std::uint32_t n) { clear_bit(n, GPIO_DATA_OFFSET); }
std::uint32_t gpio_get(std::uint32_t n) { return (readl(reg_of(n, GPIO_DATA_OFFSET)) & bit_of(n)) ? 1 : 0; }

}  // namespace kf
