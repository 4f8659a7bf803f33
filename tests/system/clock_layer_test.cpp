// The clock and reset layer in the image on the emulated core: PLL read-back through the software
// floating point of the image gives the same bits as the host build for the shared table of register
// snapshots, and the flash-I/O reset pulse keeps its 3000 us on each side on the core's virtual time.
#include <gtest/gtest.h>

#include <memory>

#include "emu/machine.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/pll_cases.h"

namespace kf::test {
namespace {

class ClockLayerOnCore : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Scenario sc;
    sc.rct_regs.clear();
    m = std::make_unique<emu::Machine>(image_bin(), sc);
  }

  std::uint32_t call(const char* name, std::vector<std::uint32_t> args) {
    std::uint32_t ret = 0;
    const emu::Stop s = m->call(name, args, &ret);
    EXPECT_EQ(s.kind, emu::StopKind::returned) << name << ": " << emu::stop_name(s.kind) << " " << s.detail;
    return ret;
  }

  std::unique_ptr<emu::Machine> m;
};

TEST_F(ClockLayerOnCore, PllReadBackMatchesTheHostBitForBit) {
  sim::Rct& rct = m->soc().rct;
  for (const PllCase& c : kPllCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [offset, value] : c.regs) rct.set_reg(offset, value);
    const auto id = static_cast<std::uint32_t>(c.id);
    EXPECT_EQ(call("kor_get_pll_frequency", {id}), c.hz);
    EXPECT_EQ(call("kor_get_pll_frequency_without_postscaler", {id}), c.hz_without_post);
    for (const auto& reg : c.regs) rct.set_reg(reg.first, 0);
  }
  EXPECT_TRUE(m->soc().bus.unclaimed().empty()) << m->soc().bus.describe_unclaimed();
}

TEST_F(ClockLayerOnCore, ResetPulseHolds3000UsOnEachSide) {
  sim::Rct& rct = m->soc().rct;
  ASSERT_EQ(m->boot_to_main().kind, emu::StopKind::returned);
  rct.set_counter(0xFFFFFFFF - 1000);  // the counter wraps during the first wait
  EXPECT_EQ(call("kor_mini_reset_all", {3000}), 0u);
  const std::uint64_t end = m->virtual_ns();
  const auto& w = rct.fio_reset_writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, 0xFu);
  EXPECT_EQ(w[1].value, 0u);
  // Exact in counter ticks: up to a tick (41.7 ns) short, and a loop pass or two long.
  for (std::uint64_t ns : {w[1].ns - w[0].ns, end - w[1].ns}) {
    EXPECT_GE(ns, 3000000u - 42);
    EXPECT_LE(ns, 3000000u + 200);
  }
}

}  // namespace
}  // namespace kf::test
