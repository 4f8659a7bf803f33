// Translation table set-up.
#pragma once
#include <cstdint>

namespace kf {

// Descriptors of the translation table (ARMv6 backward-compatible format, domain 0).
inline constexpr std::uint32_t SECTION_DEVICE = 0xC02;   // AP = 11, not cacheable, not bufferable
inline constexpr std::uint32_t SECTION_DRAM = 0xC0E;     // AP = 11, cacheable and bufferable
inline constexpr std::uint32_t COARSE_TABLE = 0x001;
inline constexpr std::uint32_t PAGE_IDENTITY = 0xFFFE0FF2;  // 0xFFFE0000, AP = 11 in all subpages, uncached
inline constexpr std::uint32_t PAGE_HIGH_VECTORS = 0xC000000E;  // physical 0xC0000000, AP = 00, cached
inline constexpr unsigned HV_ENTRY_IDENTITY = 224;
inline constexpr unsigned HV_ENTRY_VECTORS = 240;

void mmu_init();

}  // namespace kf
