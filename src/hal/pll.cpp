// PLL frequency read-back. Every call reads the registers afresh and computes in IEEE double precision,
// step by step in a fixed order, so that the image (software floating point) and host builds give the
// same bits; nothing is cached.
#include "hal/pll.h"

#include "hal/rct.h"
#include "hal/sysconfig.h"

namespace kf {

namespace {

constexpr std::uint32_t PLL0_FROM_PLL1_OFFSET = 0x1D4;  // not 0: PLL 0 runs from PLL 1's output
constexpr std::uint32_t LOCK_STATUS_OFFSET = 0x25C;
constexpr std::uint32_t HDMI_DIVIDER_OFFSET = 0x348;  // bits 1:0 select PLL 11's post-scaler
constexpr std::uint32_t HDMI_DIVIDER_MASK = 0x3;

constexpr std::uint32_t LOW_16 = 0xFFFF;
constexpr std::uint32_t NO_POST_SCALER = 1;
constexpr std::uint32_t NO_PRE_SCALER = 1;

constexpr double TWO_TO_MINUS_32 = 1.0 / 4294967296.0;
constexpr double TWO_TO_32 = 4294967296.0;

constexpr std::int32_t NO_REG = KOR_PLL_NO_REG;

constexpr kor_pll_state initial_state(std::uint32_t frac_enable) {
  return {KOR_REFERENCE_CLOCK_HZ, 0, frac_enable, 4, 0x40, 0xFFFF, 0};
}

struct Sources {
  std::uint32_t a, b, c;
};

std::uint32_t read_or(std::int32_t offset, std::uint32_t absent) {
  return offset == NO_REG ? absent : kor_rct_read(static_cast<std::uint32_t>(offset));
}

// src_c, src_b, then src_a; an absent register reads 0. Only for ids that have src_a.
Sources read_sources(const kor_pll_offsets& row) {
  Sources s{};
  s.c = read_or(row.src_c, 0);
  s.b = read_or(row.src_b, 0);
  s.a = kor_rct_read(static_cast<std::uint32_t>(row.src_a));
  return s;
}

bool pll0_from_pll1(int id) { return id == 0 && kor_rct_read(PLL0_FROM_PLL1_OFFSET) != 0; }

// The post-scaler that the id's output sees, in 16 bits (products keep their low 16 bits).
std::uint32_t effective_post_scaler(int id, std::uint32_t post_scaler_reg) {
  switch (id) {
    case 4: return 2;
    case 6:
    case 10: return (post_scaler_reg * 2) & LOW_16;
    case 7: return (post_scaler_reg * 4) & LOW_16;
    case 11: {
      const std::uint32_t sel = kor_rct_read(HDMI_DIVIDER_OFFSET) & HDMI_DIVIDER_MASK;
      return sel == 3 ? 4 : sel == 2 ? 2 : 1;
    }
    default: return post_scaler_reg & LOW_16;
  }
}

void read_snapshot(int id, kor_pll_regs* regs) {
  const kor_pll_offsets& row = kor_pll_address_offset_table[id];
  regs->ctrl = kor_rct_read(static_cast<std::uint32_t>(row.ctrl));
  regs->ctrl2 = kor_rct_read(static_cast<std::uint32_t>(row.ctrl2));
  regs->ctrl3 = kor_rct_read(static_cast<std::uint32_t>(row.ctrl3));
  regs->frac = kor_rct_read(static_cast<std::uint32_t>(row.frac));
  regs->pre_scaler = read_or(row.pre_scaler, NO_PRE_SCALER);
  regs->post_scaler = read_or(row.post_scaler, NO_POST_SCALER);
  regs->post_scaler = (regs->post_scaler & ~LOW_16) | effective_post_scaler(id, regs->post_scaler);
}

std::uint32_t int_field(std::uint32_t ctrl) { return ctrl >> KOR_PLL_CTRL_INT_SHIFT & KOR_PLL_CTRL_INT_MASK; }
std::uint32_t scale_field(std::uint32_t ctrl) { return ctrl >> KOR_PLL_CTRL_SCALE_SHIFT & KOR_PLL_CTRL_SCALE_MASK; }
std::uint32_t divide_field(std::uint32_t ctrl) {
  return ctrl >> KOR_PLL_CTRL_DIVIDE_SHIFT & KOR_PLL_CTRL_DIVIDE_MASK;
}

// Toward zero: negative and NaN give 0, 2^32 and above (infinity included) 0xFFFFFFFF.
std::uint32_t truncate_hz(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= TWO_TO_32) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(x);
}

std::uint32_t reference_clock() { return kor_get_reference_clock_frequency_func(0, 0, 0, 0); }

}  // namespace

// ctrl, ctrl2, ctrl3, frac, pre_scaler, post_scaler, src_a, src_b, src_c, spare
const kor_pll_offsets kor_pll_address_offset_table[KOR_PLL_ROWS] = {
    {0x0C0, 0x13C, 0x140, 0x0C4, 0x0C8, 0x0CC, 0x0D8, 0x0D4, 0x0D0, 0x18C},       // 0
    {0x014, 0x130, 0x134, 0x018, 0x01C, 0x0A0, 0x0AC, 0x0B0, 0x0B8, 0x188},       // 1 vout
    {0x024, 0x11C, 0x120, 0x028, 0x04C, 0x030, NO_REG, NO_REG, NO_REG, 0x180},    // 2 sensor
    {0x0E4, 0x108, 0x10C, 0x0E8, NO_REG, 0x1F4, NO_REG, NO_REG, NO_REG, 0x178},   // 3
    {0x0DC, 0x110, 0x114, 0x0E0, NO_REG, NO_REG, NO_REG, NO_REG, NO_REG, 0x17C},  // 4
    {0x0DC, 0x110, 0x114, 0x0E0, NO_REG, NO_REG, NO_REG, NO_REG, NO_REG, 0x17C},  // 5
    {0x000, 0x100, 0x104, 0x004, NO_REG, 0x118, NO_REG, NO_REG, NO_REG, 0x174},   // 6 core
    {0x000, 0x100, 0x104, 0x004, NO_REG, 0x118, NO_REG, NO_REG, NO_REG, 0x174},   // 7 APB
    {0x000, 0x100, 0x104, 0x004, NO_REG, 0x118, NO_REG, NO_REG, NO_REG, 0x174},   // 8
    {0x054, 0x124, 0x12C, 0x058, 0x060, 0x05C, 0x0A4, 0x0A8, 0x0B4, 0x184},       // 9
    {0x000, 0x100, 0x104, 0x004, NO_REG, 0x118, NO_REG, NO_REG, NO_REG, 0x174},   // 10 AHB
    {0x014, 0x130, 0x134, 0x018, 0x01C, 0x0A0, 0x0AC, 0x0B0, 0x0B8, 0x188},       // 11 hdmi
};

const std::uint32_t kor_pll_lock_mask_table[KOR_PLL_IDS] = {
    0x1, 0x2, 0x8, 0x10, 0x20, 0x20, 0x40, 0x40, 0x40, 0x80, 0x40, 0x100, 0x400, 0x400, 0x4, 0x4, 0x200,
};

// The fraction takes part in the programming of ids 0, 1, 2 and 9.
constinit kor_pll_state kor_pll_state_table[KOR_PLL_IDS] = {
    initial_state(1), initial_state(1), initial_state(1), initial_state(0), initial_state(0),
    initial_state(0), initial_state(0), initial_state(0), initial_state(0), initial_state(1),
    initial_state(0), initial_state(0), initial_state(0), initial_state(0), initial_state(0),
    initial_state(0), initial_state(0),
};

int kor_get_pll_registers(int id, kor_pll_regs* regs) {
  read_snapshot(id, regs);
  return 0;
}

std::uint32_t kor_get_pll_frequency(int id) {
  kor_pll_regs regs;
  read_snapshot(id, &regs);
  return kor_calculate_pll_frequency(id, &regs);
}

std::uint32_t kor_get_pll_frequency_without_postscaler(int id) {
  kor_pll_regs regs;
  read_snapshot(id, &regs);
  regs.post_scaler = (regs.post_scaler & ~LOW_16) | NO_POST_SCALER;
  return kor_calculate_pll_frequency(id, &regs);
}

std::uint32_t kor_get_reference_clock_frequency_for_pll(int id) {
  const kor_pll_offsets& row = kor_pll_address_offset_table[id];
  if (row.src_a == NO_REG) return reference_clock();
  const Sources s = read_sources(row);
  // PLL 1 has no such switch itself, so this recurses at most once.
  if (pll0_from_pll1(id)) return kor_get_pll_frequency(KOR_PLL_ID_VOUT);
  if (s.b != 0 || s.a == 0) return reference_clock();
  if (s.c <= 2) return kor_pll_state_table[id].ref_freq;
  return reference_clock();
}

std::uint32_t kor_calculate_pll_frequency(int id, const kor_pll_regs* regs) {
  const std::uint32_t ctrl = regs->ctrl;
  if (ctrl & (KOR_PLL_CTRL_HALT | KOR_PLL_CTRL_POWER_DOWN)) return 0;
  const std::uint32_t r = kor_get_reference_clock_frequency_for_pll(id);
  const std::uint32_t p = regs->pre_scaler & LOW_16;
  const std::uint32_t q = regs->post_scaler & LOW_16;
  const std::uint32_t n = p ? r / p : 0;
  const std::int32_t f = (ctrl & KOR_PLL_CTRL_FRAC_ENABLE) ? static_cast<std::int32_t>(regs->frac) : 0;
  const std::uint32_t divisor = q * (divide_field(ctrl) + 1);  // at most 1,048,560

  // One rounding per operation, in this order; a post-scaler of 0 divides by zero on purpose.
  const double m = static_cast<double>(int_field(ctrl) + 1) + static_cast<double>(f) * TWO_TO_MINUS_32;
  double x = static_cast<double>(n) * m;
  x = x * static_cast<double>(scale_field(ctrl) + 1);
  x = x / static_cast<double>(divisor);
  return truncate_hz(x);
}

int kor_get_clock_source(int id) {
  const kor_pll_offsets& row = kor_pll_address_offset_table[id];
  if (row.src_a == NO_REG) return KOR_CLK_SRC_REFERENCE;
  const Sources s = read_sources(row);
  if (pll0_from_pll1(id)) return KOR_CLK_SRC_PLL1;
  if (s.b != 0) return KOR_CLK_SRC_ALT;
  if (s.a == 0) return KOR_CLK_SRC_REFERENCE;
  switch (s.c) {
    case 0: return KOR_CLK_SRC_INPUT0;
    case 1: return KOR_CLK_SRC_INPUT1;
    case 2: return KOR_CLK_SRC_INPUT2;
    default: return KOR_CLK_SRC_UNKNOWN;
  }
}

int kor_get_pll_configuration(int id, kor_pll_config* config) {
  kor_pll_regs regs;
  read_snapshot(id, &regs);
  config->frac_enable = (regs.ctrl & KOR_PLL_CTRL_FRAC_ENABLE) ? 1 : 0;
  config->int_field = int_field(regs.ctrl);
  config->scale_field = scale_field(regs.ctrl);
  config->divide_field = divide_field(regs.ctrl);
  config->frac = regs.frac;
  config->pre_scaler = regs.pre_scaler & LOW_16;
  config->post_scaler = regs.post_scaler & LOW_16;
  config->source = static_cast<std::uint32_t>(kor_get_clock_source(id));
  config->lock_countdown = kor_pll_state_table[id].lock_countdown;
  return 0;
}

int kor_get_pll_lock_status(int id) {
  if (kor_rct_read(LOCK_STATUS_OFFSET) & kor_pll_lock_mask_table[id]) return 0;
  std::uint32_t& countdown = kor_pll_state_table[id].lock_countdown;
  if (countdown == 1) return -1;
  --countdown;  // 0 wraps to 0xFFFFFFFF: a fresh countdown is long
  return -2;
}

std::uint32_t kor_init_pll_state_table(int id) {
  kor_pll_state_table[id].ref_freq = reference_clock();
  const std::uint32_t hz = kor_get_pll_frequency(id);
  kor_pll_state_table[id].set_freq = hz;
  return hz;
}

std::uint32_t kor_calculate_pll_fractional_change_limit(int id, const kor_pll_regs* regs) {
  const std::uint32_t p = regs->pre_scaler & LOW_16;
  const std::uint32_t q = regs->post_scaler & LOW_16;
  const std::uint32_t divisor = q * (p * (2 * divide_field(regs->ctrl) + 2));
  const double quotient = static_cast<double>(scale_field(regs->ctrl) + 1) /
                          static_cast<double>(static_cast<std::int32_t>(divisor));
  return truncate_hz(static_cast<double>(kor_pll_state_table[id].ref_freq) * quotient);
}

}  // namespace kf
