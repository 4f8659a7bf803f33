// Delay and chip reset of the clock and reset block.
#include "hal/rct.h"

#include "hal/sysconfig.h"
#include "kf/soc.h"

namespace kf {

namespace {

constexpr std::uint32_t CHIP_RESET_OFFSET = 0x68;

constexpr std::uint32_t CHIP_RESET_ASSERT = 2;
constexpr std::uint32_t CHIP_RESET_RELEASE = 3;

constexpr std::uint32_t HZ_PER_MHZ = 1000000;

}  // namespace

std::uint32_t kor_hal_rct_base_address = RCT_BASE;

int kor_hal_delay(std::uint32_t us) {
  const std::uint32_t start = kor_rct_read(RCT_COUNTER_OFFSET);
  const std::uint32_t ticks = us * (kor_get_reference_clock_frequency_func(0, 0, 0, 0) / HZ_PER_MHZ);
  // Unsigned difference: the count elapsed is right across the counter's wrap.
  while (kor_rct_read(RCT_COUNTER_OFFSET) - start < ticks) {
  }
  return 0;
}

int kor_reset_chip_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  kor_rct_write(CHIP_RESET_OFFSET, CHIP_RESET_ASSERT);
  kor_rct_write(CHIP_RESET_OFFSET, CHIP_RESET_RELEASE);
  return 0;
}

}  // namespace kf
