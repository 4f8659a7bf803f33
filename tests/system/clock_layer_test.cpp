// The clock and reset layer in the image on the emulated core: PLL read-back and setting through the
// software floating point of the image give the same results as the host build for the shared cases, the
// settling waits of the PLL write sequence survive the image's optimisation and run, and the flash-I/O
// reset pulse keeps its 3000 us on each side on the core's virtual time.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "emu/machine.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/pll_cases.h"
#include "kf_test/pll_set_cases.h"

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

// A fresh machine for every case, on a clock and reset block that reads 0 but for the case's registers,
// with the image's PLL state table and divider records as the image starts them.
class PllSettingOnCore : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kTable = 0xC8000000;    // free DRAM far behind the image
  static constexpr std::uint32_t kCurrent = 0xC8001000;  // a kor_pll_regs
  static constexpr std::uint32_t kImage = 0xC8001100;    // a kor_pll_regs
  static constexpr std::uint32_t kStateRow = 28;          // bytes of one kor_pll_state
  static constexpr std::uint32_t kSetFreq = 4;
  static constexpr std::uint32_t kLockCountdown = 24;

  void SetUp() override {
    sim::Scenario sc;
    sc.rct_regs.clear();
    sc.pll_lock_status = 0;
    m = std::make_unique<emu::Machine>(image_bin(), sc);
  }
  void TearDown() override { EXPECT_TRUE(m->soc().bus.unclaimed().empty()) << m->soc().bus.describe_unclaimed(); }

  sim::Rct& rct() { return m->soc().rct; }

  std::uint32_t call(const char* name, const std::vector<std::uint32_t>& args) {
    std::uint32_t ret = 0;
    const emu::Stop s = m->call(name, args, &ret);
    EXPECT_EQ(s.kind, emu::StopKind::returned) << name << ": " << emu::stop_name(s.kind) << " " << s.detail;
    return ret;
  }

  void preset(const RctRegs& regs) {
    for (const auto& [offset, value] : regs) rct().set_reg(offset, value);
    m->soc().bus.record_accesses(true);
  }

  RctRegs rct_writes() { return rct_writes_of(m->soc().bus.accesses()); }

  std::uint32_t state(int id, std::uint32_t field) {
    return m->read32(m->image().address_of("kor_pll_state_table") + kStateRow * static_cast<std::uint32_t>(id) +
                     field);
  }

  // Multiplier-table entries as the image lays them out: the ratio's eight bytes, then the fields word.
  std::uint32_t place_table(const std::vector<PllRatio>& table) {
    std::uint32_t at = kTable;
    for (const PllRatio& e : table) {
      const auto bits = std::bit_cast<std::uint64_t>(e.ratio);
      m->write32(at, static_cast<std::uint32_t>(bits));
      m->write32(at + 4, static_cast<std::uint32_t>(bits >> 32));
      m->write32(at + 8, e.fields);
      at += 12;
    }
    return kTable;
  }

  void place_regs(std::uint32_t at, const PllImage& r) {
    for (std::uint32_t w : {r.ctrl, r.ctrl2, r.ctrl3, r.frac, r.pre_scaler, r.post_scaler}) {
      m->write32(at, w);
      at += 4;
    }
  }
  PllImage read_regs(std::uint32_t at) {
    return {m->read32(at), m->read32(at + 4), m->read32(at + 8), m->read32(at + 12), m->read32(at + 16),
            m->read32(at + 20)};
  }

  std::unique_ptr<emu::Machine> m;
};

template <typename Case>
class PllOnCore : public PllSettingOnCore, public ::testing::WithParamInterface<Case> {};

using PllCallsOnCore = PllOnCore<PllCallCase>;

TEST_P(PllCallsOnCore, ResultsAndWritesMatchTheHost) {
  const PllCallCase& c = GetParam();
  preset(c.regs);
  for (const PllCall& call_ : c.calls) {
    const std::uint32_t got = call(call_.routine, call_.args);
    if (call_.result) {
      EXPECT_EQ(got, *call_.result) << call_.routine << " " << ::testing::PrintToString(call_.args);
    }
  }
  EXPECT_EQ(rct_writes(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllCallsOnCore, ::testing::ValuesIn(pll_call_cases()), case_name<PllCallCase>);

using PllSearchOnCore = PllOnCore<PllSearchCase>;

TEST_P(PllSearchOnCore, NearestEntryMatchesTheHost) {
  const PllSearchCase& c = GetParam();
  std::vector<PllRatio> table;
  for (double r : c.ratios) table.push_back({r, 0});
  const std::uint32_t at = place_table(table);
  // The double key goes in r0 and r1, low word first.
  const auto key = std::bit_cast<std::uint64_t>(c.key);
  const auto count = static_cast<std::uint32_t>(table.size());
  EXPECT_EQ(call("kor_search_pll_multiplier_table",
                 {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(key >> 32), count, at}),
            c.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllSearchOnCore, ::testing::ValuesIn(kPllSearchCases), case_name<PllSearchCase>);

using PllTableOnCore = PllOnCore<PllTableCase>;

TEST_P(PllTableOnCore, FractionAndFieldsMatchTheHostBitForBit) {
  const PllTableCase& c = GetParam();
  for (const auto& [id, hz] : c.ref_freq) {
    m->write32(m->image().address_of("kor_pll_state_table") + kStateRow * static_cast<std::uint32_t>(id), hz);
  }
  const std::uint32_t at = place_table(c.table);
  preset(c.regs);
  const auto id = static_cast<std::uint32_t>(c.id);
  const auto count = static_cast<std::uint32_t>(c.table.size());
  EXPECT_EQ(call("kor_set_pll_frequency_with_table", {id, c.frequency, count, at}), c.result);
  EXPECT_EQ(last_values(rct_writes()), last_values(c.after));
  EXPECT_EQ(call("kor_get_pll_frequency", {id}), c.hz_after);
  EXPECT_EQ(state(c.id, kSetFreq), c.result == 0 ? c.frequency : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllTableOnCore, ::testing::ValuesIn(kPllTableCases), case_name<PllTableCase>);

using PllSequenceOnCore = PllOnCore<PllSequenceCase>;

TEST_P(PllSequenceOnCore, WritesInOrderMatchTheHost) {
  const PllSequenceCase& c = GetParam();
  place_regs(kCurrent, {c.current_ctrl, 0, 0, 0, 0, 0});
  place_regs(kImage, c.image);
  preset({{kLockOffset, kLockedAll}});
  EXPECT_EQ(call("kor_set_pll_registers", {static_cast<std::uint32_t>(c.id), kCurrent, kImage}), 0u);
  EXPECT_EQ(rct_writes(), c.writes);
  const PllImage after = read_regs(kImage);
  EXPECT_EQ(std::memcmp(&after, &c.after, sizeof after), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllSequenceOnCore, ::testing::ValuesIn(kPllSequenceCases),
                         case_name<PllSequenceCase>);

using PllLockOnCore = PllOnCore<PllLockCase>;

TEST_P(PllLockOnCore, CountdownBoundsTheWaitAsOnTheHost) {
  const PllLockCase& c = GetParam();
  rct().set_reg(kLockOffset, kLockedAll);
  rct().hold_lock_low(0x10, c.held_reads == kHeldForever ? sim::Rct::kForever : c.held_reads);
  place_regs(kCurrent, {});
  place_regs(kImage, {});
  EXPECT_EQ(call("kor_set_pll_registers", {3, kCurrent, kImage}), c.result);
  EXPECT_EQ(rct().lock_status_reads(), c.status_reads);
  EXPECT_EQ(state(3, kLockCountdown), c.countdown);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllLockOnCore, ::testing::ValuesIn(kPllLockCases), case_name<PllLockCase>);

// The four settling waits of a powered-down PLL are loops of 4095 passes that nothing else marks: each
// pass must still run in the optimised image. The same sequence on a running PLL has no waits.
TEST_F(PllSettingOnCore, SettlingWaitsRunOnAPoweredDownPll) {
  ASSERT_EQ(m->boot_to_main().kind, emu::StopKind::returned);
  rct().set_reg(kLockOffset, kLockedAll);
  auto instructions_for = [&](std::uint32_t current_ctrl) {
    place_regs(kCurrent, {current_ctrl, 0, 0, 0, 0, 0});
    place_regs(kImage, {0x05100000, 0, 0, 0, 1, 1});
    const std::uint64_t before = m->instructions();
    EXPECT_EQ(call("kor_set_pll_registers", {4, kCurrent, kImage}), 0u);
    return m->instructions() - before;
  };
  const std::uint64_t running = instructions_for(0);
  const std::uint64_t powered_down = instructions_for(0x20);
  // At least a compare and a branch per pass; the three extra register writes cost far less.
  EXPECT_GE(powered_down - running, 4u * 4095u * 2u) << running << " " << powered_down;
  EXPECT_LT(running, 1000u) << "a running PLL waits for nothing";
}

}  // namespace
}  // namespace kf::test
