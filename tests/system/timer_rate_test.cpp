// Timer 3 on the emulated core counts at the APB clock that the core PLL's reset values give: a wait of
// one second, measured on timer 3 with the image's own APB read-back as the SD/MMC driver measures its
// time-outs, takes one second of virtual time at every preset of the core PLL.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "kf_test/machine_fixture.h"

namespace kf::test {
namespace {

struct PllPreset {
  const char* name;
  std::vector<const char*> set_regs;  // as kilnflash-sim --set-reg takes them
  std::uint32_t apb_hz;               // what get_apb_bus_freq_hz reads back
};

const PllPreset kPresets[] = {
    {"Default", {}, 138000000},
    {"CoreTimes12", {"0x70170000=0x0B000000"}, 72000000},
    {"PostScaler2", {"0x70170118=2"}, 69000000},
};

// r0 = APB cycles to wait. Restarts timer 3 as the driver's stopwatch does (stop it, count and reload
// all ones, start it, read the start value back), then polls its count until r0 cycles have passed,
// with 8 us of work between polls as a driver has (in long blocks: the core runs them fast).
std::vector<std::uint32_t> timer3_wait() {
  constexpr std::uint32_t kNop = 0xE1A00000;  // mov r0, r0
  std::vector<std::uint32_t> w = {
      0xE3A01207,  // mov r1, #0x70000000
      0xE3811A0B,  // orr r1, r1, #0xB000         timer block
      0xE5912030,  // ldr r2, [r1, #0x30]
      0xE3C22C0F,  // bic r2, r2, #0xF00          timer 3 stopped
      0xE5812030,  // str r2, [r1, #0x30]
      0xE3E03000,  // mvn r3, #0
      0xE5813020,  // str r3, [r1, #0x20]         count
      0xE5813024,  // str r3, [r1, #0x24]         reload
      0xE3822C05,  // orr r2, r2, #0x500          timer 3 started
      0xE5812030,  // str r2, [r1, #0x30]
      0xE5913020,  // ldr r3, [r1, #0x20]         start
      0xE3A0C040,  // 1: mov r12, #64
  };
  w.insert(w.end(), 30, kNop);  // 2: 30 x nop
  w.insert(w.end(), {
                        0xE25CC001,  // subs r12, r12, #1
                        0x1AFFFFDF,  // bne 2b
                        0xE5912020,  // ldr r2, [r1, #0x20]
                        0xE0432002,  // sub r2, r3, r2
                        0xE1520000,  // cmp r2, r0
                        0x3AFFFFDA,  // blo 1b
                        kBxLr,
                    });
  return w;
}

class TimerRateOnCore : public MachineTest {};

TEST_F(TimerRateOnCore, OneSecondOnTimer3TakesOneSecondAtEveryCorePllPreset) {
  for (const PllPreset& p : kPresets) {
    SCOPED_TRACE(p.name);
    sim::Scenario sc;
    for (const char* r : p.set_regs) ASSERT_TRUE(sc.add_set_reg(r));
    m = std::make_unique<emu::Machine>(image_bin(), sc);
    ASSERT_EQ(m->boot_to_main().kind, emu::StopKind::returned);
    std::uint32_t apb_hz = 0;
    ASSERT_EQ(m->call("get_apb_bus_freq_hz", {}, &apb_hz).kind, emu::StopKind::returned);
    EXPECT_EQ(apb_hz, p.apb_hz);

    const std::uint32_t wait = kStubBase;
    std::uint32_t at = wait;
    for (std::uint32_t word : timer3_wait()) m->write32(std::exchange(at, at + 4), word);
    const std::uint64_t begin = m->virtual_ns();
    std::uint32_t ret = 0;
    ASSERT_EQ(m->call_addr(wait, {apb_hz}, &ret).kind, emu::StopKind::returned);
    // One second, plus the restart and at most one pass of the poll loop past the end.
    const std::uint64_t took = m->virtual_ns() - begin;
    EXPECT_GE(took, 1000000000u);
    EXPECT_LE(took, 1000000000u + 20000);
  }
}

}  // namespace
}  // namespace kf::test
