// The reference clock and the system configuration word with its two decodings: the boot type (which
// medium the chip booted from) and the host-interface (HIF) type.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t KOR_REFERENCE_CLOCK_HZ = 24000000;

std::uint32_t kor_get_reference_clock_frequency_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kor_get_system_configuration_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
// 0 and 1 NAND, 3 SPI, 4 SD/MMC, 2 and 5 to 8 other media, -1 none recognised.
int kor_get_boot_type_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_get_hif_type_func(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);  // 0 to 4

}  // namespace kf
