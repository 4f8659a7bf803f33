// Translation tables and the CP15 sequence that switches the MMU on.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "bld/mmu.h"
#include "kf/io.h"
#include "kf/layout.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using cp15::Event;
using cp15::Op;

class MmuInit : public test::SocTest {
 protected:
  MmuInit() {
    // Stale contents, so that an entry the code forgets to write shows up.
    std::fill(std::begin(__pagetable_main), std::end(__pagetable_main), 0xDEADBEEFu);
    std::fill(std::begin(__pagetable_hv), std::end(__pagetable_hv), 0xDEADBEEFu);
  }
};

struct FirstLevelRange {
  std::uint32_t first, last;  // entry indices, inclusive
  std::uint32_t attributes;   // 0: fault; otherwise an identity-mapped section with these low bits
};

TEST_F(MmuInit, FirstLevelMapsDevicesAndDramAsSectionsAndFaultsTheRest) {
  const FirstLevelRange ranges[] = {
      {0x000, 0x5FF, 0},
      {0x600, 0x7FF, 0xC02},  // device registers: AP = 11, uncached, unbuffered
      {0x800, 0xBFF, 0},
      {0xC00, 0xCFF, 0xC0E},  // DRAM: AP = 11, write-back
      {0xD00, 0xFFE, 0},
  };
  mmu_init();
  for (const FirstLevelRange& r : ranges) {
    for (std::uint32_t i = r.first; i <= r.last; ++i) {
      const std::uint32_t want = r.attributes ? (i << 20) | r.attributes : 0;
      ASSERT_EQ(__pagetable_main[i], want) << "first-level entry 0x" << std::hex << i;
    }
  }
  EXPECT_EQ(__pagetable_main[0x600], 0x60000C02u);
  EXPECT_EQ(__pagetable_main[0x7FF], 0x7FF00C02u);
  EXPECT_EQ(__pagetable_main[0xC00], 0xC0000C0Eu);
  EXPECT_EQ(__pagetable_main[0xCFF], 0xCFF00C0Eu);
  EXPECT_EQ(__pagetable_main[0xFFF], dev_addr(__pagetable_hv) | 1u) << "coarse descriptor of the top megabyte";
}

TEST_F(MmuInit, TopMegabyteHoldsOnlyTheIdentityPageAndTheReadOnlyVectorPage) {
  mmu_init();
  for (unsigned j = 0; j < 256; ++j) {
    std::uint32_t want = 0;
    if (j == 224) want = 0xFFFE0FF2;  // 0xFFFE0000 identity, AP = 11 in all subpages, uncached
    if (j == 240) want = 0xC000000E;  // 0xFFFF0000 -> physical 0xC0000000, AP = 00, cached
    ASSERT_EQ(__pagetable_hv[j], want) << "second-level entry " << j;
  }
}

struct ControlCase {
  const char* name;
  std::uint32_t at_entry;  // control register as the reset code hands it over
  // The value of each control-register write: V set, M cleared, S cleared with R set, M set.
  std::uint32_t vectors_high, mmu_off, rom_protection, mmu_on;
};

TEST_F(MmuInit, SwitchesTheMmuOnInTheFixedOrderOfControlAndTableSteps) {
  const ControlCase cases[] = {
      {"data cache off, as the core resets", 0x00051078, 0x00053078, 0x00053078, 0x00053278, 0x00053279},
      {"data cache and system protection left on by the host", 0x0005117C, 0x0005317C, 0x0005317C, 0x0005327C,
       0x0005327D},
      {"translation still on at entry", 0x0005117D, 0x0005317D, 0x0005317C, 0x0005327C, 0x0005327D},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    cp15::state() = cp15::State{};
    cp15::state().sctlr = c.at_entry;
    mmu_init();
    const std::vector<Event> want = {
        {Op::read_sctlr, c.at_entry},      {Op::write_sctlr, c.vectors_high},
        {Op::read_sctlr, c.vectors_high},  {Op::write_sctlr, c.mmu_off},
        {Op::write_ttbr0, dev_addr(__pagetable_main)},
        {Op::invalidate_dcache, 0},        {Op::invalidate_dtlb, 0},
        {Op::write_dacr, 1},
        {Op::read_sctlr, c.mmu_off},       {Op::write_sctlr, c.rom_protection},
        {Op::read_sctlr, c.rom_protection}, {Op::write_sctlr, c.mmu_on},
    };
    EXPECT_EQ(cp15::state().log, want);
    EXPECT_EQ(cp15::state().sctlr, c.mmu_on);
    EXPECT_EQ(cp15::state().sctlr & (1u << 23), 0u) << "XP must stay clear for the subpage descriptor format";
    EXPECT_EQ(cp15::state().ttbr0 & 0x3FFFu, 0u) << "table base carries no attribute bits";
    EXPECT_EQ(cp15::state().dacr, 1u);
  }
}

}  // namespace
}  // namespace kf
