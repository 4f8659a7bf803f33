// The timer block model: down-counting at the APB clock in virtual time, stop, reload and presets.
#include <gtest/gtest.h>

#include "kf/sim/soc.h"

namespace kf::sim {
namespace {

constexpr std::uint32_t kT3Count = 2 * Timers::kStride + Timers::kCount;
constexpr std::uint32_t kT3Reload = 2 * Timers::kStride + Timers::kReload;

class TimerModel : public ::testing::Test {
 protected:
  HostMemory memory;
  Soc soc{memory};
  Timers& t = soc.timers;
};

TEST_F(TimerModel, Timer3CountsDownAtTheApbClockOnceStarted) {
  ASSERT_EQ(t.apb_hz(), 138000000u);  // the default scenario's APB clock
  t.write(Timers::kControl, 4, 0x005);
  t.write(kT3Count, 4, 0xFFFFFFFF);
  t.write(kT3Reload, 4, 0xFFFFFFFF);
  soc.clock.advance(1000000);
  EXPECT_EQ(t.read(kT3Count, 4), 0xFFFFFFFFu) << "stopped: the count holds";
  t.write(Timers::kControl, 4, 0x505);
  soc.clock.advance(1000000);  // 1 ms: 138,000 cycles
  EXPECT_EQ(t.read(kT3Count, 4), 0xFFFFFFFFu - 138000);
  soc.clock.advance(7);  // 0.966 of a cycle: not yet the next one
  EXPECT_EQ(t.count(3), 0xFFFFFFFFu - 138000);
  soc.clock.advance(1);
  EXPECT_EQ(t.count(3), 0xFFFFFFFFu - 138001);
  t.write(Timers::kControl, 4, 0x005);
  soc.clock.advance(1000000);
  EXPECT_EQ(t.count(3), 0xFFFFFFFFu - 138001) << "stopped again: the count holds";
  EXPECT_FALSE(t.running(3));
  EXPECT_TRUE(t.running(1));
}

TEST_F(TimerModel, BelowZeroTheCountContinuesFromTheReloadValue) {
  t.set_apb_hz(1000000);  // one cycle per microsecond
  t.write(Timers::kReload, 4, 9);
  t.write(Timers::kCount, 4, 2);
  t.write(Timers::kControl, 4, 0x5);
  const std::uint32_t want[] = {2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9};
  for (std::uint32_t w : want) {
    EXPECT_EQ(t.count(1), w);
    soc.clock.advance(1000);
  }
}

TEST_F(TimerModel, ReadsThroughTheBusAndPresetsStartFromTheGivenCount) {
  Scenario sc;
  sc.set_regs[Timers::kBase + kT3Count] = 1000;
  sc.set_regs[Timers::kBase + Timers::kControl] = 0x500;
  Soc preset(memory, sc);
  EXPECT_TRUE(preset.timers.running(3));
  EXPECT_EQ(preset.timers.count(3), 1000u);
  preset.clock.advance(1000);  // 138 cycles, then the read's own access time (1.38 cycles)
  EXPECT_EQ(preset.bus.read(Timers::kBase + kT3Count, 4), 1000u - 139);
  EXPECT_EQ(preset.bus.read(Timers::kBase + kT3Count + 2, 2), 0u);
}

}  // namespace
}  // namespace kf::sim
