// Translation table set-up.
#pragma once
#include <cstdint>

namespace kf {

// Descriptors of the translation table (ARMv6 backward-compatible format, domain 0).
inline constexpr std::uint32_t kSectionDevice = 0xC02;   // AP = 11, not cacheable, not bufferable
inline constexpr std::uint32_t kSectionDram = 0xC0E;     // AP = 11, cacheable and bufferable
inline constexpr std::uint32_t kCoarseTable = 0x001;
inline constexpr std::uint32_t kPageIdentity = 0xFFFE0FF2;  // 0xFFFE0000, AP = 11 in all subpages, uncached
inline constexpr std::uint32_t kPageHighVectors = 0xC000000E;  // physical 0xC0000000, AP = 00, cached
inline constexpr unsigned kHvEntryIdentity = 224;
inline constexpr unsigned kHvEntryVectors = 240;

void mmu_init();

}  // namespace kf
