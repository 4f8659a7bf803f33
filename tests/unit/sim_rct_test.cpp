// The clock and reset block model, the scenario helpers and register presets at SoC construction.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kf/sim/soc.h"

namespace kf::sim {
namespace {

// These tests drive the SoC's clock and reset block through the bus and compare the result with
// what the model reports directly. Each fixture test builds a new Soc on the fixture's memory, so
// simulated time starts afresh. Every bus access itself costs Bus::kAccessNs, which the expected
// times have to include. Presets come from a Scenario handed to the Soc constructor, and the last
// two tests check that Scenario's text helpers fill it correctly, with no Soc at all.
constexpr std::uint32_t kRct = Rct::kBase;

class RctModel : public ::testing::Test {
 protected:
  HostMemory memory;
};

TEST_F(RctModel, CounterCounts24PerMicrosecondAndWraps) {
  Soc soc(memory);
  soc.rct.set_counter(0xFFFFFFF0);
  soc.clock.advance(1000);  // 24 ticks: wraps to 8
  EXPECT_EQ(soc.rct.counter(), 0x00000008u);
  // 1 ms is 24000 ticks, counted on from the 8 left after the wrap.
  soc.clock.advance(1000 * 1000);
  EXPECT_EQ(soc.rct.counter(), 8u + 24000u);
  // Writes are dropped; a bus read sees the counter after its own access time.
  soc.bus.write(kRct + Rct::kCounter, 4, 0);
  // Taken before the read, because the read moves the clock on. The base was set at time 0, so all
  // elapsed time counts, including the dropped write's own access; the cast to 32 bits does the
  // wrap.
  const std::uint64_t t = soc.clock.now_ns() + Bus::kAccessNs;
  EXPECT_EQ(soc.bus.read(kRct + Rct::kCounter, 4), static_cast<std::uint32_t>(0xFFFFFFF0 + t * 24 / 1000));
  EXPECT_EQ(soc.bus.read(kRct + Rct::kCounter + 2, 2), soc.rct.counter() >> 16);
}

TEST_F(RctModel, FlashIoResetWritesAreKeptWithTheirTimes) {
  Soc soc(memory);
  soc.clock.advance(5000);
  soc.bus.write(kRct + Rct::kFioReset, 4, 0xF);
  soc.clock.advance(3000000);
  soc.bus.write(kRct + Rct::kFioReset, 1, 0x0);
  // A write is stamped at the end of its access, so the second time holds two access times: its
  // own and that of the first write.
  const std::vector<Rct::TimedWrite> want = {{5000 + Bus::kAccessNs, 0xF},
                                             {5000 + 3000000 + 2 * Bus::kAccessNs, 0x0}};
  EXPECT_EQ(soc.rct.fio_reset_writes(), want);
  EXPECT_EQ(soc.bus.read(kRct + Rct::kFioReset, 4), 0u);
}

TEST_F(RctModel, LockBitsHeldLowForSomeReadsOrForever) {
  Soc soc(memory);
  auto lock = [&] { return soc.bus.read(kRct + Rct::kLockStatus, 4); };
  // The count of 2 is used up by the next two bus reads, after which the bits read as locked
  // again.
  soc.rct.hold_lock_low(0x42, 2);
  EXPECT_EQ(lock(), kAllPllsLocked & ~0x42u);
  // Bits 1 and 6 are not in this byte, yet reading it still uses up one of the two held reads.
  EXPECT_EQ(soc.bus.read(kRct + Rct::kLockStatus + 1, 1), (kAllPllsLocked & ~0x42u) >> 8);  // any width counts
  EXPECT_EQ(lock(), kAllPllsLocked);
  EXPECT_EQ(soc.rct.lock_status_reads(), 3u);
  EXPECT_EQ(soc.rct.reg(Rct::kLockStatus), kAllPllsLocked);  // the register itself is untouched

  soc.rct.hold_lock_low(0x1, Rct::kForever);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(lock(), kAllPllsLocked & ~0x1u);
  soc.rct.hold_lock_low(0, 0);  // a later hold replaces it
  EXPECT_EQ(lock(), kAllPllsLocked);
  // 3 reads before, 1000 in the loop and 1 after the release; the look through reg() was not
  // counted.
  EXPECT_EQ(soc.rct.lock_status_reads(), 1004u);
}

TEST_F(RctModel, DefaultScenarioIsANandBootWithTheDocumentedClocks) {
  Soc soc(memory);
  EXPECT_EQ(soc.rct.counter(), 0u);
  EXPECT_EQ(soc.bus.read(kRct + Rct::kSysConfig, 4), kSysconfigNandBoot);
  EXPECT_EQ(soc.bus.read(kRct + Rct::kLockStatus, 4), kAllPllsLocked);
  EXPECT_EQ(soc.bus.read(kRct + 0x000, 4), 0x16000000u);  // PLL 6 control: integer field 22
  EXPECT_EQ(soc.bus.read(kRct + 0x118, 4), 1u);           // PLL 6 post-scaler
  EXPECT_EQ(soc.bus.read(kRct + 0x038, 4), 1u);           // UART divider
}

TEST_F(RctModel, ScenarioGivesResetValues) {
  Scenario sc;
  sc.sysconfig = 0x12345678;
  sc.pll_lock_status = 0x40;
  sc.rct_counter = 0xFFFFFC18;
  // Keyed by offset within the block, unlike set_regs, which takes full bus addresses.
  sc.rct_regs = {{0x0C0, 0xABCD}};
  Soc soc(memory, sc);
  EXPECT_EQ(soc.rct.reg(Rct::kSysConfig), 0x12345678u);
  EXPECT_EQ(soc.rct.reg(Rct::kLockStatus), 0x40u);
  EXPECT_EQ(soc.rct.counter(), 0xFFFFFC18u);
  EXPECT_EQ(soc.rct.reg(0x0C0), 0xABCDu);
  EXPECT_EQ(soc.rct.reg(0x000), 0u);  // replaced, not merged with the defaults
}

TEST_F(RctModel, SetRegsPresetPlainRegistersOfAnyModelLast) {
  Scenario sc;
  sc.sysconfig = kSysconfigSdBoot;
  sc.set_regs = {{kRct + Rct::kSysConfig, kSysconfigSpiBoot},  // wins over the scenario word
                 {kRct + Rct::kCounter, 0xFFFFFFFF},
                 {GpioBank::kBases[1] + GpioBank::kData, 0x500}};
  Soc soc(memory, sc);
  EXPECT_EQ(soc.rct.reg(Rct::kSysConfig), kSysconfigSpiBoot);
  EXPECT_EQ(soc.rct.counter(), 0xFFFFFFFFu);
  EXPECT_EQ(soc.gpio[1].reg(GpioBank::kData), 0x500u);
  EXPECT_EQ(soc.gpio[1].writes(GpioBank::kData), 0u);  // a preset is not a bus write
}

TEST_F(RctModel, SetRegsOutsideAPlainRegisterIsRefusedByAddress) {
  struct Bad {
    std::uint32_t addr;
    const char* says;
  };
  // One address for each reason to refuse: 0x70170036 is not a multiple of 4, the next belongs to
  // no model, and the last is inside a model but not on a plain register.
  for (const Bad& bad : {Bad{0x70170036, "0x70170036: not a 32-bit register address"},
                         Bad{0x50000000, "0x50000000: no device model is mapped there"},
                         Bad{0x70005000, "0x70005000: uart has no plain register there"}}) {
    Scenario sc;
    sc.set_regs[bad.addr] = 1;
    try {
      Soc soc(memory, sc);
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << bad.says;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(bad.says), std::string::npos) << e.what();
    }
  }
}

TEST(Scenario, BootMediumByName) {
  Scenario sc;
  EXPECT_TRUE(sc.set_boot("sd"));
  EXPECT_EQ(sc.sysconfig, kSysconfigSdBoot);
  EXPECT_TRUE(sc.set_boot("spi"));
  EXPECT_EQ(sc.sysconfig, kSysconfigSpiBoot);
  EXPECT_TRUE(sc.set_boot("nand"));
  EXPECT_EQ(sc.sysconfig, kSysconfigNandBoot);
  // A value none of the names gives, so a refused name that still wrote something would show.
  sc.sysconfig = 7;
  EXPECT_FALSE(sc.set_boot("NAND"));
  EXPECT_FALSE(sc.set_boot(""));
  EXPECT_EQ(sc.sysconfig, 7u);
}

TEST(Scenario, SetRegAssignments) {
  Scenario sc;
  EXPECT_TRUE(sc.add_set_reg("0x70170034=0x40000"));
  // Decimal works on both sides: 1879507028 is 0x70070054.
  EXPECT_TRUE(sc.add_set_reg("1879507028=4294967295"));
  EXPECT_TRUE(sc.add_set_reg("0x70170034=0X10000"));  // a repeated address takes the last value
  const std::map<std::uint32_t, std::uint32_t> want = {{0x70170034, 0x10000}, {0x70070054, 0xFFFFFFFF}};
  EXPECT_EQ(sc.set_regs, want);
  // Covers missing halves, a prefix without digits, values of 2^32 on either side, a sign, a
  // second equals sign, a leading space and a digit that is not hexadecimal.
  for (const char* bad : {"", "=", "0x70170034", "0x70170034=", "=5", "0x=1", "1=0x", "0x100000000=1",
                          "1=4294967296", "-1=2", "1=2=3", " 1=2", "0x7017003g=1"}) {
    EXPECT_FALSE(sc.add_set_reg(bad)) << bad;
  }
  // A refused text must leave the earlier assignments as they were.
  EXPECT_EQ(sc.set_regs, want);
}

}  // namespace
}  // namespace kf::sim
