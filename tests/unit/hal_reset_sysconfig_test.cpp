// Clock layer services that are not clocks: boot type and HIF type from the system configuration word,
// the microsecond delay on the free-running counter, the flash-I/O reset pulses and the chip reset.
#include <cstdint>
#include <vector>

#include "hal/fio.h"
#include "hal/korhalmini.h"
#include "hal/rct.h"
#include "hal/sysconfig.h"
#include "kf_test/clock_layer_fixture.h"

namespace kf {
namespace {

using sim::Rct;

constexpr std::uint32_t kJunk = 0xDEADBEEF;  // for the arguments an entry point ignores
constexpr std::uint64_t kUsNs = 1000;
// A wait is exact in counter ticks; in virtual time it may come up to one tick (41.7 ns) short.
constexpr std::uint64_t kAtLeast3000Us = 3000 * kUsNs - 42;
constexpr std::uint64_t kAtMost3000Us = 3000 * kUsNs + 4 * sim::Bus::kAccessNs;

class SystemConfiguration : public test::ClockLayerTest {};

TEST_F(SystemConfiguration, BootTypeRowsInTheirOrder) {
  constexpr std::uint32_t b0 = 1u << 0, b10 = 1u << 10, b16 = 1u << 16, b18 = 1u << 18, b19 = 1u << 19,
                          b23 = 1u << 23, b29 = 1u << 29, b30 = 1u << 30;
  struct Case {
    std::uint32_t word;
    int boot_type;
  };
  const Case cases[] = {
      {0, 0},                      // bits 16 and 10 clear: NAND
      {~(b16 | b10 | b18), 0},      // with both clear no other bit counts
      {b10, 1},                    // NAND
      {b10 | b0, 2},
      {b10 | b18, 1},              // bit 10 with bit 16 clear wins over bit 18
      {b10 | b0 | b18 | b19, 2},
      {b18, 4},                    // SD/MMC
      {b18 | b16, 4},
      {b18 | b16 | b10, 4},
      {b16, 3},                    // SPI
      {b16 | b0 | b19 | b30, 3},
      {b16 | b10, -1},
      {b16 | b10 | b0, -1},
      {b19 | b16 | b10, 5},
      {b19 | b23 | b29 | b30 | b16 | b10, 5},
      {b23 | b16 | b10, 6},
      {b23 | b30 | b16 | b10, 6},
      {b29 | b16 | b10, 7},
      {b30 | b29 | b16 | b10, 7},  // bit 29 is tested before bit 30
      {b30 | b16 | b10, 8},
  };
  for (const Case& c : cases) {
    rct().set_reg(Rct::kSysConfig, c.word);
    EXPECT_EQ(kor_get_boot_type_func(kJunk, kJunk, kJunk, kJunk), c.boot_type) << std::hex << c.word;
    EXPECT_EQ(kor_mini_get_boot_type(), c.boot_type) << std::hex << c.word;
  }
}

TEST_F(SystemConfiguration, HifTypeFromBits20_19_17) {
  struct Case {
    std::uint32_t word;
    int hif;
  };
  const Case cases[] = {
      {0x020000, 2}, {0x120000, 1}, {0x0A0000, 4}, {0x1A0000, 3}, {0x180000, 0}, {0x100000, 0},
      {0x080000, 0}, {0, 0},        {0xFFE5FFFF, 0}, {0xFFFFFFFF, 3}, {0x060000, 2},
  };
  for (const Case& c : cases) {
    rct().set_reg(Rct::kSysConfig, c.word);
    EXPECT_EQ(kor_get_hif_type_func(0, 0, 0, 0), c.hif) << std::hex << c.word;
  }
}

TEST_F(SystemConfiguration, WordAndReferenceClock) {
  rct().set_reg(Rct::kSysConfig, 0x80402011);
  EXPECT_EQ(kor_get_system_configuration_func(kJunk, kJunk, kJunk, kJunk), 0x80402011u);
  EXPECT_EQ(kor_mini_get_system_configuration(), 0x80402011u);
  EXPECT_EQ(kor_get_reference_clock_frequency_func(kJunk, kJunk, kJunk, kJunk), 24000000u);
}

class Delay : public test::ClockLayerTest {
 protected:
  // Virtual time from the delay's first counter read to its return, and counter ticks elapsed.
  struct Wait {
    std::uint64_t ns;
    std::uint32_t ticks;
  };
  Wait wait(std::uint32_t us) {
    const std::uint32_t c0 = rct().counter();
    const std::uint64_t t0 = soc.clock.now_ns();
    EXPECT_EQ(kor_hal_delay(us), 0);
    return {soc.clock.now_ns() - t0, rct().counter() - c0};
  }
};

TEST_F(Delay, WaitsExactlyTheTicksAlsoAcrossTheWrap) {
  for (std::uint32_t start : {0u, 0xFFFFFFFFu - 1000u, 0xFFFFFFFFu - 71999u, 0xFFFFFFFFu}) {
    rct().set_counter(start);
    const Wait w = wait(3000);
    // The counter moves a quarter tick per bus access: the wait ends on the first read 72,000 ticks on.
    EXPECT_GE(w.ticks, 72000u) << std::hex << start;
    EXPECT_LE(w.ticks, 72001u) << std::hex << start;
    EXPECT_GE(w.ns, kAtLeast3000Us);
    EXPECT_LE(w.ns, kAtMost3000Us);
  }
  rct().set_counter(0xFFFFFF00);
  EXPECT_EQ(wait(1).ticks, 24u);
}

TEST_F(Delay, ZeroReturnsAtOnce) {
  rct().set_counter(0xFFFFFFFF);
  const Wait w = wait(0);
  EXPECT_LE(w.ns, 2 * sim::Bus::kAccessNs);
  EXPECT_EQ(w.ticks, 0u);
}

class ResetPulse : public test::ClockLayerTest {};

TEST_F(ResetPulse, EachEntryPointMasksWaitsReleasesAndWaits) {
  using Pulse = int (*)(std::uint32_t);
  struct Case {
    const char* name;
    Pulse pulse;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {"reset_all", [](std::uint32_t us) { return kor_reset_all_func(us, kJunk, kJunk, kJunk); }, 0xF},
      {"mini_reset_all", [](std::uint32_t us) { return kor_mini_reset_all(us); }, 0xF},
      {"register 4", [](std::uint32_t us) { return kor_reset_fio_register(4, us); }, 0xF},
      {"fio", [](std::uint32_t us) { return kor_reset_fio_func(us, kJunk, kJunk, kJunk); }, 0x8},
      {"cf", [](std::uint32_t us) { return kor_reset_cf_func(us, kJunk, kJunk, kJunk); }, 0x4},
      {"xd", [](std::uint32_t us) { return kor_reset_xd_func(us, kJunk, kJunk, kJunk); }, 0x2},
      {"flash", [](std::uint32_t us) { return kor_reset_flash_func(us, kJunk, kJunk, kJunk); }, 0x1},
      {"register 0", [](std::uint32_t us) { return kor_reset_fio_register(0, us); }, 0x1},
      {"register 1", [](std::uint32_t us) { return kor_reset_fio_register(1, us); }, 0x2},
      {"register 2", [](std::uint32_t us) { return kor_reset_fio_register(2, us); }, 0x4},
      {"register 3", [](std::uint32_t us) { return kor_reset_fio_register(3, us); }, 0x8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = rct().fio_reset_writes().size();
    rct().set_reg(Rct::kFioReset, 0x30);  // units held in reset before the pulse are released too
    rct().set_counter(0xFFFFFFFF - 50000);
    ASSERT_EQ(c.pulse(3000), 0);
    const std::uint64_t end = soc.clock.now_ns();
    const std::vector<Rct::TimedWrite> w(rct().fio_reset_writes().begin() + before, rct().fio_reset_writes().end());
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].value, c.mask);
    EXPECT_EQ(w[1].value, 0u);
    EXPECT_GE(w[1].ns - w[0].ns, kAtLeast3000Us);
    EXPECT_LE(w[1].ns - w[0].ns, kAtMost3000Us);
    EXPECT_GE(end - w[1].ns, kAtLeast3000Us);
    EXPECT_LE(end - w[1].ns, kAtMost3000Us);
  }
}

TEST_F(ResetPulse, ChipResetWritesTwoThenThree) {
  soc.bus.record_accesses(true);
  EXPECT_EQ(kor_reset_chip_func(kJunk, kJunk, kJunk, kJunk), 0);
  const std::vector<sim::Access> want = {{Rct::kBase + Rct::kChipReset, 4, true, 2},
                                         {Rct::kBase + Rct::kChipReset, 4, true, 3}};
  EXPECT_EQ(soc.bus.accesses(), want);
}

}  // namespace
}  // namespace kf
