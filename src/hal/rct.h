// The clock and reset block as the clock layer reaches it: the base-address word that every access reads,
// the microsecond busy-wait on the block's free-running counter, and the chip reset.
#pragma once
#include <cstdint>

#include "kf/io.h"

namespace kf {

// Base address of the clock and reset block (0x70170000). Initialised data, read at every access.
extern std::uint32_t kor_hal_rct_base_address;

inline std::uint32_t kor_rct_read(std::uint32_t offset) { return readl(kor_hal_rct_base_address + offset); }
inline void kor_rct_write(std::uint32_t offset, std::uint32_t value) {
  writel(kor_hal_rct_base_address + offset, value);
}

// Busy-waits us microseconds on the free-running counter (24 ticks per microsecond); us at most
// 178,956,970, so that the tick count fits in 32 bits. A wrap of the counter does not change the wait.
int kor_hal_delay(std::uint32_t us);

int kor_reset_chip_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
