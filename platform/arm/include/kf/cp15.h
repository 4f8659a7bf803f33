// System-control coprocessor access for the ARM1136 core: one MCR or MRC per function.
#pragma once
#include <cstdint>

namespace kf::cp15 {

#define KF_MCR(op1, crn, crm, op2, v) \
  asm volatile("mcr p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : : "r"(v) : "memory")
#define KF_MRC(op1, crn, crm, op2, v) \
  asm volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v) : : "memory")

inline std::uint32_t read_sctlr() { std::uint32_t v; KF_MRC(0, c1, c0, 0, v); return v; }
inline void write_sctlr(std::uint32_t v) { KF_MCR(0, c1, c0, 0, v); }
inline void write_ttbr0(std::uint32_t v) { KF_MCR(0, c2, c0, 0, v); }
inline void write_dacr(std::uint32_t v) { KF_MCR(0, c3, c0, 0, v); }
inline std::uint32_t read_icache_lockdown() { std::uint32_t v; KF_MRC(0, c9, c0, 1, v); return v; }
inline void write_icache_lockdown(std::uint32_t v) { KF_MCR(0, c9, c0, 1, v); }

// Whole-cache and TLB operations (the register value is ignored by the core; 0 is written).
inline void invalidate_icache() { KF_MCR(0, c7, c5, 0, 0u); }
inline void invalidate_dcache() { KF_MCR(0, c7, c6, 0, 0u); }
inline void clean_dcache() { KF_MCR(0, c7, c10, 0, 0u); }
inline void clean_invalidate_dcache() { KF_MCR(0, c7, c14, 0, 0u); }
inline void invalidate_dtlb() { KF_MCR(0, c8, c6, 0, 0u); }
inline void drain_write_buffer() { KF_MCR(0, c7, c10, 4, 0u); }

// Line operations by virtual address.
inline void invalidate_icache_line(std::uint32_t mva) { KF_MCR(0, c7, c5, 1, mva); }
inline void invalidate_dcache_line(std::uint32_t mva) { KF_MCR(0, c7, c6, 1, mva); }
inline void clean_dcache_line(std::uint32_t mva) { KF_MCR(0, c7, c10, 1, mva); }
inline void clean_invalidate_dcache_line(std::uint32_t mva) { KF_MCR(0, c7, c14, 1, mva); }
inline void prefetch_icache_line(std::uint32_t mva) { KF_MCR(0, c7, c13, 1, mva); }

#undef KF_MCR
#undef KF_MRC

}  // namespace kf::cp15
