// Delay and chip reset of the clock and reset block.
#include "hal/rct.h"

#include "hal/sysconfig.h"
#include "kf/soc.h"

namespace kf {

namespace {

constexpr std::uint32_t kChipResetOffset = 0x68;
constexpr std::uint32_t kCounterOffset = 0x254;  // free-running, at the reference clock

constexpr std::uint32_t kChipResetAssert = 2;
constexpr std::uint32_t kChipResetRelease = 3;

constexpr std::uint32_t kHzPerMhz = 1000000;

}  // namespace

std::uint32_t kor_hal_rct_base_address = RCT_BASE;

int kor_hal_delay(std::uint32_t us) {
  const std::uint32_t start = kor_rct_read(kCounterOffset);
  const std::uint32_t ticks = us * (kor_get_reference_clock_frequency_func(0, 0, 0, 0) / kHzPerMhz);
  // Unsigned difference: the count elapsed is right across the counter's wrap.
  while (kor_rct_read(kCounterOffset) - start < ticks) {
  }
  return 0;
}

int kor_reset_chip_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  kor_rct_write(kChipResetOffset, kChipResetAssert);
  kor_rct_write(kChipResetOffset, kChipResetRelease);
  return 0;
}

}  // namespace kf
