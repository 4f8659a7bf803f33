// PLL frequency read-back and setting. Every call reads the registers afresh and computes in IEEE double
// precision, step by step in a fixed order, so that the image (software floating point) and host builds
// give the same bits; nothing is cached. Setting a frequency looks the multiplier up in a table, writes
// the registers in the order the PLL needs them and waits for its lock bit.
#include "hal/pll.h"

#include <bit>

#include "hal/divider.h"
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

// Setting: clock source, frequency through the multiplier tables, the write sequence, observation.

namespace {

constexpr std::uint32_t CLOCK_OBSERVATION_OFFSET = 0x1E0;  // the clock routed to the observation output
constexpr std::uint32_t NO_OBSERVATION = 0;
constexpr int OBSERVED_IDS = 17;
// Observation code of ids 0 to 16; every other id routes none.
constexpr std::uint32_t OBSERVATION_CODE[OBSERVED_IDS] = {20, 17, 18, 21, 22, 0,  16, 16, 16,
                                                          19, 16, 17, 27, 27, 25, 25, 26};

constexpr std::uint32_t CTRL_PULSE = 1u << 0;  // pulsed to load the new settings
constexpr std::uint32_t CTRL_SET = 1u << 20;   // set by every frequency setting: the PLL runs as programmed
constexpr std::uint32_t CTRL_FIELDS_MASK = (KOR_PLL_CTRL_INT_MASK << KOR_PLL_CTRL_INT_SHIFT) |
                                           (KOR_PLL_CTRL_DIVIDE_MASK << KOR_PLL_CTRL_DIVIDE_SHIFT) |
                                           (KOR_PLL_CTRL_SCALE_MASK << KOR_PLL_CTRL_SCALE_SHIFT) |
                                           KOR_PLL_CTRL_FRAC_ENABLE;

constexpr std::uint32_t CTRL2_PROGRAMMED = 0x3F770000;
constexpr std::uint32_t CTRL2_FRAC_LOCKED = 0x3F710000;  // with the fraction enabled, once programmed
constexpr std::uint32_t CTRL2_LOADING = 0x0010;           // low half while the settings are loaded
constexpr std::uint32_t CTRL3_BIT_3 = 1u << 3;
constexpr std::uint32_t CTRL3_BIT_4 = 1u << 4;
constexpr std::uint32_t CTRL3_LOADING = 1u << 20;
constexpr std::uint32_t CTRL3_PLL0 = 0x68302;
constexpr std::uint32_t CTRL3_PLL1 = 0x68303;
constexpr std::uint32_t CTRL3_PLL2 = 0x69302;
constexpr std::uint32_t CTRL3_FRAC = 0x69300;
constexpr std::uint32_t CTRL3_INTEGER = 0x68300;

constexpr std::uint32_t LOAD_PULSES = 8;  // closing pulses of the control word's bit 0

// A settling wait: an empty loop of this many passes with no time base; the counter is volatile so
// that the compiler keeps every pass.
constexpr std::uint32_t SETTLE_LOOPS = 4095;

// The lock wait is bounded by a countdown, not by time: 65,535 reads of the lock status at most, far more
// than a PLL needs to lock, and a PLL that never locks ends it with -1.
constexpr std::uint32_t LOCKED_COUNTDOWN = 0xFFFF;
constexpr std::uint32_t LOCK_WAIT_COUNTDOWN = 0xFFFE;

// The pre-scaler brings the reference near 25 MHz: (ref + 12.5 MHz) / 25 MHz, at least 1.
constexpr std::uint32_t PRE_SCALED_HZ = 25000000;
constexpr std::uint32_t PRE_SCALED_HALF_HZ = 12500000;

// HDMI divider settings by PLL 1's total output division.
constexpr std::uint32_t HDMI_DIVIDE_BY_10 = 10, HDMI_SELECT_10 = 0;
constexpr std::uint32_t HDMI_DIVIDE_BY_20 = 20, HDMI_SELECT_20 = 2;
constexpr std::uint32_t HDMI_DIVIDE_BY_40 = 40, HDMI_SELECT_40 = 3;

// Fields of a multiplier-table entry.
constexpr unsigned ENTRY_INT_SHIFT = 0;
constexpr unsigned ENTRY_SCALE_SHIFT = 7;
constexpr unsigned ENTRY_DIVIDE_SHIFT = 11;
constexpr unsigned ENTRY_POST_SHIFT = 15;
constexpr std::uint32_t ENTRY_POST_MASK = 0xFFFF;

constexpr double TWO_TO_63 = 9223372036854775808.0;

// The dividers fed by PLL 6 (directly or through the APB clock), in the order they are re-applied.
constexpr std::uint32_t PLL6_DIVIDERS[] = {3, 4, 5, 7, 8, 10};

struct Entry {
  std::uint32_t i, s, d, p;
};

Entry entry_fields(std::uint32_t fields) {
  return {fields >> ENTRY_INT_SHIFT & KOR_PLL_CTRL_INT_MASK, fields >> ENTRY_SCALE_SHIFT & KOR_PLL_CTRL_SCALE_MASK,
          fields >> ENTRY_DIVIDE_SHIFT & KOR_PLL_CTRL_DIVIDE_MASK, fields >> ENTRY_POST_SHIFT & ENTRY_POST_MASK};
}

void write_reg(std::int32_t offset, std::uint32_t value) { kor_rct_write(static_cast<std::uint32_t>(offset), value); }

std::uint32_t pre_scaler_for(std::uint32_t ref_hz) {
  const std::uint32_t q = (ref_hz + PRE_SCALED_HALF_HZ) / PRE_SCALED_HZ;  // the sum wraps in 32 bits
  return q ? q : 1;
}

void settle() {
  volatile std::uint32_t pass = 0;
  while (pass < SETTLE_LOOPS) pass = pass + 1;
}

double gap(double a, double b) { return a > b ? a - b : b - a; }

// An entry's ratio, loaded as two words. It lies on a word boundary only, and the core runs with
// unaligned-access support off, where a doubleword load needs a doubleword boundary; copying it as two
// words keeps the compiler from using one.
double ratio_of(const kor_pll_mult_entry& entry) {
  struct Words {
    std::uint32_t first, second;
  } words;
  static_assert(sizeof(Words) == sizeof(double));
  __builtin_memcpy(&words, &entry, sizeof words);
  return std::bit_cast<double>(words);
}

// Toward zero into 64 bits, saturating (NaN gives 0), then the low 32 bits. A plain conversion of an
// out-of-range double is undefined, and the image's software floating point and the host's instruction
// would answer differently.
std::uint32_t low_word_of_truncation(double x) {
  std::int64_t v;
  if (x != x) {
    v = 0;
  } else if (x >= TWO_TO_63) {
    v = INT64_MAX;
  } else if (x < -TWO_TO_63) {
    v = INT64_MIN;
  } else {
    v = static_cast<std::int64_t>(x);
  }
  return static_cast<std::uint32_t>(v);
}

// The fraction register for an entry whose integer part gives f0 Hz: the remainder as a fraction of the
// pre-scaled reference times the entry's multiplier step, one double operation at a time in this order.
std::uint32_t fraction_for(std::uint32_t frequency, std::uint32_t f0, std::uint32_t n, const Entry& e) {
  if (f0 == frequency) return 0;
  const auto remainder = static_cast<std::int32_t>(frequency - f0);
  double x = static_cast<double>(remainder) * static_cast<double>(e.d + 1);
  x = x * static_cast<double>(e.p);
  x = x / static_cast<double>(n * (e.s + 1));
  x = x * TWO_TO_32;
  return low_word_of_truncation(x);
}

std::uint32_t ctrl3_for(int id, std::uint32_t ctrl) {
  switch (id) {
    case 0: return CTRL3_PLL0;
    case 1: return CTRL3_PLL1;
    case 2: return CTRL3_PLL2;
    default: return (ctrl & KOR_PLL_CTRL_FRAC_ENABLE) ? CTRL3_FRAC : CTRL3_INTEGER;
  }
}

// Writes of the register image: each changes bits of the image in place and writes the whole word, so
// every write carries all changes made so far.
struct ImageWriter {
  const kor_pll_offsets& row;
  kor_pll_regs& image;

  void ctrl(std::uint32_t clear, std::uint32_t set) { write_reg(row.ctrl, image.ctrl = (image.ctrl & ~clear) | set); }
  void ctrl2(std::uint32_t value) { write_reg(row.ctrl2, image.ctrl2 = value); }
  void ctrl2_low(std::uint32_t low) { ctrl2((image.ctrl2 & ~LOW_16) | low); }
  void ctrl3(std::uint32_t clear, std::uint32_t set) {
    write_reg(row.ctrl3, image.ctrl3 = (image.ctrl3 & ~clear) | set);
  }
  void frac() { write_reg(row.frac, image.frac); }
  void scalers() {
    if (row.pre_scaler != NO_REG) write_reg(row.pre_scaler, image.pre_scaler);
    if (row.post_scaler != NO_REG) write_reg(row.post_scaler, image.post_scaler);
  }
};

}  // namespace

const std::array<kor_pll_mult_entry, 0> kor_vout_multiplier_table = {};
const std::array<kor_pll_mult_entry, 0> kor_sensor_multiplier_table = {};
const std::array<kor_pll_mult_entry, 0> kor_pll_multiplier_table = {};
const std::uint32_t kor_vout_multiplier_table_size = kor_vout_multiplier_table.size();
const std::uint32_t kor_sensor_multiplier_table_size = kor_sensor_multiplier_table.size();
const std::uint32_t kor_pll_multiplier_table_size = kor_pll_multiplier_table.size();

int kor_set_clock_source(int id, std::uint32_t source, std::uint32_t frequency) {
  if (id == KOR_PLL_ID_HDMI) return -1;
  const kor_pll_offsets& row = kor_pll_address_offset_table[id];
  if (id != KOR_PLL_ID_SENSOR && row.src_a == NO_REG) return -1;

  // The words for src_a, src_b, src_c and PLL 0's switch to PLL 1's output.
  struct Select {
    std::uint32_t a, b, c, from_pll1;
  };
  std::uint32_t& ref_freq = kor_pll_state_table[id].ref_freq;
  Select sel{};
  switch (source) {
    case 0: ref_freq = reference_clock(); break;
    case 1: ref_freq = frequency; sel = {1, 0, 0, 0}; break;
    case 2: ref_freq = frequency; sel = {1, 0, 1, 0}; break;
    case 3: ref_freq = frequency; sel = {1, 0, 2, 0}; break;
    case 4: sel = {0, 1, 0, 0}; break;
    case 5: ref_freq = kor_get_pll_frequency(KOR_PLL_ID_VOUT); sel = {0, 0, 0, 1}; break;
    default: return -1;
  }

  const std::uint32_t q = pre_scaler_for(ref_freq);
  if (row.pre_scaler != NO_REG && read_or(row.pre_scaler, 0) != q) write_reg(row.pre_scaler, q);
  if (row.src_c != NO_REG) write_reg(row.src_c, sel.c);
  if (row.src_b != NO_REG) write_reg(row.src_b, sel.b);
  if (row.src_a != NO_REG) write_reg(row.src_a, sel.a);
  if (id == 0) kor_rct_write(PLL0_FROM_PLL1_OFFSET, sel.from_pll1);
  return 0;
}

std::uint32_t kor_search_pll_multiplier_table(double key, std::uint32_t count, const kor_pll_mult_entry* table) {
  // Entry k is table[k - 1]; lo and hi bracket the key between entries, 0 and count + 1 standing for
  // below the first and above the last.
  std::uint32_t lo = 0;
  std::uint32_t hi = count + 1;
  while (hi - lo >= 2) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const double r = ratio_of(table[mid - 1]);
    if (r == key) return mid;
    if (r > key) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Past the last entry, or an empty table: lo. Below the first entry there is nothing to compare with,
  // so no entry (0), and the setter changes nothing.
  if (lo >= count || lo == 0) return lo;
  return gap(key, ratio_of(table[lo - 1])) > gap(key, ratio_of(table[lo])) ? lo + 1 : lo;
}

int kor_set_pll_registers(int id, const kor_pll_regs* current, kor_pll_regs* image) {
  ImageWriter w{kor_pll_address_offset_table[id], *image};
  const bool powered_down = current->ctrl & KOR_PLL_CTRL_POWER_DOWN;

  w.ctrl3(CTRL3_BIT_4, CTRL3_BIT_3 | CTRL3_LOADING);
  w.ctrl2_low(CTRL2_LOADING);
  if (powered_down) {
    w.ctrl(KOR_PLL_CTRL_POWER_DOWN | KOR_PLL_CTRL_HALT, 0);
    settle();
    w.ctrl(0, KOR_PLL_CTRL_HALT);
    settle();
    w.ctrl(KOR_PLL_CTRL_HALT, 0);
  }
  w.frac();
  w.scalers();
  w.ctrl(CTRL_PULSE, 0);
  if (powered_down) settle();
  w.ctrl(0, CTRL_PULSE);
  if (powered_down) settle();
  w.ctrl(CTRL_PULSE, 0);
  w.ctrl3(CTRL3_LOADING, 0);
  w.ctrl2_low(0);
  w.ctrl(KOR_PLL_CTRL_HALT, 0);
  w.ctrl(0, KOR_PLL_CTRL_HALT);
  w.ctrl(KOR_PLL_CTRL_HALT, 0);
  w.ctrl3(CTRL3_BIT_4 | CTRL3_BIT_3, 0);
  for (std::uint32_t k = 0; k < LOAD_PULSES; ++k) {
    w.ctrl(CTRL_PULSE, 0);
    w.ctrl(0, CTRL_PULSE);
    w.ctrl(CTRL_PULSE, 0);
  }
  if (image->ctrl & KOR_PLL_CTRL_FRAC_ENABLE) w.ctrl2(CTRL2_FRAC_LOCKED);

  std::uint32_t& countdown = kor_pll_state_table[id].lock_countdown;
  if (kor_rct_read(LOCK_STATUS_OFFSET) & kor_pll_lock_mask_table[id]) {
    countdown = LOCKED_COUNTDOWN;
    return 0;
  }
  countdown = LOCK_WAIT_COUNTDOWN;
  for (;;) {
    const int status = kor_get_pll_lock_status(id);
    if (status != -2) return status;
  }
}

int kor_set_pll_frequency_with_table(int id, std::uint32_t frequency, std::uint32_t count,
                                     const kor_pll_mult_entry* table) {
  if (id == KOR_PLL_ID_HDMI) return -1;
  const kor_pll_offsets& row = kor_pll_address_offset_table[id];
  if (frequency == 0) {
    write_reg(row.ctrl, kor_rct_read(static_cast<std::uint32_t>(row.ctrl)) | KOR_PLL_CTRL_POWER_DOWN);
    return 0;
  }
  if (id == KOR_PLL_ID_VOUT) {
    // PLL 1 on neither input is put on the plain reference first.
    const std::uint32_t src_b = kor_rct_read(static_cast<std::uint32_t>(row.src_b));
    const std::uint32_t src_a = kor_rct_read(static_cast<std::uint32_t>(row.src_a));
    if (src_b == 0 && src_a == 0) kor_set_clock_source(KOR_PLL_ID_VOUT, KOR_CLK_SRC_REFERENCE, 0);
  }

  kor_pll_regs snapshot;
  read_snapshot(id, &snapshot);
  const std::uint32_t now = kor_calculate_pll_frequency(id, &snapshot);
  const std::uint32_t off = frequency > now ? frequency - now : now - frequency;
  if (off <= 1 && (snapshot.ctrl & CTRL_SET)) {
    if (id == KOR_PLL_ID_VOUT) kor_set_hdmi_clk_div();
    return 0;
  }

  const std::uint32_t r = kor_get_reference_clock_frequency_for_pll(id);
  const std::uint32_t p = snapshot.pre_scaler & LOW_16;
  const std::uint32_t n = p ? r / p : 0;
  // No pre-scaled reference (a pre-scaler of 0, or one above the reference): no ratio to look up.
  if (n == 0) return -1;
  const double key = static_cast<double>(frequency) / static_cast<double>(n);
  const std::uint32_t index = kor_search_pll_multiplier_table(key, count, table);
  if (index == 0 || index > count) return -1;

  const Entry e = entry_fields(table[index - 1].fields);
  const std::uint32_t divisor = e.p * (e.d + 1);
  const std::uint32_t f0 = divisor ? n * (e.i + 1) * (e.s + 1) / divisor : 0;

  kor_pll_regs image = snapshot;
  const std::uint32_t frac_enable = kor_pll_state_table[id].frac_enable ? KOR_PLL_CTRL_FRAC_ENABLE : 0;
  image.ctrl = (snapshot.ctrl & ~CTRL_FIELDS_MASK) | e.d << KOR_PLL_CTRL_DIVIDE_SHIFT | frac_enable |
               e.s << KOR_PLL_CTRL_SCALE_SHIFT | e.i << KOR_PLL_CTRL_INT_SHIFT | CTRL_SET;
  image.ctrl2 = CTRL2_PROGRAMMED;
  image.ctrl3 = ctrl3_for(id, image.ctrl);
  image.frac = fraction_for(frequency, f0, n, e);
  image.post_scaler = (snapshot.post_scaler & ~LOW_16) | e.p;

  const int locked = kor_set_pll_registers(id, &snapshot, &image);
  if (locked != 0) return locked;
  // Ids 6, 7, 8 and 10 share PLL 6, which feeds dividers directly and through the APB clock.
  if (row.ctrl == kor_pll_address_offset_table[KOR_PLL_ID_CORE].ctrl) kor_reset_all_clock_dividers();
  kor_pll_state_table[id].set_freq = frequency;
  if (id == KOR_PLL_ID_VOUT) kor_set_hdmi_clk_div();
  return 0;
}

int kor_set_pll_frequency(int id, std::uint32_t frequency) {
  switch (id) {
    case KOR_PLL_ID_VOUT:
      return kor_set_pll_frequency_with_table(id, frequency, kor_vout_multiplier_table_size,
                                              kor_vout_multiplier_table.data());
    case KOR_PLL_ID_SENSOR:
      return kor_set_pll_frequency_with_table(id, frequency, kor_sensor_multiplier_table_size,
                                              kor_sensor_multiplier_table.data());
    default:
      return kor_set_pll_frequency_with_table(id, frequency, kor_pll_multiplier_table_size,
                                              kor_pll_multiplier_table.data());
  }
}

int kor_reset_pll_clock_frequency(int id) { return kor_set_pll_frequency(id, kor_pll_state_table[id].set_freq); }

int kor_reset_all_clock_dividers() {
  int result = 0;
  for (std::uint32_t divider : PLL6_DIVIDERS) result = kor_reset_clock_frequency(divider);
  return result;
}

void kor_set_hdmi_clk_div() {
  kor_pll_regs regs;
  read_snapshot(KOR_PLL_ID_VOUT, &regs);
  const std::uint32_t t = (regs.post_scaler & LOW_16) * (divide_field(regs.ctrl) + 1);
  switch (t) {
    case HDMI_DIVIDE_BY_10: kor_rct_write(HDMI_DIVIDER_OFFSET, HDMI_SELECT_10); break;
    case HDMI_DIVIDE_BY_20: kor_rct_write(HDMI_DIVIDER_OFFSET, HDMI_SELECT_20); break;
    case HDMI_DIVIDE_BY_40: kor_rct_write(HDMI_DIVIDER_OFFSET, HDMI_SELECT_40); break;
    default: break;
  }
}

void kor_set_post_scaler(int id, std::uint32_t value) {
  const std::int32_t reg = kor_pll_address_offset_table[id].post_scaler;
  if (reg != NO_REG && read_or(reg, 0) != value) write_reg(reg, value);
}

int kor_enable_pll_clock_observation(int id) {
  // A negative id, like one above 16, has no code and routes nothing.
  const std::uint32_t code = id >= 0 && id < OBSERVED_IDS ? OBSERVATION_CODE[id] : NO_OBSERVATION;
  kor_rct_write(CLOCK_OBSERVATION_OFFSET, code);
  return 0;
}

int kor_disable_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  kor_rct_write(CLOCK_OBSERVATION_OFFSET, NO_OBSERVATION);
  return 0;
}

}  // namespace kf
