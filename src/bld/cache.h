// Cache maintenance on address ranges of 32-byte lines, around DMA transfers.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t CACHE_LINE = 32;
inline constexpr std::uint32_t WHOLE_CACHE_FROM = 0x10000;  // widened clean operations switch to the whole cache

// Exact style: start and length are multiples of 32; length / 32 lines are handled.
void flush_d_cache(std::uint32_t start, std::uint32_t len);
void flush_d_cache_region(std::uint32_t start, std::uint32_t len);
void flush_i_cache_region(std::uint32_t start, std::uint32_t len);
void flush_all_cache_region(std::uint32_t start, std::uint32_t len);

// Widened style: every line the range touches, and at least the line holding the start.
void clean_d_cache(std::uint32_t start, std::uint32_t len);        // before a device reads memory
void clean_flush_d_cache(std::uint32_t start, std::uint32_t len);  // before a device writes memory
void clean_d_cache_region(std::uint32_t start, std::uint32_t len);
void clean_flush_d_cache_region(std::uint32_t start, std::uint32_t len);
void clean_flush_all_cache_region(std::uint32_t start, std::uint32_t len);

void drain_write_buffer();
int lock_i_cache_region(std::uint32_t address, std::uint32_t len);
std::uint32_t unlock_i_cache_ways(std::uint32_t ways);

}  // namespace kf
