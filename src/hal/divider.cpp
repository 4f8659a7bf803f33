// Clock dividers. The references: the 24 MHz reference clock, the APB clock (PLL id 7), PLL 6 or PLL 2
// without their post-scalers, and for divider 5 a selection register.
#include "hal/divider.h"

#include "hal/apb.h"
#include "hal/pll.h"
#include "hal/rct.h"
#include "hal/sysconfig.h"

namespace kf {

namespace {

// Reads and programs the peripheral dividers. Both directions first find the divider's reference
// clock, live from the PLLs or the selection register, then relate it to the register word by
// integer division. The frequency table keeps the last request, from which a divisor can be worked
// out again once a reference has changed.
constexpr std::uint32_t DIVIDER5_SELECT_OFFSET = 0x1C4;  // bits 1:0: 0 APB clock, 3 reference, else none
constexpr std::uint32_t DIVIDER5_SELECT_MASK = 0x3;
constexpr std::uint32_t DIVIDER5_SELECT_APB = 0;
constexpr std::uint32_t DIVIDER5_SELECT_REFERENCE = 3;

constexpr std::uint32_t DIVIDER4_READ_MASK = 0xFFFFFF;  // divider 4 reads only 24 bits
constexpr std::uint32_t HALVING_DIVIDER = 6;            // output is reference / (2 x register)
constexpr std::uint32_t SLOW_DIVIDER = 11;              // at most SLOW_DIVIDER_MAX_HZ
constexpr std::uint32_t SLOW_DIVIDER_MAX_HZ = 3000;
constexpr std::uint32_t DIVISOR_LIMIT = 0x10000;        // divisors 1 to 0xFFFF

// What feeds each divider; PLL 6 and PLL 2 without their post-scalers.
enum class Ref : std::uint8_t { REFERENCE, APB, SELECTED, PLL6, PLL2 };
constexpr Ref DIVIDER_REFERENCE[KOR_DIVIDERS] = {
    Ref::REFERENCE, Ref::REFERENCE, Ref::REFERENCE, Ref::APB,  Ref::APB,       Ref::SELECTED, Ref::REFERENCE,
    Ref::REFERENCE, Ref::PLL6,      Ref::PLL6,      Ref::PLL6, Ref::REFERENCE, Ref::PLL2,
};

std::uint32_t reference_clock() { return kor_get_reference_clock_frequency_func(0, 0, 0, 0); }
std::uint32_t apb_clock() { return kor_get_apb_clock_frequency_func(0, 0, 0, 0); }

std::uint32_t divider_reg(std::uint32_t i) { return kor_divider_address_offset_table[i]; }

// Checks and programs a divisor for hz; the record is the caller's business.
int apply_frequency(std::uint32_t i, std::uint32_t hz) {
  const std::uint32_t ref = kor_get_reference_clock_frequency_for_divider(i);
  // Also refuses everything when the reference is 0, as for divider 5 with no clock selected, and
  // keeps a zero hz out of the division below.
  if (hz > ref || hz == 0) return -1;
  if (i == SLOW_DIVIDER && hz > SLOW_DIVIDER_MAX_HZ) return -1;
  const std::uint32_t target = i == HALVING_DIVIDER ? 2 * hz : hz;
  // From 24 MHz, a request for 7 MHz gives divisor 3 and so 8 MHz. For divider 6, 1 MHz doubles to
  // 2 MHz and gives 12.
  const std::uint32_t d = ref / target;
  // Zero arises for divider 6 when hz is above half the reference. At 24 MHz, 366 Hz needs 65573
  // and is refused, while 367 Hz needs 65395 and fits.
  if (d == 0 || d >= DIVISOR_LIMIT) return -1;
  kor_rct_write(divider_reg(i), d);
  return 0;
}

}  // namespace

const std::uint32_t kor_divider_address_offset_table[KOR_DIVIDERS] = {
    0x38, 0x40, 0x44, 0x3C, 0xEC, 0x84, 0x9C, 0x00, 0x0C, 0x334, 0x1CC, 0x1C8, 0x230,
};

std::uint32_t kor_clock_frequency_table[KOR_DIVIDERS] = {};

std::uint32_t kor_get_reference_clock_frequency_for_divider(std::uint32_t i) {
  switch (DIVIDER_REFERENCE[i]) {
    case Ref::APB: return apb_clock();
    case Ref::SELECTED:
      switch (kor_rct_read(DIVIDER5_SELECT_OFFSET) & DIVIDER5_SELECT_MASK) {
        case DIVIDER5_SELECT_APB: return apb_clock();
        case DIVIDER5_SELECT_REFERENCE: return reference_clock();
        default: return 0;
      }
    case Ref::PLL6: return kor_get_pll_frequency_without_postscaler(KOR_PLL_ID_CORE);
    case Ref::PLL2: return kor_get_pll_frequency_without_postscaler(KOR_PLL_ID_SENSOR);
    case Ref::REFERENCE: break;
  }
  return reference_clock();
}

std::uint32_t kor_get_clock_frequency(std::uint32_t i) {
  std::uint32_t r = kor_rct_read(divider_reg(i));
  if (i == KOR_DIVIDER_SSI2) r &= DIVIDER4_READ_MASK;
  const std::uint32_t ref = kor_get_reference_clock_frequency_for_divider(i);
  // A zero register reads as 0 Hz instead of dividing by zero.
  std::uint32_t f = r ? ref / r : 0;
  if (i == HALVING_DIVIDER) f >>= 1;
  return f;
}

std::uint32_t kor_init_clock_frequency_table(std::uint32_t i) {
  // Replaces any earlier request with the output read from the hardware, which a later reset then
  // aims for.
  kor_clock_frequency_table[i] = kor_get_clock_frequency(i);
  return kor_clock_frequency_table[i];
}

int kor_set_clock_frequency(std::uint32_t i, std::uint32_t hz) {
  if (apply_frequency(i, hz) != 0) return -1;
  // Stores the request, not the rounded output, and only after success, so a refused call leaves
  // the previous request in place.
  kor_clock_frequency_table[i] = hz;
  return 0;
}

// A divider with no recorded frequency holds 0 here, so the call returns -1 and leaves its
// register alone.
int kor_reset_clock_frequency(std::uint32_t i) { return apply_frequency(i, kor_clock_frequency_table[i]); }

int kor_get_divider_configuration(std::uint32_t i, kor_divider_config* config) {
  config->ref_hz = kor_get_reference_clock_frequency_for_divider(i);
  const std::uint32_t r = kor_rct_read(divider_reg(i));
  config->divisor = i == HALVING_DIVIDER ? 2 * r : r;
  return 0;
}

}  // namespace kf
