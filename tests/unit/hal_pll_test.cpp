// PLL read-back on the host build: the table of register snapshots shared with the emulated-core test,
// the reference rule and clock-source code, the configuration report, the lock countdown and the
// core, AHB and APB wrappers.
#include <cstdint>

#include "hal/ahb.h"
#include "hal/apb.h"
#include "hal/core.h"
#include "hal/korhalmini.h"
#include "hal/pll.h"
#include "kf_test/clock_layer_fixture.h"
#include "kf_test/pll_cases.h"

namespace kf {
namespace {

// Passed for arguments that the wrappers must ignore, and put into report structures beforehand so
// that a field left unfilled is noticed.
constexpr std::uint32_t kJunk = 0xDEADBEEF;

class PllTable : public test::ClockLayerTest, public ::testing::WithParamInterface<test::PllCase> {
 protected:
  PllTable() : ClockLayerTest(test::bare_rct_scenario()) {}
};

TEST_P(PllTable, ReadsBackAsExpected) {
  const test::PllCase& c = GetParam();
  for (const auto& [offset, value] : c.regs) rct().set_reg(offset, value);
  EXPECT_EQ(kor_get_pll_frequency(c.id), c.hz);
  EXPECT_EQ(kor_get_pll_frequency_without_postscaler(c.id), c.hz_without_post);
  // The same snapshot through the two-step form.
  kor_pll_regs regs;
  // Reading the registers and calculating from them separately must agree with the single call
  // above. The structure starts uninitialised, so the read has to supply whatever the calculation
  // uses.
  EXPECT_EQ(kor_get_pll_registers(c.id, &regs), 0);
  EXPECT_EQ(kor_calculate_pll_frequency(c.id, &regs), c.hz);
}

INSTANTIATE_TEST_SUITE_P(Cases, PllTable, ::testing::ValuesIn(test::kPllCases),
                         [](const ::testing::TestParamInfo<test::PllCase>& p) { return p.param.name; });

class Pll : public test::ClockLayerTest {
 protected:
  Pll() : ClockLayerTest(test::bare_rct_scenario()) {}

  // The three values that choose a PLL's clock source, named after the src_a, src_b and src_c
  // offsets in the address table.
  struct Sources {
    std::uint32_t a, b, c;
  };
  // Takes the offsets from the id's row in the address table, so it suits only ids that have
  // source registers; the tests here use 0, 1, 9 and 11.
  void set_sources(int id, Sources s) {
    const kor_pll_offsets& row = kor_pll_address_offset_table[id];
    rct().set_reg(static_cast<std::uint32_t>(row.src_a), s.a);
    rct().set_reg(static_cast<std::uint32_t>(row.src_b), s.b);
    rct().set_reg(static_cast<std::uint32_t>(row.src_c), s.c);
  }
};

TEST_F(Pll, SnapshotFillsPostScalerWithTheEffectiveValue) {
  rct().set_reg(0x000, 0x16000000);
  rct().set_reg(0x004, 0x1234);
  rct().set_reg(0x100, 0x3F770000);
  rct().set_reg(0x104, 0x68300);
  // Only the low 16 bits are scaled. 0x4001 x 2 is 0x8002, while 0x4001 x 4 is 0x10004, whose
  // carry is dropped instead of spilling into 0xABCD.
  rct().set_reg(0x118, 0xABCD4001);  // upper half kept; low half doubled for id 6, x4 for id 7 (wraps)
  kor_pll_regs r;
  ASSERT_EQ(kor_get_pll_registers(6, &r), 0);
  EXPECT_EQ(r.ctrl, 0x16000000u);
  EXPECT_EQ(r.ctrl2, 0x3F770000u);
  EXPECT_EQ(r.ctrl3, 0x68300u);
  EXPECT_EQ(r.frac, 0x1234u);
  EXPECT_EQ(r.pre_scaler, 1u);  // no pre-scaler register
  EXPECT_EQ(r.post_scaler, 0xABCD8002u);
  kor_get_pll_registers(7, &r);
  EXPECT_EQ(r.post_scaler, 0xABCD0004u);
  kor_get_pll_registers(4, &r);
  EXPECT_EQ(r.post_scaler, 2u);

  // Registers are read in the order of the snapshot's fields; id 11 reads the HDMI divider last.
  soc.bus.record_accesses(true);
  kor_get_pll_registers(11, &r);
  std::vector<std::uint32_t> order;
  // Bus addresses are absolute, so the block's base is taken off to compare offsets.
  for (const sim::Access& a : soc.bus.accesses()) order.push_back(a.addr - sim::Rct::kBase);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0x14, 0x130, 0x134, 0x18, 0x1C, 0xA0, 0x348}));
}

TEST_F(Pll, ReferenceRuleAndClockSourceCode) {
  // Differs from the fixed 24 MHz, so the result tells which of the two references was used.
  constexpr std::uint32_t kRecorded = 27000000;
  struct Case {
    int id;
    Sources src;
    std::uint32_t from_pll1;  // register 0x1D4
    std::uint32_t reference;
    int source;
  };
  const std::uint32_t pll1 = 9000000;  // PLL 1 below: 24 MHz x 3 / 8
  // With src_a set and src_b clear, src_c values 0 to 2 select sources 1 to 3 and the recorded
  // reference. A src_c of 3, or src_b set, falls back to 24 MHz. With src_a and src_b both clear,
  // src_c has no effect. For id 0 a set register 0x1D4 overrides all three.
  const Case cases[] = {
      {1, {0, 0, 0}, 0, 24000000, 0},
      {1, {1, 0, 0}, 0, kRecorded, 1},
      {1, {1, 0, 1}, 0, kRecorded, 2},
      {1, {1, 0, 2}, 0, kRecorded, 3},
      {1, {1, 0, 3}, 0, 24000000, 6},
      {1, {1, 1, 1}, 0, 24000000, 4},
      {1, {0, 1, 0}, 0, 24000000, 4},
      {1, {0, 0, 2}, 0, 24000000, 0},
      {1, {1, 0, 0}, 1, kRecorded, 1},  // only id 0 takes PLL 1's output
      {9, {1, 0, 1}, 0, kRecorded, 2},
      {11, {1, 0, 2}, 0, kRecorded, 3},
      {0, {1, 0, 0}, 0, kRecorded, 1},
      {0, {0, 0, 0}, 0, 24000000, 0},   // whatever ref_freq holds
      {0, {0, 1, 0}, 1, pll1, 5},       // PLL 1's output even with src_b set
      {0, {1, 0, 7}, 1, pll1, 5},
  };
  rct().set_reg(0x014, 0x02000000);  // PLL 1: x3, pre-scaler 1, post-scaler 8, sources 0
  rct().set_reg(0x01C, 1);
  rct().set_reg(0x0A0, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << c.id << " src " << c.src.a << c.src.b << c.src.c << " 1D4 "
                                      << c.from_pll1);
    kor_pll_state_table[c.id].ref_freq = kRecorded;
    set_sources(c.id, c.src);
    rct().set_reg(0x1D4, c.from_pll1);
    EXPECT_EQ(kor_get_reference_clock_frequency_for_pll(c.id), c.reference);
    EXPECT_EQ(kor_get_clock_source(c.id), c.source);
    // Undone after each case, since ids can share registers and id 0 may run from PLL 1: a source
    // or record left on id 1 would change the 9 MHz expected in the later cases.
    set_sources(c.id, {0, 0, 0});
    kor_pll_state_table[c.id].ref_freq = 24000000;
  }
}

TEST_F(Pll, IdsWithoutSourceRegistersAlwaysRunFromTheReference) {
  // Set along with a different record for each id, so both ways of getting another reference are
  // on offer and both must be ignored.
  rct().set_reg(0x1D4, 1);
  for (int id : {2, 3, 4, 5, 6, 7, 8, 10}) {
    kor_pll_state_table[id].ref_freq = 27000000;
    EXPECT_EQ(kor_get_reference_clock_frequency_for_pll(id), 24000000u) << id;
    EXPECT_EQ(kor_get_clock_source(id), 0) << id;
  }
}

TEST_F(Pll, RecordedReferenceFeedsTheFrequency) {
  // PLL 1 and the HDMI id share registers; with equal recorded references their outputs without
  // post-scaler agree, and they part when the records differ.
  rct().set_reg(0x014, 0x08000000);
  rct().set_reg(0x01C, 2);
  rct().set_reg(0x0A0, 8);
  // Selecting source 1 makes the recorded reference count; with the sources at 0 the 27 MHz would
  // be ignored. The setting serves id 11 too, as its result below shows.
  set_sources(1, {1, 0, 0});
  kor_pll_state_table[1].ref_freq = kor_pll_state_table[11].ref_freq = 27000000;
  EXPECT_EQ(kor_get_pll_frequency_without_postscaler(11), 121500000u);  // 27 MHz / 2 x 9
  EXPECT_EQ(kor_get_pll_frequency_without_postscaler(1), 121500000u);
  // 121.5 MHz / 8. The post-scaler register is what separates this reading from the one above.
  EXPECT_EQ(kor_get_pll_frequency(1), 15187500u);
  // No register changes here, so the halved result can only come from the record of id 11.
  kor_pll_state_table[11].ref_freq = 13500000;
  EXPECT_EQ(kor_get_pll_frequency_without_postscaler(11), 60750000u);
}

TEST_F(Pll, ConfigurationReport) {
  // The multiplier sits in the top byte, D in bits 16 to 19 and S in bits 12 to 15. Setting
  // neighbouring bits as well checks that each field is masked properly.
  rct().set_reg(0x014, 0x7F0F5F38);  // I 127, D 15, S 5, bits 3, 4, 5 and others set
  rct().set_reg(0x018, 0x80000001);
  // The scaler registers carry data in their upper halves, which must not reach the report: only 7
  // and 9 count.
  rct().set_reg(0x01C, 0x12340007);
  rct().set_reg(0x0A0, 0xFFFF0009);
  rct().set_reg(0x348, 2);
  set_sources(11, {1, 0, 1});
  kor_pll_state_table[11].lock_countdown = 0x1234;
  kor_pll_config c;
  ASSERT_EQ(kor_get_pll_configuration(11, &c), 0);
  // Comes from the control register, not from the state table, whose initial flag for id 11 is 0.
  EXPECT_EQ(c.frac_enable, 1u);
  EXPECT_EQ(c.int_field, 127u);
  EXPECT_EQ(c.scale_field, 5u);
  EXPECT_EQ(c.divide_field, 15u);
  EXPECT_EQ(c.frac, 0x80000001u);
  EXPECT_EQ(c.pre_scaler, 7u);
  EXPECT_EQ(c.post_scaler, 2u);  // from the HDMI divider, not the post-scaler register
  EXPECT_EQ(c.source, 2u);
  EXPECT_EQ(c.lock_countdown, 0x1234u);
  ASSERT_EQ(kor_get_pll_configuration(1, &c), 0);
  // The same registers as for id 11, but PLL 1 takes its post-scaler from 0x0A0.
  EXPECT_EQ(c.post_scaler, 9u);

  // The domain wrappers fix the id: core and AHB double the post-scaler, APB quadruples it.
  rct().set_reg(0x000, 0x16000000);
  rct().set_reg(0x118, 3);
  // Set for id 7 alone, so finding 77 in the APB report and 0 in the core report shows that each
  // wrapper uses its own id.
  kor_pll_state_table[7].lock_countdown = 77;
  const kor_pll_config init{kJunk, kJunk, kJunk, kJunk, kJunk, kJunk, kJunk, kJunk, kJunk};
  kor_pll_config core = init, ahb = init, apb = init;
  EXPECT_EQ(kor_get_core_pll_configuration_func(&core, kJunk, kJunk, kJunk), 0);
  EXPECT_EQ(kor_get_ahb_pll_configuration_func(&ahb, kJunk, kJunk, kJunk), 0);
  EXPECT_EQ(kor_get_apb_pll_configuration_func(&apb, kJunk, kJunk, kJunk), 0);
  for (const kor_pll_config* d : {&core, &ahb, &apb}) {
    EXPECT_EQ(d->frac_enable, 0u);
    EXPECT_EQ(d->int_field, 22u);
    EXPECT_EQ(d->pre_scaler, 1u);
    EXPECT_EQ(d->source, 0u);
  }
  EXPECT_EQ(core.post_scaler, 6u);
  EXPECT_EQ(ahb.post_scaler, 6u);
  EXPECT_EQ(apb.post_scaler, 12u);
  EXPECT_EQ(apb.lock_countdown, 77u);
  EXPECT_EQ(core.lock_countdown, 0u);
}

TEST_F(Pll, LockMaskOfEveryId) {
  for (int id = 0; id < KOR_PLL_IDS; ++id) {
    const std::uint32_t mask = kor_pll_lock_mask_table[id];
    // First this id's lock bits are set and nothing else, then everything else and not these. A
    // mask that was too wide, too narrow or another PLL's would fail one of the two.
    rct().set_reg(sim::Rct::kLockStatus, mask);
    EXPECT_EQ(kor_get_pll_lock_status(id), 0) << id;
    rct().set_reg(sim::Rct::kLockStatus, ~mask);
    EXPECT_EQ(kor_get_pll_lock_status(id), -2) << id;
  }
  EXPECT_EQ(kor_pll_lock_mask_table[12], 0x400u);
  EXPECT_EQ(kor_pll_lock_mask_table[14], 0x4u);
  EXPECT_EQ(kor_pll_lock_mask_table[16], 0x200u);
}

TEST_F(Pll, LockCountdown) {
  // Without a lock, -2 means keep waiting and -1 means the wait is over. The countdown drops from
  // 2 to 1 with the first answer, then stays at 1 so that further calls go on returning -1.
  kor_pll_state_table[3].lock_countdown = 2;
  EXPECT_EQ(kor_get_pll_lock_status(3), -2);
  EXPECT_EQ(kor_pll_state_table[3].lock_countdown, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kor_get_pll_lock_status(3), -1);
  EXPECT_EQ(kor_pll_state_table[3].lock_countdown, 1u);

  rct().set_reg(sim::Rct::kLockStatus, 0x10);  // locked: the countdown is left alone
  EXPECT_EQ(kor_get_pll_lock_status(3), 0);
  EXPECT_EQ(kor_pll_state_table[3].lock_countdown, 1u);

  rct().set_reg(sim::Rct::kLockStatus, 0);
  EXPECT_EQ(kor_pll_state_table[5].lock_countdown, 0u);
  EXPECT_EQ(kor_get_pll_lock_status(5), -2);  // a fresh countdown of 0 wraps to the longest
  EXPECT_EQ(kor_pll_state_table[5].lock_countdown, 0xFFFFFFFFu);

  // The wrappers stand for core (6), APB (7) and AHB (10). APB is polled twice and the others
  // once, so the separate countdowns end at 4, 3 and 4, and a wrapper using the wrong id would
  // upset them.
  kor_pll_state_table[6].lock_countdown = 5;
  kor_pll_state_table[7].lock_countdown = 5;
  kor_pll_state_table[10].lock_countdown = 5;
  EXPECT_EQ(kor_get_core_pll_lock_status_func(kJunk, kJunk, kJunk, kJunk), -2);
  EXPECT_EQ(kor_get_apb_pll_lock_status_func(kJunk, kJunk, kJunk, kJunk), -2);
  EXPECT_EQ(kor_get_apb_pll_lock_status_func(kJunk, kJunk, kJunk, kJunk), -2);
  EXPECT_EQ(kor_get_ahb_pll_lock_status_func(kJunk, kJunk, kJunk, kJunk), -2);
  EXPECT_EQ(kor_pll_state_table[6].lock_countdown, 4u);
  EXPECT_EQ(kor_pll_state_table[7].lock_countdown, 3u);
  EXPECT_EQ(kor_pll_state_table[10].lock_countdown, 4u);
}

TEST_F(Pll, InitialStateTable) {
  for (int id = 0; id < KOR_PLL_IDS; ++id) {
    const kor_pll_state& s = kor_pll_state_table[id];
    // The PLLs that start with fractional mode enabled; the other ids start without it.
    const bool frac = id == 0 || id == 1 || id == 2 || id == 9;
    EXPECT_EQ(s.ref_freq, 24000000u) << id;
    EXPECT_EQ(s.set_freq, 0u) << id;
    EXPECT_EQ(s.frac_enable, frac ? 1u : 0u) << id;
    EXPECT_EQ(s.spare1, 4u) << id;
    EXPECT_EQ(s.spare2, 0x40u) << id;
    EXPECT_EQ(s.spare3, 0xFFFFu) << id;
    EXPECT_EQ(s.lock_countdown, 0u) << id;
  }
}

TEST_F(Pll, InitStateTableRecordsTheReferenceFirst) {
  rct().set_reg(0x014, 0x08000000);
  rct().set_reg(0x01C, 1);
  rct().set_reg(0x0A0, 8);
  set_sources(1, {1, 0, 0});
  kor_pll_state_table[1].ref_freq = 27000000;
  // The reference in force, 24 MHz with this stale record aside, is stored before the frequency is
  // worked out from it. Done the other way round, 27 MHz x 9 / 8 would give 30.375 MHz. The value
  // returned is also the one recorded in set_freq.
  EXPECT_EQ(kor_init_pll_state_table(1), 27000000u);  // 24 MHz x 9 / 8, not 27 MHz x 9 / 8
  EXPECT_EQ(kor_pll_state_table[1].ref_freq, 24000000u);
  EXPECT_EQ(kor_pll_state_table[1].set_freq, 27000000u);
}

TEST_F(Pll, FractionalChangeLimit) {
  struct Case {
    std::uint32_t ref_freq;
    kor_pll_regs regs;
    std::uint32_t hz;
  };
  // The limit is the recorded reference x (S + 1) / (2 x (D + 1) x pre-scaler x post-scaler). In
  // the second case S is 5 and D is 2, so 24 MHz x 6 / (2 x 3 x 3 x 5) = 1.6 MHz, and the
  // post-scaler's upper half is dropped. A zero divisor and an oversized result both give
  // 0xFFFFFFFF, and a negative divisor gives 0.
  const Case cases[] = {
      {24000000, {0x16000000, 0, 0, 0, 1, 2}, 6000000},            // half of 24 MHz / 2
      {24000000, {0x16025000, 0, 0, 0, 3, 0xFFFF0005}, 1600000},   // 24 MHz x 6 / (5 x 3 x 6)
      {1000000000, {0x00000000, 0, 0, 0, 1, 1}, 500000000},        // the record, not the reference rule
      {24000000, {0x0000F000, 0, 0, 0, 0, 1}, 0xFFFFFFFF},         // divisor 0
      {24000000, {0x000F0000, 0, 0, 0, 0xFFFF, 0xFFFF}, 0},        // divisor wraps negative
      {0xFFFFFFFF, {0x0000F000, 0, 0, 0, 1, 1}, 0xFFFFFFFF},       // saturates
  };
  for (const Case& c : cases) {
    // Id 6 otherwise runs from a fixed 24 MHz, so changing its record shows that this calculation
    // reads the record directly.
    kor_pll_state_table[6].ref_freq = c.ref_freq;
    EXPECT_EQ(kor_calculate_pll_fractional_change_limit(6, &c.regs), c.hz) << c.hz;
  }
}

TEST_F(Pll, DomainFrequenciesOfTheDefaultBoard) {
  rct().set_reg(0x000, 0x16000000);
  rct().set_reg(0x118, 1);
  // 552 MHz with the post-scaler of 1 doubled for core and AHB and quadrupled for APB.
  EXPECT_EQ(kor_get_core_clock_frequency_func(kJunk, kJunk, kJunk, kJunk), 276000000u);
  EXPECT_EQ(kor_get_ahb_clock_frequency_func(kJunk, kJunk, kJunk, kJunk), 276000000u);
  EXPECT_EQ(kor_get_apb_clock_frequency_func(kJunk, kJunk, kJunk, kJunk), 138000000u);
  EXPECT_EQ(kor_mini_get_core_clock_frequency(), 276000000u);
  EXPECT_EQ(kor_mini_get_ahb_clock_frequency(), 276000000u);
  EXPECT_EQ(kor_mini_get_apb_clock_frequency(), 138000000u);
  for (auto* source : {&kor_get_core_clock_source_func, &kor_get_ahb_clock_source_func,
                       &kor_get_apb_clock_source_func}) {
    EXPECT_EQ(source(kJunk, kJunk, kJunk, kJunk), 0);
  }
}

// Uses the fixture's default scenario and sets no registers itself, so these tests check that the
// scenario gives the clocks that other tests set up by hand.
class DefaultBoard : public test::ClockLayerTest {};

TEST_F(DefaultBoard, CoreApbAndSdReferenceOfTheDefaultScenario) {
  EXPECT_EQ(kor_mini_get_core_clock_frequency(), 276000000u);
  EXPECT_EQ(kor_mini_get_apb_clock_frequency(), 138000000u);
  EXPECT_EQ(kor_get_pll_frequency_without_postscaler(KOR_PLL_ID_CORE), 552000000u);
}

}  // namespace
}  // namespace kf
