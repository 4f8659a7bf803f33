// The chip's PLLs: where each keeps its registers in the clock and reset block, how their contents give
// the output frequency, and how a PLL is given a clock source, a frequency and the observation output.
// Ids 0 to 11 have register rows (several ids share one PLL and differ only in the post-scaler rule); ids
// 12 to 16 exist only in the lock masks, the state table and the observation select.
#pragma once
#include <array>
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

// One multiplier-table entry, 12 bytes: the ratio from the pre-scaled reference to the output, and the
// register fields that give it: integer value bits 6:0, scale bits 10:7, divide bits 14:11, post-scaler
// bits 30:15. The ratio lies on a 4-byte boundary only.
#pragma pack(push, 4)
struct kor_pll_mult_entry {
  double ratio;
  std::uint32_t fields;
};
#pragma pack(pop)
static_assert(sizeof(kor_pll_mult_entry) == 12);

// The multiplier tables, in ascending order of ratio: PLL 1 (vout), PLL 2 (sensor) and every other id.
// Entries are numbered from 1; index 0 means no entry. This build has none: each table is a std::array of
// no entries (C++ has no empty built-in arrays) and its count word is 0, so the search runs as it would
// over a filled table and finds nothing.
extern const std::array<kor_pll_mult_entry, 0> kor_vout_multiplier_table;
extern const std::array<kor_pll_mult_entry, 0> kor_sensor_multiplier_table;
extern const std::array<kor_pll_mult_entry, 0> kor_pll_multiplier_table;
extern const std::uint32_t kor_vout_multiplier_table_size;
extern const std::uint32_t kor_sensor_multiplier_table_size;
extern const std::uint32_t kor_pll_multiplier_table_size;

// Setting. A setter that cannot give what is asked returns -1; ids 0 to 11 wherever registers are
// touched, nothing is checked.
// Source 0 the reference, 1 to 3 an external input of `frequency` Hz, 4 the alternative reference, 5
// (read back as 5 on id 0 only) PLL 1's output; also sets the pre-scaler from the recorded reference.
int kor_set_clock_source(int id, std::uint32_t source, std::uint32_t frequency);
// Programs the PLL to the nearest table entry; 0 Hz powers it down.
int kor_set_pll_frequency(int id, std::uint32_t frequency);
// kor_set_pll_frequency with the multiplier table given (the setter passes the id's own table).
int kor_set_pll_frequency_with_table(int id, std::uint32_t frequency, std::uint32_t count,
                                     const kor_pll_mult_entry* table);
int kor_reset_pll_clock_frequency(int id);  // sets the last frequency set again
// The register write sequence and lock wait: image holds the new register words and is changed in place
// as it is written; of current only the power-down bit of the control word counts.
int kor_set_pll_registers(int id, const kor_pll_regs* current, kor_pll_regs* image);
// Index (1 to count) of the entry whose ratio is nearest to key, a tie to the lower; 0 below the first
// entry or for an empty table.
std::uint32_t kor_search_pll_multiplier_table(double key, std::uint32_t count, const kor_pll_mult_entry* table);
int kor_reset_all_clock_dividers();  // re-applies the dividers fed by PLL 6; the result for divider 10
void kor_set_hdmi_clk_div();         // the HDMI divider from PLL 1's total output division
void kor_set_post_scaler(int id, std::uint32_t value);
int kor_enable_pll_clock_observation(int id);  // any id; those without an observation code route none
int kor_disable_clock_observation_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
