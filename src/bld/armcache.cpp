// Whole-cache operations and cache switches. None of the whole-cache operations drains the write buffer.
#include "bld/armcache.h"

#include <cstdint>

#include "kf/cp15.h"

namespace kf {

namespace {
// Switches the caches by read-modify-write of the system control register, keeping its other bits,
// and hands whole-cache operations to cp15. The data cache and the write buffer are switched
// together.
constexpr std::uint32_t SCTLR_DCACHE = 1u << 2;
constexpr std::uint32_t SCTLR_WRITE_BUFFER = 1u << 3;
constexpr std::uint32_t SCTLR_ICACHE = 1u << 12;
}  // namespace

void _enable_icache() { cp15::write_sctlr(cp15::read_sctlr() | SCTLR_ICACHE); }
void _disable_icache() { cp15::write_sctlr(cp15::read_sctlr() & ~SCTLR_ICACHE); }
void _flush_i_cache() { cp15::invalidate_icache(); }
void _enable_dcache() { cp15::write_sctlr(cp15::read_sctlr() | SCTLR_DCACHE | SCTLR_WRITE_BUFFER); }
void _disable_dcache() { cp15::write_sctlr(cp15::read_sctlr() & ~(SCTLR_DCACHE | SCTLR_WRITE_BUFFER)); }
// Invalidates without cleaning, so data not yet written back to memory is lost.
void _flush_d_cache() { cp15::invalidate_dcache(); }
void _clean_d_cache() { cp15::clean_dcache(); }
void _clean_flush_d_cache() { cp15::clean_invalidate_dcache(); }
void _clean_flush_all_cache() {
  // Data is written back first, so that instruction lines dropped next are not refilled from older
  // memory.
  cp15::clean_invalidate_dcache();
  cp15::invalidate_icache();
}
void _drain_write_buffer() { cp15::drain_write_buffer(); }

}  // namespace kf
