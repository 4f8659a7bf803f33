// Range cache maintenance and instruction-cache lockdown.
#include "bld/cache.h"

#include "bld/armcache.h"
#include "kf/cp15.h"

namespace kf {

namespace {

// Applies CP15 line operations over address ranges and locks code into ways of the instruction
// cache. The range functions choose a line operation and one of two loops: exact_range trusts an
// aligned start and length, widened_range rounds outwards. Only clean_d_cache and
// clean_flush_d_cache drain the write buffer themselves; after the region forms that is left to
// the caller.
constexpr std::uint32_t ICACHE_WAYS = 4;
constexpr std::uint32_t LINES_PER_WAY = 128;

// The line operation is a template argument, so that each range operation is one loop with the CP15
// operation inline, not a call through a pointer per line.
template <void (*LineOp)(std::uint32_t)>
void exact_range(std::uint32_t start, std::uint32_t len) {
  // Length 0 does nothing. Invalidating discards whole lines, so rounding outwards here could
  // destroy a neighbour's unwritten data.
  for (std::uint32_t count = len / CACHE_LINE, a = start; count > 0; --count, a += CACHE_LINE) LineOp(a);
}

template <void (*LineOp)(std::uint32_t)>
void widened_range(std::uint32_t start, std::uint32_t len) {
  std::uint32_t first = start & ~(CACHE_LINE - 1);
  // Start 0x1010 with length 0x20 gives first 0x1000 and end 0x1040, so two lines.
  const std::uint32_t end = (start + len + CACHE_LINE - 1) & ~(CACHE_LINE - 1);
  auto count = static_cast<std::int32_t>((end - first) / CACHE_LINE);
  // The test comes last so that length 0 still handles the line holding the start.
  do {
    LineOp(first);
    first += CACHE_LINE;
  } while (--count > 0);
}

void invalidate_i_then_d_line(std::uint32_t a) {
  cp15::invalidate_icache_line(a);
  cp15::invalidate_dcache_line(a);
}

// The data line must reach memory before the instruction line is dropped, or a refetch could bring
// back old code.
void clean_invalidate_d_then_i_line(std::uint32_t a) {
  cp15::clean_invalidate_dcache_line(a);
  cp15::invalidate_icache_line(a);
}

}  // namespace

void flush_d_cache(std::uint32_t start, std::uint32_t len) { exact_range<cp15::invalidate_dcache_line>(start, len); }
void flush_d_cache_region(std::uint32_t start, std::uint32_t len) {
  exact_range<cp15::invalidate_dcache_line>(start, len);
}
void flush_i_cache_region(std::uint32_t start, std::uint32_t len) {
  exact_range<cp15::invalidate_icache_line>(start, len);
}
void flush_all_cache_region(std::uint32_t start, std::uint32_t len) {
  exact_range<invalidate_i_then_d_line>(start, len);
}

void clean_d_cache(std::uint32_t start, std::uint32_t len) {
  // At this length the loop would need at least 2048 line operations.
  if (len >= WHOLE_CACHE_FROM) {
    _clean_d_cache();
  } else {
    widened_range<cp15::clean_dcache_line>(start, len);
  }
  // Cleaned data may still wait in the write buffer, where a device reading memory would not see
  // it.
  cp15::drain_write_buffer();
}

void clean_flush_d_cache(std::uint32_t start, std::uint32_t len) {
  if (len >= WHOLE_CACHE_FROM) {
    _clean_flush_d_cache();
  } else {
    widened_range<cp15::clean_invalidate_dcache_line>(start, len);
  }
  cp15::drain_write_buffer();
}

void clean_d_cache_region(std::uint32_t start, std::uint32_t len) { widened_range<cp15::clean_dcache_line>(start, len); }
void clean_flush_d_cache_region(std::uint32_t start, std::uint32_t len) {
  widened_range<cp15::clean_invalidate_dcache_line>(start, len);
}
void clean_flush_all_cache_region(std::uint32_t start, std::uint32_t len) {
  widened_range<clean_invalidate_d_then_i_line>(start, len);
}

void drain_write_buffer() { cp15::drain_write_buffer(); }

// Returns the locked way as a bit (1, 2 or 4), -1 if the range needs more than one way, or 8 if no
// way is free.
int lock_i_cache_region(std::uint32_t address, std::uint32_t len) {
  const std::uint32_t first = address & ~(CACHE_LINE - 1);
  const std::uint32_t end = address + len;
  std::uint32_t n = (end - first) / CACHE_LINE;
  // Address 0x1010 with length 0x20 ends at 0x1030: one full line from 0x1000, plus one for the
  // remainder.
  if (end % CACHE_LINE != 0) ++n;
  if (n > LINES_PER_WAY) return -1;

  const std::uint32_t locked = cp15::read_icache_lockdown();
  std::uint32_t way = 0;
  for (std::uint32_t w = 0; w < ICACHE_WAYS - 1; ++w) {
    if (!(locked & (1u << w))) {
      way = 1u << w;
      break;
    }
  }
  if (way == 0) return 8;  // ways 0 to 2 are taken; way 3 is never used
  if (n == 0) return static_cast<int>(way);

  // With every other way locked, the prefetches below can fill only the chosen one.
  cp15::write_icache_lockdown(~way);
  for (std::uint32_t i = 0, a = first; i < n; ++i, a += CACHE_LINE) cp15::prefetch_icache_line(a);
  // Keeps earlier locks and adds the new one: with way 0 already locked, way is 2 and the value
  // written is 0xFFFFFFF3.
  cp15::write_icache_lockdown(0xFFFFFFF0u | (locked & 0xFu) | way);
  return static_cast<int>(way);
}

std::uint32_t unlock_i_cache_ways(std::uint32_t ways) {
  const std::uint32_t bits = ways & 0xFu;
  cp15::write_icache_lockdown(bits);
  return bits;
}

}  // namespace kf
