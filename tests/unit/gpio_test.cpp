// GPIO: the board defaults loaded at start-up and the per-line operations, seen on the device bus.
#include <cstdint>
#include <set>
#include <vector>

#include "bld/gpio.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using sim::Access;

constexpr std::uint32_t kBank[4] = {0x70009000, 0x7000A000, 0x7000E000, 0x7001E000};
constexpr std::uint32_t kData = 0x00, kDir = 0x04, kAfsel = 0x18, kMask = 0x28, kEnable = 0x2C;
constexpr std::uint32_t kRegs[] = {kData, kDir, kAfsel, kMask, kEnable};
constexpr std::uint32_t kCtrl = 0x7000D000;

// Expected bus accesses are four bytes wide; a narrower or split access would not compare equal.
Access wr(std::uint32_t addr, std::uint32_t v) { return {addr, 4, true, v}; }
Access rd(std::uint32_t addr, std::uint32_t v) { return {addr, 4, false, v}; }

class Gpio : public test::SocTest {
 protected:
  Gpio() { soc.bus.record_accesses(true); }

  // Sets the models directly rather than through the bus, so the log holds only what the driver
  // does.
  void fill_banks(std::uint32_t v) {
    for (sim::GpioBank& b : soc.gpio) {
      for (std::uint32_t off : kRegs) b.set_reg(off, v);
    }
  }
};

// The order is part of the check: in each bank the function select comes first and the enable
// last. The background is neither zero nor a value init writes, so a register that init skipped
// could not pass for one it had set.
TEST_F(Gpio, InitWritesEveryBankThenEveryControlGroupInOrder) {
  fill_banks(0x12345678);
  gpio_init();
  const std::vector<Access> want = {
      wr(0x70009018, 0xFFFDC1FF), wr(0x70009004, 0), wr(0x70009028, 0), wr(0x70009000, 0),
      wr(0x7000902C, 0xFFFFFFFF),
      wr(0x7000A018, 0xFFFFF2FF), wr(0x7000A004, 0x00000D00), wr(0x7000A028, 0x00000D00),
      wr(0x7000A000, 0x00000500), wr(0x7000A02C, 0xFFFFFFFF),
      wr(0x7000E018, 0xFFFFFFFF), wr(0x7000E004, 0), wr(0x7000E028, 0), wr(0x7000E000, 0),
      wr(0x7000E02C, 0xFFFFFFFF),
      wr(0x7001E018, 0x3FFFFFFF), wr(0x7001E004, 0), wr(0x7001E028, 0), wr(0x7001E000, 0),
      wr(0x7001E02C, 0xFFFFFFFF),
      wr(kCtrl + 0x80, 0), wr(kCtrl + 0x94, 0),  // group 0: enable, direction
      wr(kCtrl + 0x84, 0), wr(kCtrl + 0x98, 0),
      wr(kCtrl + 0x88, 0), wr(kCtrl + 0x9C, 0),
      wr(kCtrl + 0x8C, 0), wr(kCtrl + 0xA0, 0),
      wr(kCtrl + 0x90, 0), wr(kCtrl + 0xA4, 0),
      wr(kCtrl + 0x54, 0), wr(kCtrl + 0x58, 0),  // group 5 sits apart from the others
  };
  EXPECT_EQ(soc.bus.accesses(), want);
}

TEST_F(Gpio, InitLeavesOnlyTheBoardsSoftwareLinesOffTheirHardwareFunction) {
  fill_banks(0x12345678);
  gpio_init();
  // These sets restate the written words as line numbers. Bank 0's function word 0xFFFDC1FF has
  // bits 9 to 13 and 17 clear, giving those lines; bank 1's 0xFFFFF2FF has bits 8, 10 and 11
  // clear, giving 40, 42 and 43. Its data word 0x500 sets bits 8 and 10, so only 40 and 42 are
  // high.
  const std::set<unsigned> software = {9, 10, 11, 12, 13, 17, 40, 42, 43, 126, 127};
  const std::set<unsigned> outputs = {40, 42, 43};
  const std::set<unsigned> high = {40, 42};
  for (unsigned n = 0; n < 128; ++n) {
    const sim::GpioBank& b = soc.gpio[n / 32];
    SCOPED_TRACE(n);
    EXPECT_EQ(b.hw_function(n % 32), !software.count(n));
    EXPECT_EQ(b.sw_output(n % 32), outputs.count(n) == 1);
    EXPECT_EQ(b.level(n % 32), high.count(n) == 1);
  }
}

struct Step {
  std::uint32_t offset;
  bool set;  // set the line's bit, else clear it
};

struct LineOpCase {
  const char* name;
  void (*op)(std::uint32_t);
  std::vector<Step> steps;  // read-modify-writes of the line's bank, in order
};

TEST_F(Gpio, EachLineOperationChangesOnlyItsBitInItsBank) {
  const LineOpCase ops[] = {
      {"config_hw", gpio_config_hw, {{kAfsel, true}, {kMask, false}}},
      {"config_sw_in", gpio_config_sw_in, {{kDir, false}, {kAfsel, false}, {kMask, true}}},
      {"config_sw_out", gpio_config_sw_out, {{kDir, true}, {kAfsel, false}, {kMask, true}}},
      {"set", gpio_set, {{kData, true}}},
      {"clr", gpio_clr, {{kData, false}}},
  };
  // Covers the first and last line of banks, where a wrong bank index or shift would show.
  const std::uint32_t lines[] = {0, 31, 32, 39, 63, 64, 95, 96, 127};
  // Complementary backgrounds: every bit is seen both set and clear, so a write of a constant shows.
  const std::uint32_t backgrounds[] = {0x5A5A5A5A, 0xA5A5A5A5};
  for (const LineOpCase& c : ops) {
    for (std::uint32_t n : lines) {
      for (std::uint32_t bg : backgrounds) {
        SCOPED_TRACE(testing::Message() << "gpio_" << c.name << "(" << n << ") over 0x" << std::hex << bg);
        fill_banks(bg);
        soc.bus.clear_accesses();
        c.op(n);

        const std::uint32_t base = kBank[n / 32], bit = 1u << (n % 32);
        std::vector<Access> want;
        // One word per register offset up to kEnable, indexed by offset / 4; offsets outside kRegs
        // stay unused.
        std::uint32_t expected[4][kEnable / 4 + 1] = {};
        for (auto& bank : expected) {
          for (std::uint32_t off : kRegs) bank[off / 4] = bg;
        }
        for (const Step& s : c.steps) {
          // Each step of an operation touches a different register, so every read still returns
          // the background and v can be worked out from bg alone.
          const std::uint32_t v = s.set ? bg | bit : bg & ~bit;
          want.push_back(rd(base + s.offset, bg));
          want.push_back(wr(base + s.offset, v));
          expected[n / 32][s.offset / 4] = v;
        }
        EXPECT_EQ(soc.bus.accesses(), want);
        // Looks at all four banks, so a stray change in another bank or register is caught.
        for (unsigned b = 0; b < 4; ++b) {
          for (std::uint32_t off : kRegs) {
            EXPECT_EQ(soc.gpio[b].reg(off), expected[b][off / 4]) << "bank " << b << " offset 0x" << std::hex << off;
          }
        }
      }
    }
  }
}

TEST_F(Gpio, GetReadsTheLinesDataBitOfItsBank) {
  const std::uint32_t lines[] = {0, 31, 32, 39, 64, 96, 127};
  for (std::uint32_t n : lines) {
    SCOPED_TRACE(n);
    const std::uint32_t bit = 1u << (n % 32);
    // The first value has only the line's bit set and the second has only that bit clear, so
    // reading any neighbouring bit gives the wrong answer.
    for (std::uint32_t data : {bit, ~bit}) {
      // This also puts the opposite level in the other registers of the line's own bank, so
      // reading the wrong register fails too.
      fill_banks(~data);  // the other banks read the opposite level
      soc.gpio[n / 32].set_reg(kData, data);
      soc.bus.clear_accesses();
      EXPECT_EQ(gpio_get(n), data == bit ? 1u : 0u);
      // Exactly one read and no write: getting a level must not disturb the bank.
      EXPECT_EQ(soc.bus.accesses(), (std::vector<Access>{rd(kBank[n / 32] + kData, data)}));
    }
  }
}

}  // namespace
}  // namespace kf
