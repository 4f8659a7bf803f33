// Builds the translation tables of the whole run and switches the MMU on with high vectors:
// device registers and DRAM are identity-mapped sections, the top megabyte is a coarse table holding
// the read-only high-vector page and an identity page, and everything else faults.
#include "bld/mmu.h"

#include "kf/cp15.h"
#include "kf/io.h"
#include "kf/layout.h"

namespace kf {

namespace {

constexpr std::uint32_t SCTLR_M = 1u << 0;
constexpr std::uint32_t SCTLR_S = 1u << 8;
constexpr std::uint32_t SCTLR_R = 1u << 9;
constexpr std::uint32_t SCTLR_V = 1u << 13;

constexpr std::uint32_t first_level(std::uint32_t i) {
  if (i >= 0x600 && i <= 0x7FF) return (i << 20) | SECTION_DEVICE;
  if (i >= 0xC00 && i <= 0xCFF) return (i << 20) | SECTION_DRAM;
  return 0;
}

}  // namespace

void mmu_init() {
  cp15::write_sctlr(cp15::read_sctlr() | SCTLR_V);

  for (std::uint32_t i = 0; i < 4095; ++i) __pagetable_main[i] = first_level(i);
  __pagetable_main[4095] = dev_addr(__pagetable_hv) | COARSE_TABLE;

  for (unsigned j = 0; j < 240; ++j) __pagetable_hv[j] = 0;
  __pagetable_hv[HV_ENTRY_VECTORS] = PAGE_HIGH_VECTORS;
  for (unsigned j = 241; j < 256; ++j) __pagetable_hv[j] = 0;
  __pagetable_hv[HV_ENTRY_IDENTITY] = PAGE_IDENTITY;

  cp15::write_sctlr(cp15::read_sctlr() & ~SCTLR_M);
  cp15::write_ttbr0(dev_addr(__pagetable_main));
  cp15::invalidate_dcache();
  cp15::invalidate_dtlb();
  cp15::write_dacr(1);
  cp15::write_sctlr((cp15::read_sctlr() & ~SCTLR_S) | SCTLR_R);
  cp15::write_sctlr(cp15::read_sctlr() | SCTLR_M);
}

}  // namespace kf
