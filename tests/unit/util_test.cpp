// Board clock and boot-medium accessors: the boot medium, bus clocks and flash timings through the
// built-in clock layer, the register accessors, the outside routine table route, and the start-up order
// of the main run.
#include <cstdint>
#include <functional>
#include <vector>

#include "bld/uart.h"
#include "bld/util.h"
#include "kf/outside.h"
#include "kf_test/accesses.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using sim::Access;
using test::rd;
using test::wr;
using test::writes_of;
using sim::Rct;

constexpr std::uint32_t kClockSourceSelect = 0x2DC;
constexpr std::uint32_t kPll6Ctrl = 0x000;  // core PLL: integer field in bits 30-24, f = 12 MHz x (field + 1)


// The defaulted comparison lets a whole list of recorded calls be checked at once, arguments
// included.
struct OutsideCall {
  std::uint32_t slot, a0, a1, a2, a3;
  bool operator==(const OutsideCall&) const = default;
};

class BoardClock : public test::SocTest {
 protected:
  BoardClock() { g_haladdr = 0; }
  ~BoardClock() override { g_haladdr = 0; }

  // Overwrites the whole register, leaving the other bits at zero. Field 19 gives 12 MHz x 20 =
  // 240 MHz.
  void core_pll_field(std::uint32_t field) { soc.rct.set_reg(kPll6Ctrl, field << 24); }

  // Selects the outside table; the stand-in records every call and answers with result(slot).
  void use_outside_table(std::function<std::uint32_t(std::uint32_t)> result) {
    g_haladdr = HAL_OUTSIDE_BASE;
    install_stand_in(std::move(result));
  }
  // Leaves the address word alone, so a test can show that an accessor avoids the table, or that
  // it uses the table without being told to.
  void install_stand_in(std::function<std::uint32_t(std::uint32_t)> result) {
    host::install_outside_table([this, result](std::uint32_t table, std::uint32_t slot, std::uint32_t a0,
                                               std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
      // Holds for every call, also when the address word is zero.
      EXPECT_EQ(table, HAL_OUTSIDE_BASE);
      calls.push_back({slot, a0, a1, a2, a3});
      return result(slot);
    });
  }

  // Each call makes exactly one call of its slot with its argument and gives the answer as transformed.
  struct SlotCase {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t slot, arg, answer, result;
  };
  void check_slots(const std::vector<SlotCase>& cases, bool select_outside) {
    for (const SlotCase& c : cases) {
      // Starting from an empty list makes the comparison below fail on a second call as well as on
      // a missing one.
      calls.clear();
      auto answer = [&](std::uint32_t) { return c.answer; };
      if (select_outside) {
        use_outside_table(answer);
      } else {
        install_stand_in(answer);
      }
      EXPECT_EQ(c.call(), c.result) << c.name;
      // The three unused arguments must arrive as zero.
      EXPECT_EQ(calls, (std::vector<OutsideCall>{{c.slot, c.arg, 0, 0, 0}})) << c.name;
    }
  }

  std::vector<OutsideCall> calls;
};

TEST_F(BoardClock, BootFromMapsEveryBootTypeToItsMedium) {
  struct Case {
    std::uint32_t sysconfig;
    int boot_type;
    std::uint32_t media;
  };
  // Types 2 and 5 to 8 have no medium here and give 0, as does -1, the answer for a configuration
  // that matches no type.
  const Case cases[] = {
      {0x00000000, 0, BOOT_MEDIA_NAND}, {0x00000400, 1, BOOT_MEDIA_NAND},  {0x00000401, 2, 0},
      {0x00010000, 3, BOOT_MEDIA_SPI},  {0x00040000, 4, BOOT_MEDIA_SECTOR}, {0x00090400, 5, 0},
      {0x00810400, 6, 0},               {0x20010400, 7, 0},                 {0x40010400, 8, 0},
      {0x00010400, -1, 0},
  };
  for (const Case& c : cases) {
    soc.rct.set_reg(Rct::kSysConfig, c.sysconfig);
    EXPECT_EQ(rct_get_boot_type(), c.boot_type) << std::hex << c.sysconfig;
    EXPECT_EQ(rct_boot_from(), c.media) << std::hex << c.sysconfig;
  }
}

TEST_F(BoardClock, BusClocksComeFromTheCoreClock) {
  EXPECT_EQ(get_core_bus_freq_hz(), 276000000u);  // the default scenario
  EXPECT_EQ(get_ahb_bus_freq_hz(), 276000000u);
  EXPECT_EQ(get_apb_bus_freq_hz(), 138000000u);
  EXPECT_EQ(rct_get_core_clock_frequency(), 276000000u);
  // The new field takes effect on the next query, so the frequency is not remembered from the
  // earlier calls. The APB clock stays at half the core clock.
  core_pll_field(19);
  EXPECT_EQ(get_core_bus_freq_hz(), 240000000u);
  EXPECT_EQ(get_apb_bus_freq_hz(), 120000000u);
}

TEST_F(BoardClock, FlashTimingRoundsUpToCoreCyclesAndNeverGivesLessThanOne) {
  core_pll_field(19);  // 240 MHz: P = 4 ns
  struct Case {
    std::uint32_t minus_one, ns, cycles;
  };
  // The time is divided by the period, rounded up, then lowered by one if the first argument is
  // non-zero, with a floor of 1. For 13 ns that is 4, or 3 with the flag. The 7 acts only as a
  // flag: 40 ns is 10 cycles and gives 9. The largest time must give 0x40000000, which adding P -
  // 1 in 32 bits before dividing would spoil by wrapping.
  const Case at_240mhz[] = {{0, 12, 3}, {1, 12, 2}, {0, 13, 4}, {1, 13, 3}, {1, 4, 1}, {0, 0, 1},
                            {1, 0, 1},  {0, 1, 1},  {7, 40, 9}, {0, 0xFFFFFFFF, 0x40000000}};
  for (const Case& c : at_240mhz) EXPECT_EQ(flash_timing(c.minus_one, c.ns), c.cycles) << c.minus_one << "," << c.ns;
  // 1000 / 276 is 3.6, cut to 3, so 10 ns needs 4 cycles and 9 ns exactly 3.
  core_pll_field(22);  // 276 MHz: P = 3 ns, the fraction dropped
  EXPECT_EQ(flash_timing(0, 10), 4u);
  EXPECT_EQ(flash_timing(0, 9), 3u);
}

TEST_F(BoardClock, FlashTimingIsOneWhenThePeriodIsZero) {
  std::uint32_t core_hz = 0;
  // The frequency is captured by reference, so each later assignment changes the answer without a
  // new installation.
  use_outside_table([&](std::uint32_t) { return core_hz; });
  // Zero has no period, and above 1 GHz the whole-nanosecond period comes out as 0. Neither may
  // lead to a division by zero.
  for (std::uint32_t hz : {0u, 1000000001u, 0xFFFFFFFFu}) {
    core_hz = hz;
    for (std::uint32_t ns : {0u, 5u, 1000u}) {
      EXPECT_EQ(flash_timing(0, ns), 1u) << hz;
      EXPECT_EQ(flash_timing(1, ns), 1u) << hz;
    }
  }
  core_hz = 1000000000;  // P = 1 ns
  EXPECT_EQ(flash_timing(0, 7), 7u);
  EXPECT_EQ(flash_timing(1, 7), 6u);
}

TEST_F(BoardClock, ClockSourceSelectWritesOnlyOnChange) {
  soc.rct.set_reg(kClockSourceSelect, 0);
  clock_source_select(0);
  // Presetting the register does not count as a write, so the count covers only what the accessor
  // does.
  EXPECT_EQ(soc.rct.writes(kClockSourceSelect), 0u);
  soc.rct.set_reg(kClockSourceSelect, 2);
  clock_source_select(0);
  clock_source_select(0);
  // The first call changes 2 to 0; the second finds 0 already there and writes nothing.
  EXPECT_EQ(soc.rct.writes(kClockSourceSelect), 1u);
  EXPECT_EQ(soc.rct.reg(kClockSourceSelect), 0u);
}

TEST_F(BoardClock, FlashIoDmaAndRandomModeClearOnlyTheirBits) {
  soc.fio_dma_b.set_reg(0, 0xFFFFFFFF);
  soc.fio_dma_a.set_reg(0, 0xFFFFFFFF);
  soc.fio.set_reg(sim::FlashController::kFioControl, 0x0000001F);
  soc.bus.record_accesses(true);
  enable_fio_dma();
  fio_exit_random_mode();
  // Each register is read, then written back with a few bits cleared: bits 8 and 9 in the first, 1
  // and 3 in the second, and bit 1 in the flash control. The exact list also fixes the order.
  const std::vector<Access> want = {rd(0x6000B054, 0xFFFFFFFF), wr(0x6000B054, 0xFFFFFCFF),
                                    rd(0x6000A050, 0xFFFFFFFF), wr(0x6000A050, 0xFFFFFFF5),
                                    rd(0x60001000, 0x0000001F), wr(0x60001000, 0x0000001D)};
  EXPECT_EQ(soc.bus.accesses(), want);
}

TEST_F(BoardClock, PllInitSetsTheBoardClockRegisters) {
  for (bool latch : {false, true}) {
    SCOPED_TRACE(latch ? "bit 31 of +0x14 set and +0x78 at 1" : "no latch");
    soc.rct.set_reg(kClockSourceSelect, latch ? 3 : 0);
    // Only bit 31 differs between the two values. The +0x78 register holds 1 in both passes, so
    // that value alone does not start the latch sequence.
    soc.rct.set_reg(0x014, latch ? 0x88000000 : 0x08000000);
    soc.rct.set_reg(0x078, 1);
    soc.rct.set_reg(0x0FC, 0x4FBFFFFF);
    soc.rct.set_reg(0x054, 0x09000001);
    // Drops the first pass's accesses, which would otherwise appear in the second comparison.
    soc.bus.clear_accesses();
    soc.bus.record_accesses(true);
    rct_pll_init();
    std::vector<Access> want;
    // The select is written only when it is not already 0, so the pass that presets 0 expects no
    // write.
    if (latch) want.push_back(wr(Rct::kBase + kClockSourceSelect, 0));
    want.push_back(wr(0x60013700, 0x40));
    // The write of 1 to +0x78 has to fall between setting and clearing +0x260.
    if (latch) {
      want.push_back(wr(Rct::kBase + 0x260, 1));
      want.push_back(wr(Rct::kBase + 0x078, 1));
      want.push_back(wr(Rct::kBase + 0x260, 0));
    }
    want.push_back(wr(Rct::kBase + 0x0FC, 0xBFDFFFFF));  // bits 31-28 := 0xB, 22 := 1, 21 := 0
    // Bit 0 is cleared in a write of its own, then set again together with bit 20; merging the two
    // writes would lose the step where it is low.
    want.push_back(wr(Rct::kBase + 0x054, 0x09000000));
    want.push_back(wr(Rct::kBase + 0x054, 0x09100001));
    EXPECT_EQ(writes_of(soc.bus.accesses()), want);
  }
}

TEST_F(BoardClock, CheckMemAccessAcceptsOnlyDram) {
  struct Case {
    std::uint32_t start, end;
    int result;
  };
  // The end address is inclusive: 0xCFFFFFFF passes and 0xD0000000 does not. A start one byte
  // below the range is refused even though the end lies inside.
  const Case cases[] = {{0xC0000000, 0xCFFFFFFF, 0}, {0xC1000000, 0xC1000FFF, 0}, {0xBFFFFFFF, 0xC0001000, -1},
                        {0xC0000000, 0xD0000000, -1}, {0x00000000, 0x00001000, -1}, {0xD0000000, 0xC0000000, -1}};
  for (const Case& c : cases) EXPECT_EQ(check_mem_access(c.start, c.end), c.result) << std::hex << c.start;
}

TEST_F(BoardClock, DividerClocksAndForwardersReachTheClockLayer) {
  EXPECT_EQ(rct_set_uart_pll(), 0);
  EXPECT_EQ(get_uart_freq_hz(), 24000000u);
  EXPECT_EQ(rct_get_uart_clock_frequency(), 24000000u);
  EXPECT_EQ(rct_set_ssi_pll(), 0);
  EXPECT_EQ(get_ssi_freq_hz(), rct_get_ssi_clock_frequency());
  EXPECT_EQ(rct_set_ssi2_pll(), 0);
  EXPECT_EQ(get_ssi2_freq_hz(), rct_get_ssi2_clock_frequency());
  // A request for 0 Hz is refused with -1 by the board accessor and by the forwarder alike.
  EXPECT_EQ(rct_set_sd_pll(0), -1);
  EXPECT_EQ(rct_set_sd_clock_frequency(0), -1);
  EXPECT_EQ(rct_set_uart_clock_frequency(12000000), 0);
  EXPECT_EQ(rct_get_uart_clock_frequency(), 12000000u);
  EXPECT_EQ(rct_get_system_configuration(), sim::kSysconfigNandBoot);
}

TEST_F(BoardClock, WithoutTheOutsideAddressNoAccessorCallsTheOutsideTable) {
  install_stand_in([](std::uint32_t) { return 0u; });
  // One word above the base and 1 MB below it must not select the table: only the exact address
  // does.
  for (std::uint32_t addr : {0u, HAL_OUTSIDE_BASE + 4, HAL_OUTSIDE_BASE - 0x100000}) {
    g_haladdr = addr;
    rct_boot_from();
    get_core_bus_freq_hz();
    get_ahb_bus_freq_hz();
    get_apb_bus_freq_hz();
    flash_timing(0, 10);
    rct_reset_fio();
    rct_set_sd_pll(48000000);
    get_sd_freq_hz();
    rct_set_uart_pll();
    get_uart_freq_hz();
    rct_set_ssi_pll();
    get_ssi_freq_hz();
    rct_set_ssi2_pll();
    get_ssi2_freq_hz();
  }
  // The list is not cleared between addresses, so one check covers all three passes.
  EXPECT_TRUE(calls.empty());
}

TEST_F(BoardClock, OutsideTableServesTheDispatchingAccessorsWhenSelected) {
  // Boot type 4 becomes the sector medium and an answer of -1 becomes 0. The odd bus frequency
  // shows that halving drops the remainder. The flash-I/O reset passes 3000 and returns 0 whatever
  // the slot answers, while the SD set-up passes a failure of -1 through.
  check_slots({
      {"rct_boot_from", [] { return rct_boot_from(); }, 0x238, 0, 4, BOOT_MEDIA_SECTOR},
      {"rct_boot_from", [] { return rct_boot_from(); }, 0x238, 0, 0xFFFFFFFF, 0},
      {"get_core_bus_freq_hz", [] { return get_core_bus_freq_hz(); }, 0x278, 0, 243000001, 243000001},
      {"get_ahb_bus_freq_hz", [] { return get_ahb_bus_freq_hz(); }, 0x278, 0, 243000001, 243000001},
      {"get_apb_bus_freq_hz", [] { return get_apb_bus_freq_hz(); }, 0x278, 0, 243000001, 121500000},
      {"flash_timing", [] { return flash_timing(1, 13); }, 0x278, 0, 240000000, 3},
      {"rct_reset_fio", [] { return std::uint32_t(rct_reset_fio()); }, 0x500, 3000, 77, 0},
      {"rct_set_sd_pll", [] { return std::uint32_t(rct_set_sd_pll(48000000)); }, 0x470, 48000000, 0xFFFFFFFF,
       0xFFFFFFFF},
      {"get_sd_freq_hz", [] { return get_sd_freq_hz(); }, 0x478, 0, 48000000, 48000000},
      {"rct_set_uart_pll", [] { return std::uint32_t(rct_set_uart_pll()); }, 0x3A8, 24000000, 0, 0},
      {"get_uart_freq_hz", [] { return get_uart_freq_hz(); }, 0x3B0, 0, 24000000, 24000000},
      {"rct_set_ssi_pll", [] { return std::uint32_t(rct_set_ssi_pll()); }, 0x410, 13500000, 0, 0},
      {"get_ssi_freq_hz", [] { return get_ssi_freq_hz(); }, 0x418, 0, 13500000, 13500000},
      {"rct_set_ssi2_pll", [] { return std::uint32_t(rct_set_ssi2_pll()); }, 0x428, 13500000, 0, 0},
      {"get_ssi2_freq_hz", [] { return get_ssi2_freq_hz(); }, 0x430, 0, 13500000, 13500000},
  }, true);
}

// Most answers come back unchanged. The Ethernet query reduces its answer to bit 7, so 0x80 gives
// 1 and 0xFFFFFF7F gives 0. Suspending and enabling USB share one slot and differ only in the
// argument, 2 or 1.
TEST_F(BoardClock, OutsideOnlyAccessorsCallTheirSlotWhateverTheAddressWord) {
  // g_haladdr stays 0.
  check_slots({
      {"rct_reset_chip", [] { return rct_reset_chip(); }, 0x518, 0, 5, 5},
      {"rct_set_motor_freq_hz", [] { return rct_set_motor_freq_hz(1234); }, 0x3E0, 1234, 6, 6},
      {"rct_suspend_usb", [] { return rct_suspend_usb(); }, 0x390, 2, 7, 7},
      {"rct_enable_usb", [] { return rct_enable_usb(); }, 0x390, 1, 8, 8},
      {"rct_set_ir_pll", [] { return rct_set_ir_pll(); }, 0x3F8, 13000, 9, 9},
      {"rct_is_eth_enabled", [] { return rct_is_eth_enabled(); }, 0x230, 0, 0x80, 1},
      {"rct_is_eth_enabled", [] { return rct_is_eth_enabled(); }, 0x230, 0, 0xFFFFFF7F, 0},
      {"get_ir_freq_hz", [] { return get_ir_freq_hz(); }, 0x400, 0, 10, 10},
      {"get_motor_freq_hz", [] { return get_motor_freq_hz(); }, 0x3E8, 0, 11, 11},
      {"get_adc_freq_hz", [] { return get_adc_freq_hz(); }, 0x460, 0, 12, 12},
      {"get_audio_freq_hz", [] { return get_audio_freq_hz(); }, 0x350, 0, 13, 13},
      {"get_idsp_freq_hz", [] { return get_idsp_freq_hz(); }, 0x258, 0, 14, 14},
      {"get_ddr_freq_hz", [] { return get_ddr_freq_hz(); }, 0x298, 0, 15, 15},
      {"get_arm_bus_freq_hz", [] { return get_arm_bus_freq_hz(); }, 0x650, 0, 16, 16},
      {"rct_usb_reset", [] { return rct_usb_reset(); }, 0x368, 0, 17, 17},
      {"rct_set_pwm_freq_hz", [] { return rct_set_pwm_freq_hz(50); }, 0x440, 50, 18, 18},
  }, false);
}

TEST_F(BoardClock, SoFrequencyAlsoHandsTheScratchRecordToTheConfigurationSlot) {
  // Two different answers show that the result comes from the first slot and that the second
  // slot's answer is dropped.
  install_stand_in([](std::uint32_t slot) { return slot == 0x2C0 ? 27000000u : 99u; });
  EXPECT_EQ(get_so_freq_hz(), 27000000u);
  // Stops the test here if a call is missing, because the checks below index into the list.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (OutsideCall{0x2C0, 0, 0, 0, 0}));
  EXPECT_EQ(calls[1].slot, 0x2B8u);
  // The argument is an address whose value the test cannot know, so it checks only that it is
  // non-zero and word-aligned.
  EXPECT_NE(calls[1].a0, 0u);
  EXPECT_EQ(calls[1].a0 % 4, 0u);
}

TEST_F(BoardClock, OperatingModeSwitchRunsUnderTheWatchdog) {
  struct Case {
    std::uint32_t core_hz, reload;
  };
  // (f / 2) x 1.5, and 1,200,000 when that is 0 or above it.
  const Case cases[] = {{1600000, 1200000}, {1599998, 1199998}, {276000000, 1200000}, {1, 1200000}};
  for (const Case& c : cases) {
    calls.clear();
    soc.bus.clear_accesses();
    soc.bus.record_accesses(true);
    soc.rct.set_reg(0x078, 0x5);
    use_outside_table([&](std::uint32_t slot) {
      // The frequency query comes before the watchdog is armed, since the reload value depends on
      // it, so it is left out of the armed check.
      if (slot == 0x278) return c.core_hz;
      EXPECT_EQ(soc.watchdog.reg(sim::WatchdogRegs::kControl), 3u) << "armed during the call";
      return 0x1234u;
    });
    EXPECT_EQ(rct_set_operating_mode(2), 0x1234u);
    EXPECT_EQ(calls, (std::vector<OutsideCall>{{0x278, 0, 0, 0, 0}, {0x218, 2, 0, 0, 0}}));
    const std::uint32_t wdt = sim::WatchdogRegs::kBase;
    // The reload value is in place before the control register is set to 3, and the control
    // returns to 0 only after the slot call has come back.
    const std::vector<Access> want = {wr(Rct::kBase + 0x078, 0), wr(wdt + 0x04, c.reload), wr(wdt + 0x08, 0x4755),
                                      wr(wdt + 0x0C, 3), wr(wdt + 0x0C, 0)};
    EXPECT_EQ(writes_of(soc.bus.accesses()), want) << c.core_hz;
  }
}

TEST_F(BoardClock, StubsReturnTheirFixedAnswers) {
  EXPECT_EQ(get_host_freq_hz(), -1);
  EXPECT_EQ(rct_is_cf_trueide(), 0);
  // Starting at 1 shows that all three outputs are written, including the one that becomes 0.
  std::uint32_t a = 1, b = 1, c = 1;
  get_stepping_info(&a, &b, &c);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 5u);
  EXPECT_EQ(c, 0u);
}

// The start-up calls of the main run, in its order, on a NAND board.
TEST_F(BoardClock, MainRunStartUpLeavesTheRegistersAsTheBoardNeedsThem) {
  // The preset values have the bits set that the start-up calls must clear, so a call left out
  // shows up in the checks below.
  soc.rct.set_reg(kClockSourceSelect, 1);
  soc.fio_dma_b.set_reg(0, 0x00000F0F);
  soc.fio_dma_a.set_reg(0, 0x0000000F);
  soc.fio.set_reg(sim::FlashController::kFioControl, 0x00000003);

  EXPECT_EQ(rct_boot_from(), BOOT_MEDIA_NAND);
  clock_source_select(0);
  EXPECT_EQ(rct_set_sd_pll(48000000), 0);
  enable_fio_dma();
  // Taken just before the reset so that the pulse can be shown to begin after this point.
  const std::uint64_t reset_at = soc.clock.now_ns();
  EXPECT_EQ(rct_reset_fio(), 0);
  fio_exit_random_mode();
  uart_init();

  EXPECT_EQ(soc.rct.reg(kClockSourceSelect), 0u);
  // The check allows a range because the clock need not hit 48 MHz exactly; it may be above the
  // request but must stay below 52 MHz.
  EXPECT_GE(get_sd_freq_hz(), 48000000u);
  EXPECT_LT(get_sd_freq_hz(), 52000000u);
  // Bits 8 and 9 go from 0xF0F, leaving 0xC0F; below, bits 1 and 3 go from 0xF, leaving 5, and bit
  // 1 goes from 3, leaving 1.
  EXPECT_EQ(soc.fio_dma_b.reg(0), 0x00000C0Fu);
  EXPECT_EQ(soc.fio_dma_a.reg(0), 0x00000005u);
  EXPECT_EQ(soc.fio.reg(sim::FlashController::kFioControl), 0x00000001u);
  // One reset pulse of every flash-I/O unit, held for 3000 us.
  const auto& pulse = soc.rct.fio_reset_writes();
  // Exactly two writes make one pulse, non-zero to assert the reset and zero to release it; the
  // checks that follow index both.
  ASSERT_EQ(pulse.size(), 2u);
  EXPECT_GT(pulse[0].ns, reset_at);
  EXPECT_NE(pulse[0].value, 0u);
  EXPECT_EQ(pulse[1].value, 0u);
  // The model's times are in nanoseconds, so 3000 us is 3,000,000.
  EXPECT_GE(pulse[1].ns - pulse[0].ns, 3000000u);
  EXPECT_EQ(get_uart_freq_hz(), 24000000u);
  EXPECT_EQ(soc.uart.divisor(), 13u);
  EXPECT_EQ(soc.uart.line_control(), 0x03);
}

}  // namespace
}  // namespace kf
