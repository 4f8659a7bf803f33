// The chip's PLLs: where each keeps its registers in the clock and reset block, and how their contents
// give the output frequency. Ids 0 to 11 have register rows (several ids share one PLL and differ only in
// the post-scaler rule); ids 12 to 16 exist only in the lock masks and the state table.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr int KOR_PLL_ROWS = 12;  // ids with registers: 0 to 11
inline constexpr int KOR_PLL_IDS = 17;   // ids with a lock mask and state: 0 to 16

inline constexpr int KOR_PLL_ID_VOUT = 1;
inline constexpr int KOR_PLL_ID_SENSOR = 2;
inline constexpr int KOR_PLL_ID_CORE = 6;
inline constexpr int KOR_PLL_ID_APB = 7;
inline constexpr int KOR_PLL_ID_AHB = 10;
inline constexpr int KOR_PLL_ID_HDMI = 11;

// Offsets of one id's registers in the clock and reset block; KOR_PLL_NO_REG where the PLL has none.
struct kor_pll_offsets {
  std::int32_t ctrl;
  std::int32_t ctrl2;
  std::int32_t ctrl3;
  std::int32_t frac;
  std::int32_t pre_scaler;
  std::int32_t post_scaler;
  std::int32_t src_a;
  std::int32_t src_b;
  std::int32_t src_c;
  std::int32_t spare;
};
inline constexpr std::int32_t KOR_PLL_NO_REG = -1;

extern const kor_pll_offsets kor_pll_address_offset_table[KOR_PLL_ROWS];
// The bit of the lock status register that is set while the id's PLL is locked.
extern const std::uint32_t kor_pll_lock_mask_table[KOR_PLL_IDS];

// What the layer remembers per id: the reference recorded for its external input, the last frequency
// set, whether its programming enables the fraction, and the lock countdown.
struct kor_pll_state {
  std::uint32_t ref_freq;
  std::uint32_t set_freq;
  std::uint32_t frac_enable;
  std::uint32_t spare1;
  std::uint32_t spare2;
  std::uint32_t spare3;
  std::uint32_t lock_countdown;
};
extern kor_pll_state kor_pll_state_table[KOR_PLL_IDS];

// A PLL's registers as read; the post-scaler's low 16 bits hold the effective post-scaler of the id.
struct kor_pll_regs {
  std::uint32_t ctrl;
  std::uint32_t ctrl2;
  std::uint32_t ctrl3;
  std::uint32_t frac;
  std::uint32_t pre_scaler;   // 1 when the PLL has none
  std::uint32_t post_scaler;  // 1 when the PLL has none
};

struct kor_pll_config {
  std::uint32_t frac_enable;
  std::uint32_t int_field;
  std::uint32_t scale_field;
  std::uint32_t divide_field;
  std::uint32_t frac;
  std::uint32_t pre_scaler;
  std::uint32_t post_scaler;
  std::uint32_t source;
  std::uint32_t lock_countdown;
};

// Control register fields.
inline constexpr std::uint32_t KOR_PLL_CTRL_FRAC_ENABLE = 1u << 3;
inline constexpr std::uint32_t KOR_PLL_CTRL_HALT = 1u << 4;        // reads back 0 Hz while set
inline constexpr std::uint32_t KOR_PLL_CTRL_POWER_DOWN = 1u << 5;  // reads back 0 Hz while set
inline constexpr unsigned KOR_PLL_CTRL_SCALE_SHIFT = 12;           // output x (S + 1)
inline constexpr unsigned KOR_PLL_CTRL_DIVIDE_SHIFT = 16;          // output / (D + 1)
inline constexpr unsigned KOR_PLL_CTRL_INT_SHIFT = 24;             // multiplier I + 1
inline constexpr std::uint32_t KOR_PLL_CTRL_SCALE_MASK = 0xF;
inline constexpr std::uint32_t KOR_PLL_CTRL_DIVIDE_MASK = 0xF;
inline constexpr std::uint32_t KOR_PLL_CTRL_INT_MASK = 0x7F;

// Clock-source codes.
inline constexpr int KOR_CLK_SRC_REFERENCE = 0;  // the 24 MHz reference
inline constexpr int KOR_CLK_SRC_INPUT0 = 1;     // external input, src_c 0
inline constexpr int KOR_CLK_SRC_INPUT1 = 2;     // external input, src_c 1
inline constexpr int KOR_CLK_SRC_INPUT2 = 3;     // external input, src_c 2
inline constexpr int KOR_CLK_SRC_ALT = 4;        // src_b set: the reference
inline constexpr int KOR_CLK_SRC_PLL1 = 5;       // id 0 only: PLL 1's output
inline constexpr int KOR_CLK_SRC_UNKNOWN = 6;    // src_c holds a value no setting writes

// Read-back. Ids 0 to 11; the lock status accepts 0 to 16. Nothing is checked.
std::uint32_t kor_get_pll_frequency(int id);
std::uint32_t kor_get_pll_frequency_without_postscaler(int id);
std::uint32_t kor_calculate_pll_frequency(int id, const kor_pll_regs* regs);
int kor_get_pll_registers(int id, kor_pll_regs* regs);
std::uint32_t kor_get_reference_clock_frequency_for_pll(int id);
int kor_get_clock_source(int id);
int kor_get_pll_configuration(int id, kor_pll_config* config);
int kor_get_pll_lock_status(int id);  // 0 locked, -2 not yet, -1 given up
std::uint32_t kor_init_pll_state_table(int id);
std::uint32_t kor_calculate_pll_fractional_change_limit(int id, const kor_pll_regs* regs);

}  // namespace kf
