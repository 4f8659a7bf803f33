// Interrupt controllers, the processor interrupt mask and the timers, seen on the device bus.
#include <cstdint>
#include <vector>

#include "bld/timer.h"
#include "bld/util.h"
#include "bld/vic.h"
#include "kf/psr.h"
#include "kf_test/accesses.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using sim::Access;
using test::rd;
using test::wr;
using test::writes_of;
using sim::VicRegs;

// Runs the interrupt-controller, interrupt-mask and timer routines against a simulated SoC and
// checks the register values and bus writes they leave. The Vic fixture records bus accesses from
// its construction, so a test can preload registers through the model, call a routine and compare
// the exact write sequence. The Timer fixture sets the clocks up front and zeroes the tick
// counters that the handlers advance. Expected write lists are compared as vectors, so the order
// of the writes counts as much as their values.
constexpr std::uint32_t kVic1 = VicRegs::kBases[0];
constexpr std::uint32_t kVic2 = VicRegs::kBases[1];


class Vic : public test::SocTest {
 protected:
  Vic() { soc.bus.record_accesses(true); }

  // Puts one value into four registers of both controllers, so that a routine disturbing a
  // neighbouring bit or the wrong controller shows up. It goes through the model, not the bus: the
  // vic_init test fills without clearing the log and still expects vic_init's writes alone.
  void fill(std::uint32_t v) {
    for (sim::PlainBlock& c : soc.vic) {
      for (std::uint32_t off : {VicRegs::kSense, VicRegs::kBothEdges, VicRegs::kEvent, VicRegs::kEnable}) {
        c.set_reg(off, v);
      }
    }
  }
};

struct TypeCase {
  std::uint32_t type;
  bool sense, both, event;
};

TEST_F(Vic, SetTypeChangesOnlyTheLinesBitAsTheTypeTableSays) {
  const TypeCase cases[] = {
      {VIRQ_RISING_EDGE, false, false, true}, {VIRQ_FALLING_EDGE, false, false, false},
      {VIRQ_BOTH_EDGES, false, true, false},  {VIRQ_LEVEL_LOW, true, false, false},
      {VIRQ_LEVEL_HIGH, true, false, true},
  };
  for (const TypeCase& c : cases) {
    // All zeros shows a bit that should have been set, all ones a bit that should have been
    // cleared, and the mixed value a register overwritten as a whole.
    for (std::uint32_t fill_value : {0x00000000u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " over " << std::hex << fill_value);
      fill(fill_value);
      vic_set_type(33, c.type);  // second controller, bit 1
      auto expect = [&](std::uint32_t off, bool set) {
        // For a rising edge over 0x5A5A5A5A, sense must lose bit 1 and read 0x5A5A5A58, while
        // event already has it and stays the same.
        EXPECT_EQ(soc.vic[1].reg(off), set ? fill_value | 0x2 : fill_value & ~0x2u);
        EXPECT_EQ(soc.vic[0].reg(off), fill_value);
      };
      expect(VicRegs::kSense, c.sense);
      expect(VicRegs::kBothEdges, c.both);
      expect(VicRegs::kEvent, c.event);
    }
  }
}

TEST_F(Vic, SetTypeWritesSenseBothEdgesEventInOrderAndRewritesThemForAnUnknownType) {
  fill(0x13572468);
  soc.bus.clear_accesses();
  // Type 7 matches no row of the type table, so each register gets back the value just read from
  // it.
  vic_set_type(5, 7);
  const std::vector<Access> want = {wr(kVic1 + VicRegs::kSense, 0x13572468),
                                    wr(kVic1 + VicRegs::kBothEdges, 0x13572468),
                                    wr(kVic1 + VicRegs::kEvent, 0x13572468)};
  EXPECT_EQ(writes_of(soc.bus.accesses()), want);
}

TEST_F(Vic, LinesAbove63TouchNothing) {
  fill(0x5A5A5A5A);
  soc.bus.clear_accesses();
  // 64 is the first line past the second controller. The log must stay empty, which rules out
  // reads as well as writes.
  vic_set_type(64, VIRQ_RISING_EDGE);
  vic_enable(70);
  vic_disable(64);
  vic_ackint(0xFFFFFFFF);
  EXPECT_TRUE(soc.bus.accesses().empty());
}

TEST_F(Vic, EnableSetsTheBitDisableAndAckWriteTheBitAlone) {
  fill(0x00010001);
  soc.bus.clear_accesses();
  vic_enable(12);
  vic_disable(40);
  vic_ackint(14);
  vic_ackint(63);
  EXPECT_EQ(soc.vic[0].reg(VicRegs::kEnable), 0x00011001u);
  const std::vector<Access> want = {wr(kVic1 + VicRegs::kEnable, 0x00011001),
                                    wr(kVic2 + VicRegs::kEnableClear, 0x00000100),
                                    wr(kVic1 + VicRegs::kAck, 0x00004000),
                                    wr(kVic2 + VicRegs::kAck, 0x80000000)};
  EXPECT_EQ(writes_of(soc.bus.accesses()), want);
}

TEST_F(Vic, InitMasksBothInterruptsResetsBothControllersAndUnmasksIrqOnly) {
  fill(0xFFFFFFFF);
  psr::state().cpsr = 0x0000001F;  // system mode, nothing masked
  vic_init();
  std::vector<Access> want;
  // The trigger registers of both controllers are cleared before either one has its select, enable
  // and acknowledge registers written, hence two separate loops.
  for (std::uint32_t b : {kVic1, kVic2}) {
    for (std::uint32_t off : {VicRegs::kSense, VicRegs::kBothEdges, VicRegs::kEvent}) want.push_back(wr(b + off, 0));
  }
  for (std::uint32_t b : {kVic1, kVic2}) {
    want.push_back(wr(b + VicRegs::kSelect, 0));
    want.push_back(wr(b + VicRegs::kEnable, 0));
    want.push_back(wr(b + VicRegs::kEnableClear, 0xFFFFFFFF));
    want.push_back(wr(b + VicRegs::kAck, 0xFFFFFFFF));
  }
  EXPECT_EQ(writes_of(soc.bus.accesses()), want);
  // 0x1F with both mask bits (0xC0) gives 0xDF before the controllers are reset; clearing only the
  // IRQ bit (0x80) afterwards gives 0x5F.
  EXPECT_EQ(psr::state().control_writes, (std::vector<std::uint32_t>{0xDF, 0x5F}));
}

TEST_F(Vic, InterruptMaskRoutinesTouchOnlyTheirBits) {
  psr::state().cpsr = 0x600000DF;  // flags set, IRQ and FIQ masked, system mode
  enable_interrupts();
  EXPECT_EQ(psr::state().cpsr, 0x6000005Fu);  // FIQ stays masked
  // Disabling sets both mask bits, whereas enabling above clears only the IRQ one, so the two
  // calls are not inverses.
  psr::state().cpsr = 0x0000001F;
  disable_interrupts();
  EXPECT_EQ(psr::state().cpsr, 0x000000DFu);
}

class Timer : public test::SocTest {
 protected:
  // PLL 6 with integer field 9: core clock 120 MHz, APB 60 MHz.
  static sim::Scenario core_120mhz() {
    sim::Scenario s;
    s.rct_regs[0x000] = 0x09000000;
    return s;
  }
  // The scenario goes to the base constructor, so the clock registers are set before any test body
  // runs. The helper is static because no Timer object exists yet at that point.
  Timer() : SocTest(core_120mhz()) {
    timer1_count = 0;
    timer2_count = 0;
    timer3_count = 0;
  }
  std::uint32_t ctrl() const { return soc.timers.reg(sim::Timers::kControl); }
};

TEST_F(Timer, InitAtSixtyMegahertzLoadsTenHertzAndOneKilohertzAndStartsTimer1Only) {
  // The reload values below depend on this clock: 60000000 / 10 = 6000000 and 60000000 / 1000 =
  // 60000. A different frequency ends the test here.
  ASSERT_EQ(get_apb_bus_freq_hz(), 60000000u);
  // Each register gets a value naming its own offset, so one that timer_init leaves alone can be
  // recognised, as 0x24 is below.
  for (std::uint32_t off = 0; off < 0x30; off += 4) soc.timers.preset(off, 0xDEAD0000 + off);
  soc.timers.preset(sim::Timers::kControl, 0x555);
  soc.vic[0].set_reg(VicRegs::kEvent, 0);
  timer1_count = 7;
  timer2_count = 8;
  timer3_count = 9;
  timer_init();
  EXPECT_EQ(soc.timers.reg(0x00), 6000000u);  // before any APB cycle has passed
  EXPECT_EQ(soc.timers.reg(0x04), 6000000u);
  EXPECT_EQ(soc.timers.reg(0x08), 0u);
  EXPECT_EQ(soc.timers.reg(0x0C), 0u);
  EXPECT_EQ(soc.timers.count(2), 60000u);
  EXPECT_EQ(soc.timers.reg(0x14), 60000u);
  EXPECT_EQ(soc.timers.reg(0x18), 0u);
  EXPECT_EQ(soc.timers.reg(0x1C), 0u);
  EXPECT_EQ(soc.timers.reg(0x24), 0xDEAD0024u);  // timer 3 untouched
  EXPECT_EQ(ctrl(), 5u);
  EXPECT_EQ(soc.timers.writes(sim::Timers::kControl), 3u);
  EXPECT_TRUE(soc.timers.running(1));
  EXPECT_FALSE(soc.timers.running(2));
  EXPECT_EQ(timer1_count + timer2_count + timer3_count, 0u);
  // Lines 12 and 13 rising-edge and enabled; line 14 untouched.
  EXPECT_EQ(soc.vic[0].reg(VicRegs::kEvent), 0x3000u);
  EXPECT_EQ(soc.vic[0].reg(VicRegs::kEnable), 0x3000u);
}

TEST_F(Timer, EnableAndDisableChangeOnlyTheirTimersField) {
  soc.timers.preset(sim::Timers::kControl, 0xA08);
  // Enabling ORs 5 into the timer's four-bit field, turning 8 into 0xD; disabling later brings
  // that whole 0xD to 0.
  timer_enable(1);
  EXPECT_EQ(ctrl(), 0xA0Du);
  timer_enable(2);
  EXPECT_EQ(ctrl(), 0xA5Du);
  timer_disable(1);
  EXPECT_EQ(ctrl(), 0xA50u);
  timer_disable(2);
  EXPECT_EQ(ctrl(), 0xA00u);
  // Timer 3 is ignored here like the invalid numbers, and its field keeps the preset 0xA.
  for (int other : {0, 3, -1}) {
    timer_enable(other);
    timer_disable(other);
  }
  EXPECT_EQ(ctrl(), 0xA00u);
}

TEST_F(Timer, HandlersCountTicksAndAcknowledgeTheirLine) {
  soc.bus.record_accesses(true);
  timer1_handler();
  timer2_handler();
  timer2_handler();
  timer3_handler();
  EXPECT_EQ(timer_get_count(1), 1u);
  EXPECT_EQ(timer_get_count(2), 2u);
  EXPECT_EQ(timer_get_count(3), 1u);
  EXPECT_EQ(timer_get_count(4), 0u);
  const std::vector<Access> want = {wr(kVic1 + VicRegs::kAck, 1u << 12), wr(kVic1 + VicRegs::kAck, 1u << 13),
                                    wr(kVic1 + VicRegs::kAck, 1u << 13), wr(kVic1 + VicRegs::kAck, 1u << 14)};
  EXPECT_EQ(writes_of(soc.bus.accesses()), want);
  timer_reset_count(2);
  // An unknown timer number resets nothing, just as reading count 4 gave 0.
  timer_reset_count(9);
  EXPECT_EQ(timer_get_count(1), 1u);
  EXPECT_EQ(timer_get_count(2), 0u);
  EXPECT_EQ(timer_get_count(3), 1u);
}

}  // namespace
}  // namespace kf
