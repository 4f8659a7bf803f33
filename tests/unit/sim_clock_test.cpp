// The virtual clock's busy accounts and the clock tree: APB, SD and SSI base clocks from the clock and
// reset block's presets, the same as the firmware's own read-back, and following writes during a run.
#include <gtest/gtest.h>

#include <vector>

#include "bld/util.h"
#include "hal/apb.h"
#include "hal/divider.h"
#include "kf_test/clock_layer_fixture.h"

namespace kf::sim {
namespace {

TEST(BusyAccounts, EachDeviceKeepsItsOwnBusyTimeAndTheClockAdvancesByAll) {
  Clock c;
  const Clock::AccountId nand = c.open_busy_account("nand");
  const Clock::AccountId sd0 = c.open_busy_account("sd0");
  EXPECT_EQ(c.open_busy_account("nand"), nand) << "a device opened again keeps its account";
  c.advance_busy(nand, 100);
  c.advance_busy(sd0, 30);
  c.advance_busy(nand, 20);
  c.advance(5);
  EXPECT_EQ(c.now_ns(), 155u);
  EXPECT_EQ(c.busy_ns(nand), 120u);
  EXPECT_EQ(c.busy_ns(sd0), 30u);
  EXPECT_EQ(c.busy_ns(), 150u);
  ASSERT_EQ(c.busy_accounts().size(), 2u);
  EXPECT_EQ(c.busy_accounts()[0].device, "nand");
  EXPECT_EQ(c.busy_accounts()[1].device, "sd0");
}

struct TreeCase {
  const char* name;
  std::vector<const char*> set_regs;  // over the default board, as kilnflash-sim --set-reg takes them
  std::uint32_t apb_hz, sd_base_hz, ssi_base_hz;
};

// The default board: core PLL x23 (0x16000000), post-scaler 1, SD divider 12, SSI divider 10.
const TreeCase kTreeCases[] = {
    {"Default", {}, 138000000, 46000000, 13800000},
    {"CoreTimes12", {"0x70170000=0x0B000000"}, 72000000, 24000000, 7200000},
    {"HalfFraction", {"0x70170000=0x16000008", "0x70170004=0x80000000"}, 135000000, 45000000, 13500000},
    {"FractionWithoutEnable", {"0x70170004=0x80000000"}, 138000000, 46000000, 13800000},
    {"PostScalerLeavesTheSdBase", {"0x70170118=2"}, 69000000, 46000000, 6900000},
    {"DivideField", {"0x70170000=0x16010000"}, 69000000, 23000000, 6900000},
    {"ScaleField", {"0x70170000=0x0B001000"}, 144000000, 48000000, 14400000},
    {"SdDividerTruncates", {"0x7017000C=11"}, 138000000, 50181818, 13800000},
    {"ApbPostScalerWrapsToZero", {"0x70170118=0x4000"}, 0xFFFFFFFF, 46000000, 429496729},
    {"PoweredDown", {"0x70170000=0x16000020"}, 0, 0, 0},
    {"Halted", {"0x70170000=0x16000010"}, 0, 0, 0},
    {"DividersStopped", {"0x7017000C=0", "0x7017003C=0"}, 138000000, 0, 0},
};

TEST(ClockTree, PresetsGiveTheRatesThatTheFirmwareReadsBack) {
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(c.name);
    Scenario sc;
    for (const char* r : c.set_regs) ASSERT_TRUE(sc.add_set_reg(r));
    HostMemory memory;
    Soc soc(memory, sc);
    soc.bus.install();
    EXPECT_EQ(soc.clock_tree.apb_hz(), c.apb_hz);
    EXPECT_EQ(soc.clock_tree.sd_base_hz(), c.sd_base_hz);
    EXPECT_EQ(soc.clock_tree.ssi_base_hz(), c.ssi_base_hz);
    EXPECT_EQ(soc.timers.apb_hz(), c.apb_hz);
    EXPECT_EQ(kor_get_apb_clock_frequency_func(0, 0, 0, 0), c.apb_hz);
    EXPECT_EQ(kor_get_clock_frequency(KOR_DIVIDER_SD), c.sd_base_hz);
    EXPECT_EQ(kor_get_clock_frequency(KOR_DIVIDER_SSI), c.ssi_base_hz);
  }
}

// The clock layer's records are put back after the test: it sets the SD divider through the firmware.
class ClockTreeInARun : public test::ClockLayerTest {
 protected:
  static constexpr std::uint32_t kT3Count = 2 * Timers::kStride + Timers::kCount;
  static constexpr std::uint32_t kFioReset = 0x74;
};

TEST_F(ClockTreeInARun, RatesFollowTheFirmwaresWritesAndTimersCountEachSpanAtItsRate) {
  int changes = 0;
  soc.clock_tree.on_change([&] { ++changes; });

  EXPECT_EQ(rct_set_sd_pll(48000000), 0);  // 552 MHz / 11
  EXPECT_EQ(soc.clock_tree.sd_base_hz(), 50181818u);
  EXPECT_EQ(changes, 1);

  Timers& t = soc.timers;
  t.preset(kT3Count, 0xFFFFFFFF);
  t.preset(Timers::kControl, 0x500);
  soc.clock.advance(1000000);  // 1 ms at 138 MHz
  soc.rct.write(ClockTree::kPll6Ctrl, 4, 0x0B000000);
  EXPECT_EQ(changes, 2) << "one notice for the APB, SD and SSI rates together";
  EXPECT_EQ(t.apb_hz(), 72000000u);
  soc.clock.advance(1000000);  // 1 ms at 72 MHz
  // Writes that change no rate leave the count alone, however they fall between cycles.
  for (std::uint32_t i = 0; i < 1000; ++i) {
    soc.clock.advance(3);
    soc.rct.write(kFioReset, 4, i & 1);
  }
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(t.count(3), 0xFFFFFFFFu - 138000 - 72000 - 216);
}

}  // namespace
}  // namespace kf::sim
