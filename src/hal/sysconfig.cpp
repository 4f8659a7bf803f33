// The system configuration register, read afresh on every call; the boot type rows are tested in a fixed
// order, so bit 10 (with bit 16 clear) wins over bit 18, and bits 19, 23, 29 and 30 count only when bits
// 16 and 10 are both set.
#include "hal/sysconfig.h"

#include "hal/rct.h"

namespace kf {

namespace {

constexpr std::uint32_t SYS_CONFIG_OFFSET = 0x34;

constexpr std::uint32_t BOOT_BIT_0 = 1u << 0;
constexpr std::uint32_t BOOT_BIT_10 = 1u << 10;
constexpr std::uint32_t BOOT_BIT_16 = 1u << 16;
constexpr std::uint32_t BOOT_BIT_18 = 1u << 18;
constexpr std::uint32_t BOOT_BIT_19 = 1u << 19;
constexpr std::uint32_t BOOT_BIT_23 = 1u << 23;
constexpr std::uint32_t BOOT_BIT_29 = 1u << 29;
constexpr std::uint32_t BOOT_BIT_30 = 1u << 30;

constexpr std::uint32_t HIF_MASK = (1u << 20) | (1u << 19) | (1u << 17);
constexpr std::uint32_t HIF_1 = 0x120000;
constexpr std::uint32_t HIF_2 = 0x020000;
constexpr std::uint32_t HIF_3 = 0x1A0000;
constexpr std::uint32_t HIF_4 = 0x0A0000;

}  // namespace

std::uint32_t kor_get_reference_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return KOR_REFERENCE_CLOCK_HZ;
}

std::uint32_t kor_get_system_configuration_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_rct_read(SYS_CONFIG_OFFSET);
}

int kor_get_boot_type_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  const std::uint32_t v = kor_rct_read(SYS_CONFIG_OFFSET);
  const bool b10 = v & BOOT_BIT_10;
  const bool b16 = v & BOOT_BIT_16;
  if (b10 && !b16) return (v & BOOT_BIT_0) ? 2 : 1;
  if (v & BOOT_BIT_18) return 4;
  if (b16 && !b10) return 3;
  if (!b16 && !b10) return 0;
  if (v & BOOT_BIT_19) return 5;
  if (v & BOOT_BIT_23) return 6;
  if (v & BOOT_BIT_29) return 7;
  if (v & BOOT_BIT_30) return 8;
  return -1;
}

int kor_get_hif_type_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  switch (kor_rct_read(SYS_CONFIG_OFFSET) & HIF_MASK) {
    case HIF_1: return 1;
    case HIF_2: return 2;
    case HIF_3: return 3;
    case HIF_4: return 4;
    default: return 0;
  }
}

}  // namespace kf
