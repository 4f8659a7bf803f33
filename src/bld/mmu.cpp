// Builds the translation tables of the whole run and switches the MMU on with high vectors:
// device registers and DRAM are identity-mapped sections, the top megabyte is a coarse table holding
// the read-only high-vector page and an identity page, and everything else faults.
#include "bld/mmu.h"

#include "kf/cp15.h"
#include "kf/io.h"
#include "kf/layout.h"

namespace kf {

namespace {

constexpr std::uint32_t kSctlrM = 1u << 0;
constexpr std::uint32_t kSctlrS = 1u << 8;
constexpr std::uint32_t kSctlrR = 1u << 9;
constexpr std::uint32_t kSctlrV = 1u << 13;

constexpr std::uint32_t first_level(std::uint32_t i) {
  if (i >= 0x600 && i <= 0x7FF) return (i << 20) | kSectionDevice;
  if (i >= 0xC00 && i <= 0xCFF) return (i << 20) | kSectionDram;
  return 0;
}

}  // namespace

void mmu_init() {
  cp15::write_sctlr(cp15::read_sctlr() | kSctlrV);

  for (std::uint32_t i = 0; i < 4095; ++i) __pagetable_main[i] = first_level(i);
  __pagetable_main[4095] = dev_addr(__pagetable_hv) | kCoarseTable;

  for (unsigned j = 0; j < 240; ++j) __pagetable_hv[j] = 0;
  __pagetable_hv[kHvEntryVectors] = kPageHighVectors;
  for (unsigned j = 241; j < 256; ++j) __pagetable_hv[j] = 0;
  __pagetable_hv[kHvEntryIdentity] = kPageIdentity;

  cp15::write_sctlr(cp15::read_sctlr() & ~kSctlrM);
  cp15::write_ttbr0(dev_addr(__pagetable_main));
  cp15::invalidate_dcache();
  cp15::invalidate_dtlb();
  cp15::write_dacr(1);
  cp15::write_sctlr((cp15::read_sctlr() & ~kSctlrS) | kSctlrR);
  cp15::write_sctlr(cp15::read_sctlr() | kSctlrM);
}

}  // namespace kf
