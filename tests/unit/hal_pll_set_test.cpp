// PLL setting on the host build: the cases shared with the emulated-core test (clock sources and
// pre-scaler, HDMI divider, observation select, power-down and confirmation, the search, the setter over
// a given table, the write sequence and the lock wait), and what follows a successful or failed setting.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "hal/ahb.h"
#include "hal/apb.h"
#include "hal/core.h"
#include "hal/divider.h"
#include "hal/pll.h"
#include "kf_test/clock_layer_fixture.h"
#include "kf_test/pll_set_cases.h"

namespace kf {
namespace {

using Args = std::vector<std::uint32_t>;
using Routine = std::function<std::uint32_t(const Args&)>;

// Uses at(), so a case with too few arguments throws and fails its test instead of reading past
// the vector.
int id_of(const Args& a) { return static_cast<int>(a.at(0)); }
// Brings signed results to the unsigned type that the cases store: -1 becomes 0xFFFFFFFF.
std::uint32_t word(int v) { return static_cast<std::uint32_t>(v); }

// The routines that the shared cases call, by the names they have in the image.
const std::map<std::string, Routine>& routines() {
  // Built once, on the first call. Each entry unpacks the argument vector for one routine; those
  // without a result return 0 through the comma operator, so that one signature fits them all. A
  // name that is not in the map makes at() throw in the test.
  static const std::map<std::string, Routine> r = {
      {"kor_set_clock_source", [](const Args& a) { return word(kor_set_clock_source(id_of(a), a.at(1), a.at(2))); }},
      {"kor_get_clock_source", [](const Args& a) { return word(kor_get_clock_source(id_of(a))); }},
      {"kor_get_reference_clock_frequency_for_pll",
       [](const Args& a) { return kor_get_reference_clock_frequency_for_pll(id_of(a)); }},
      {"kor_get_pll_frequency", [](const Args& a) { return kor_get_pll_frequency(id_of(a)); }},
      {"kor_set_pll_frequency", [](const Args& a) { return word(kor_set_pll_frequency(id_of(a), a.at(1))); }},
      {"kor_reset_pll_clock_frequency", [](const Args& a) { return word(kor_reset_pll_clock_frequency(id_of(a))); }},
      {"kor_set_hdmi_clk_div", [](const Args&) { return kor_set_hdmi_clk_div(), 0u; }},
      {"kor_set_post_scaler", [](const Args& a) { return kor_set_post_scaler(id_of(a), a.at(1)), 0u; }},
      {"kor_enable_pll_clock_observation",
       [](const Args& a) { return word(kor_enable_pll_clock_observation(id_of(a))); }},
      {"kor_disable_clock_observation_func",
       [](const Args& a) { return word(kor_disable_clock_observation_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_core_clock_source_func",
       [](const Args& a) { return word(kor_set_core_clock_source_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_apb_clock_source_func",
       [](const Args& a) { return word(kor_set_apb_clock_source_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_ahb_clock_source_func",
       [](const Args& a) { return word(kor_set_ahb_clock_source_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_core_clock_frequency_func",
       [](const Args& a) { return word(kor_set_core_clock_frequency_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_apb_clock_frequency_func",
       [](const Args& a) { return word(kor_set_apb_clock_frequency_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_ahb_clock_frequency_func",
       [](const Args& a) { return word(kor_set_ahb_clock_frequency_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_enable_core_clock_observation_func",
       [](const Args& a) {
         return word(kor_enable_core_clock_observation_func(a.at(0), a.at(1), a.at(2), a.at(3)));
       }},
      {"kor_enable_apb_clock_observation_func",
       [](const Args& a) { return word(kor_enable_apb_clock_observation_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_enable_ahb_clock_observation_func",
       [](const Args& a) { return word(kor_enable_ahb_clock_observation_func(a.at(0), a.at(1), a.at(2), a.at(3))); }},
      {"kor_set_clock_frequency", [](const Args& a) { return word(kor_set_clock_frequency(a.at(0), a.at(1))); }},
      {"kor_reset_all_clock_dividers", [](const Args&) { return word(kor_reset_all_clock_dividers()); }},
  };
  return r;
}

// A block that reads 0 but for the registers a case gives; every bus access is recorded.
class PllSetting : public test::ClockLayerTest {
 protected:
  PllSetting() : ClockLayerTest(test::bare_rct_scenario()) {}

  // Recording starts after the registers are in place, so the recorded list holds what the
  // routines under test do and not the set-up.
  void preset(const test::RctRegs& regs) {
    for (const auto& [offset, value] : regs) rct().set_reg(offset, value);
    soc.bus.record_accesses(true);
  }

  // Reduces the recorded accesses to offset and value pairs for writes to the clock block, in the
  // order they were made. Reads are left out, so polling the lock does not affect a comparison.
  test::RctRegs rct_writes() { return test::rct_writes_of(soc.bus.accesses()); }
};

// Joins the common fixture with a case type. WithParamInterface is used because the fixture
// already derives from a test class and needs only the parameter added.
template <typename Case>
class PllCases : public PllSetting, public ::testing::WithParamInterface<Case> {};

using PllSetCalls = PllCases<test::PllCallCase>;

TEST_P(PllSetCalls, ResultsAndWrites) {
  const test::PllCallCase& c = GetParam();
  preset(c.regs);
  // The calls of a case run in order on the same registers and state table, so a later call can
  // depend on what an earlier one set or recorded.
  for (const test::PllCall& call : c.calls) {
    const std::uint32_t got = routines().at(call.routine)(call.args);
    // The result is optional: a case may leave it out and be judged by its writes alone.
    if (call.result) {
      EXPECT_EQ(got, *call.result) << call.routine << " " << ::testing::PrintToString(call.args);
    }
  }
  // Compared once after the last call, so the expected list covers the writes of the whole
  // sequence, in order and with repeats.
  EXPECT_EQ(rct_writes(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllSetCalls, ::testing::ValuesIn(test::pll_call_cases()),
                         test::case_name<test::PllCallCase>);

using PllSearch = PllCases<test::PllSearchCase>;

TEST_P(PllSearch, NearestEntry) {
  const test::PllSearchCase& c = GetParam();
  std::vector<kor_pll_mult_entry> table;
  // The search compares ratios only, so the register fields can stay 0.
  for (double r : c.ratios) table.push_back({r, 0});
  const auto count = static_cast<std::uint32_t>(table.size());
  EXPECT_EQ(kor_search_pll_multiplier_table(c.key, count, table.data()), c.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllSearch, ::testing::ValuesIn(test::kPllSearchCases),
                         test::case_name<test::PllSearchCase>);

using PllSetWithTable = PllCases<test::PllTableCase>;

TEST_P(PllSetWithTable, RegistersFromTheEntry) {
  const test::PllTableCase& c = GetParam();
  // The recorded reference has to be in place before the setter runs, because a PLL on an external
  // source works out its ratio from it.
  for (const auto& [id, hz] : c.ref_freq) kor_pll_state_table[id].ref_freq = hz;
  std::vector<kor_pll_mult_entry> table;
  for (const test::PllRatio& r : c.table) table.push_back({r.ratio, r.fields});
  preset(c.regs);
  const auto count = static_cast<std::uint32_t>(table.size());
  EXPECT_EQ(word(kor_set_pll_frequency_with_table(c.id, c.frequency, count, table.data())), c.result);
  // Only the final value of each register is compared here. The order of writes and the steps in
  // between are the business of PllWriteSequence.
  EXPECT_EQ(test::last_values(rct_writes()), test::last_values(c.after));
  // Reads the result back through the registers, which checks that the fields written really mean
  // the expected frequency and not just the expected bits.
  EXPECT_EQ(kor_get_pll_frequency(c.id), c.hz_after);
  // The request is recorded on success alone. After a failure the field still holds its initial 0.
  EXPECT_EQ(kor_pll_state_table[c.id].set_freq, c.result == 0 ? c.frequency : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllSetWithTable, ::testing::ValuesIn(test::kPllTableCases), test::case_name<test::PllTableCase>);

// Relies on the field order of kor_pll_regs: control words, fraction, pre-scaler, post-scaler.
kor_pll_regs regs_of(const test::PllImage& i) {
  return {i.ctrl, i.ctrl2, i.ctrl3, i.frac, i.pre_scaler, i.post_scaler};
}

using PllWriteSequence = PllCases<test::PllSequenceCase>;

TEST_P(PllWriteSequence, WritesInOrder) {
  const test::PllSequenceCase& c = GetParam();
  // With all lock bits set, the wait ends at the first poll and the recorded writes are those of
  // the sequence itself.
  preset({{test::kLockOffset, test::kLockedAll}});
  const kor_pll_regs current{c.current_ctrl, 0, 0, 0, 0, 0};
  // Not const, because the setter changes the image while it works; its final state is compared
  // with the expected one below.
  kor_pll_regs image = regs_of(c.image);
  EXPECT_EQ(kor_set_pll_registers(c.id, &current, &image), 0);
  EXPECT_EQ(rct_writes(), c.writes);
  const kor_pll_regs after = regs_of(c.after);
  EXPECT_EQ(std::memcmp(&image, &after, sizeof image), 0);
  // The setter loads the countdown with 0xFFFF, and a lock seen at once leaves it undiminished.
  EXPECT_EQ(kor_pll_state_table[c.id].lock_countdown, 0xFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllWriteSequence, ::testing::ValuesIn(test::kPllSequenceCases),
                         test::case_name<test::PllSequenceCase>);

using PllLockWait = PllCases<test::PllLockCase>;

TEST_P(PllLockWait, CountdownBoundsTheWait) {
  const test::PllLockCase& c = GetParam();
  rct().set_reg(test::kLockOffset, test::kLockedAll);
  // Bit 0x10 is the lock bit of id 3. It is held low for a given number of status reads, or for
  // good, where the case's own marker is translated into the simulator's.
  rct().hold_lock_low(0x10, c.held_reads == test::kHeldForever ? sim::Rct::kForever : c.held_reads);
  const kor_pll_regs current{};
  kor_pll_regs image{};
  EXPECT_EQ(word(kor_set_pll_registers(3, &current, &image)), c.result);
  // The read count shows how long the routine polled, and the countdown shows what was left.
  // Together they tell a late lock from an exhausted wait.
  EXPECT_EQ(rct().lock_status_reads(), c.status_reads);
  EXPECT_EQ(kor_pll_state_table[3].lock_countdown, c.countdown);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllLockWait, ::testing::ValuesIn(test::kPllLockCases), test::case_name<test::PllLockCase>);

// PLL 6 x23 (552 MHz without post-scaler) with the SD divider recorded at 48 MHz, programmed to the
// entry x25 / 2: the SD divider follows the new 600 MHz, and nothing goes through divider 7, whose
// register is PLL 6's control register.
class PllChange : public PllSetting {
 protected:
  PllChange() {
    rct().set_reg(0x000, 0x16000000);
    rct().set_reg(0x118, 1);
    rct().set_reg(test::kLockOffset, test::kLockedAll);
    // 552 MHz / 48 MHz is 11.5, rounded down to 11. This leaves a record for the SD divider,
    // without which a PLL change would have nothing to re-apply.
    EXPECT_EQ(kor_set_clock_frequency(KOR_DIVIDER_SD, 48000000), 0);
    EXPECT_EQ(rct().reg(0x00C), 11u);
  }
  // The table has a single entry, so the search can only pick that one, whichever id is given.
  int set_300mhz(int id) {
    soc.bus.record_accesses(true);
    return kor_set_pll_frequency_with_table(id, 300000000, 1, &kEntry);
  }
  // The ratio is 300 MHz / 24 MHz. In the fields, 0x18 is 24, the multiplier less one, hence x25,
  // and the upper half of 1 becomes a post-scaler of 2.
  static constexpr kor_pll_mult_entry kEntry = {12.5, 0x00010018};
};

TEST_F(PllChange, ReappliesTheDividersButNotThroughDivider7) {
  for (int id : {6, 7, 8, 10}) {
    SCOPED_TRACE(id);
    // Puts the old multiplier back, so that each id starts from 552 MHz and has to make the change
    // itself.
    rct().set_reg(0x000, 0x16000000);
    soc.bus.clear_accesses();
    ASSERT_EQ(set_300mhz(id), 0);
    const test::RctRegs w = rct_writes();
    // Must stop the test when it fails: with fewer than two writes the unsigned index below would
    // wrap around.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2], (std::pair<std::uint32_t, std::uint32_t>{0x000, 0x18100000}));  // last pulse
    EXPECT_EQ(w.back(), (std::pair<std::uint32_t, std::uint32_t>{0x00C, 12}));  // 600 MHz / 48 MHz, rounded down
    EXPECT_EQ(kor_pll_state_table[id].set_freq, 300000000u);
  }
  // Ids on other PLLs leave the dividers alone.
  rct().set_reg(0x0E4, 0x16000000);
  // Cleared so that a re-applied SD divider would show as a nonzero value. The last write being
  // PLL 3's own control register, 0x0E4, confirms that nothing followed the PLL's sequence.
  rct().set_reg(0x00C, 0);
  soc.bus.clear_accesses();
  ASSERT_EQ(set_300mhz(3), 0);
  EXPECT_EQ(rct_writes().back().first, 0x0E4u);
  EXPECT_EQ(rct().reg(0x00C), 0u);
}

TEST_F(PllChange, ANewFrequencyIsConfirmedWhenSetAgain) {
  ASSERT_EQ(set_300mhz(8), 0);  // id 8 reads PLL 6 with its own post-scaler: 24 MHz x 25 / 2
  EXPECT_EQ(kor_get_pll_frequency(8), 300000000u);
  soc.bus.clear_accesses();
  // The recorded 300 MHz equals what the registers already give, so the call succeeds without
  // programming anything. The multiplier table of this build has no entries to choose from.
  EXPECT_EQ(kor_reset_pll_clock_frequency(8), 0);  // the empty table is never consulted
  EXPECT_TRUE(rct_writes().empty());
}

TEST_F(PllChange, NoLockLeavesTheNewRegistersAndNothingElse) {
  // Bit 0x40 is PLL 6's lock bit. Held low for good, it makes the setter use up its countdown and
  // return -1.
  rct().hold_lock_low(0x40, sim::Rct::kForever);
  EXPECT_EQ(set_300mhz(6), -1);
  // The old settings are not restored after a failed lock: the new multiplier and post-scaler stay
  // in the registers, while the request is not recorded.
  EXPECT_EQ(rct().reg(0x000), 0x18100000u);
  EXPECT_EQ(rct().reg(0x118), 2u);
  EXPECT_EQ(rct().reg(0x00C), 11u);  // the SD divider is not re-applied
  // The one write is the constructor's, so the count also excludes a re-apply that happened to
  // write 11 again.
  EXPECT_EQ(rct().writes(0x00C), 1u);
  EXPECT_EQ(kor_pll_state_table[6].set_freq, 0u);
  // The wait stops at 1 and not at 0, because a countdown of 0 stands for the longest wait.
  EXPECT_EQ(kor_pll_state_table[6].lock_countdown, 1u);
}

TEST(PllTables, EmptyInThisBuild) {
  EXPECT_EQ(kor_vout_multiplier_table_size, 0u);
  EXPECT_EQ(kor_sensor_multiplier_table_size, 0u);
  EXPECT_EQ(kor_pll_multiplier_table_size, 0u);
  // A double and a 32-bit word without padding behind them. With the usual 8-byte alignment the
  // size would be 16, and a table laid out in 12-byte steps would be read wrongly.
  EXPECT_EQ(sizeof(kor_pll_mult_entry), 12u);
}

}  // namespace
}  // namespace kf
