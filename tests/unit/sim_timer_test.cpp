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

TEST_F(TimerModel, ASpinOnARunningCountLetsVirtualTimeRunOnInSmallSteps) {
  t.write(Timers::kControl, 4, 0x500);  // timer 3 counting from 0
  struct Case {
    const char* name;
    std::uint64_t gap_ns;  // between two reads
    bool write_between;    // a reload written after the 7th read
    bool stopped;
    std::uint64_t stepped_ns;  // what 16 reads add beyond their gaps
  };
  const Case cases[] = {
      {"Spin", 0, false, false, 2 * Timers::kSpinStepNs},
      {"ReadsCloseEnough", Timers::kSpinGapNs, false, false, 2 * Timers::kSpinStepNs},
      {"ReadsFurtherApart", Timers::kSpinGapNs + 1, false, false, 0},
      {"AWriteBreaksTheSpin", 0, true, false, Timers::kSpinStepNs},
      {"StoppedTimer", 0, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.write(Timers::kControl, 4, c.stopped ? 0x000 : 0x500);
    soc.clock.advance(1000000);  // a fresh start
    const std::uint64_t begin = soc.clock.now_ns();
    std::uint32_t last = 0;
    for (int i = 0; i < 16; ++i) {
      soc.clock.advance(c.gap_ns);
      last = t.read(kT3Count, 4);
      if (c.write_between && i == 6) t.write(kT3Reload, 4, 0xFFFFFFFF);
    }
    EXPECT_EQ(soc.clock.now_ns() - begin, 16 * c.gap_ns + c.stepped_ns);
    EXPECT_EQ(last, t.count(3)) << "the count read follows the time it stepped to";
  }
}

}  // namespace
}  // namespace kf::sim
