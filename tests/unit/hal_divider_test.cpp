// Clock dividers and the per-clock entry points: reference of each divider, read-back, setting with its
// limits, re-applying after a reference change, the configuration report, and the UART, SSI, second SSI
// and SD entry points with the board's kor_mini_ wrappers.
#include <cstdint>

#include "hal/divider.h"
#include "hal/korhalmini.h"
#include "hal/sd.h"
#include "hal/ssi.h"
#include "hal/ssi2.h"
#include "hal/uart.h"
#include "kf_test/clock_layer_fixture.h"

namespace kf {
namespace {

// Fills the arguments that an entry point is expected to ignore, and the output structures before
// a call. A value this far from any expected result shows up at once if an ignored argument is
// used or a field is left unfilled.
constexpr std::uint32_t kJunk = 0xDEADBEEF;
// Register offsets indexed by divider number, so the order matters: the case tables below name a
// divider by its number and reach its register through this array. Entry 7 is offset 0x000, and
// writing through it would reprogram PLL 6.
constexpr std::uint32_t kRegOf[KOR_DIVIDERS] = {0x38, 0x40, 0x44, 0x3C, 0xEC, 0x84, 0x9C,
                                                0x00, 0x0C, 0x334, 0x1CC, 0x1C8, 0x230};
// The low two bits here choose divider 5's reference: 0 gives the APB clock, 3 gives 24 MHz, and 1
// and 2 give none, reported as 0 Hz.
constexpr std::uint32_t kDivider5Select = 0x1C4;

// PLL 6 (x23, post-scaler 1): APB 138 MHz, 552 MHz without post-scaler; PLL 2 (x12): 288 MHz without.
// Divider 7's register is PLL 6's control register, so that divider is left alone here.
class Divider : public test::ClockLayerTest {
 protected:
  Divider() : ClockLayerTest(test::bare_rct_scenario()) {
    // The top byte holds the multiplier less one: 0x16 is 22, so 24 MHz x 23 = 552 MHz. The
    // post-scaler of 1 counts four times for APB, which gives 138 MHz. In the same way 0x0B on PLL
    // 2 means x12, or 288 MHz.
    rct().set_reg(0x000, 0x16000000);
    rct().set_reg(0x118, 1);
    rct().set_reg(0x024, 0x0B000000);
    rct().set_reg(0x04C, 1);
    rct().set_reg(0x030, 12);
  }
  std::uint32_t reg(std::uint32_t i) { return rct().reg(kRegOf[i]); }
  // Counts bus writes, so a test can tell a register that was left alone from one that was
  // rewritten with the same value.
  std::uint32_t writes(std::uint32_t i) { return rct().writes(kRegOf[i]); }
};

TEST_F(Divider, ReferenceOfEachDivider) {
  // In divider order, with divider 5's select register still at 0. Divider 6 reports the full 24
  // MHz here, although its output is halved once more before the register's divisor applies.
  const std::uint32_t want[KOR_DIVIDERS] = {24000000,  24000000,  24000000, 138000000, 138000000,
                                            138000000, 24000000,  24000000, 552000000, 552000000,
                                            552000000, 24000000,  288000000};
  for (std::uint32_t i = 0; i < KOR_DIVIDERS; ++i) {
    EXPECT_EQ(kor_get_reference_clock_frequency_for_divider(i), want[i]) << i;
  }
  const std::uint32_t divider5[4] = {138000000, 0, 0, 24000000};
  for (std::uint32_t sel = 0; sel < 4; ++sel) {
    // The upper 30 bits are all ones, so a decoder that forgot to mask the two select bits would
    // match no source.
    rct().set_reg(kDivider5Select, 0xFFFFFFFC | sel);
    EXPECT_EQ(kor_get_reference_clock_frequency_for_divider(5), divider5[sel]) << sel;
  }
}

TEST_F(Divider, OutputIsTheReferenceOverTheRegister) {
  struct Case {
    std::uint32_t i;
    std::uint32_t reg;
    std::uint32_t hz;
  };
  // Quotients are rounded down: 24 MHz / 7 gives 3428571 and 24 MHz / 65535 gives 366. Divider 6
  // has a fixed halving in front, so register 2 means 24 MHz / 4 = 6 MHz. A divisor of 0 reads
  // back as 0 Hz instead of dividing by zero.
  const Case cases[] = {
      {0, 7, 3428571},       {1, 1, 24000000},   {2, 0xFFFF, 366},        {3, 10, 13800000},
      {4, 0xFF00000A, 13800000},                 // divider 4 reads 24 bits
      {4, 0x01000000, 0},    {3, 0x01000000, 8},  // ... and divider 3 all 32
      {5, 138, 1000000},     {6, 2, 6000000},    {6, 1, 12000000},        {6, 3, 4000000},
      {8, 12, 46000000},     {9, 552, 1000000},  {10, 11, 50181818},      {11, 8000, 3000},
      {12, 288, 1000000},    {0, 0, 0},          {6, 0, 0},
  };
  for (const Case& c : cases) {
    rct().set_reg(kRegOf[c.i], c.reg);
    EXPECT_EQ(kor_get_clock_frequency(c.i), c.hz) << c.i << " " << c.reg;
  }
  rct().set_reg(0x000, 0x16000000);  // divider 7 shares PLL 6's control word: 24 MHz / 0x16000000
  EXPECT_EQ(kor_get_clock_frequency(7), 0u);
  rct().set_reg(kDivider5Select, 1);
  rct().set_reg(kRegOf[5], 1);
  EXPECT_EQ(kor_get_clock_frequency(5), 0u);  // no reference
}

TEST_F(Divider, SettingPicksTheDivisorRoundedDownWithinItsLimits) {
  struct Case {
    std::uint32_t i;
    std::uint32_t hz;
    int result;
    std::uint32_t divisor;  // written on success
  };
  // The limits come in pairs on either side of an edge. For divider 0, 367 Hz gives 65395, while
  // 366 Hz would need 65573, more than 16 bits hold. One hertz above the reference gives a divisor
  // of 0 and is refused. Divider 11 also has a lower limit on its divisor: 3000 Hz gives 8000 and
  // passes, but 3001 Hz would give 7997 and fails. Divider 6 divides 12 MHz, so 184 Hz gives
  // 65217.
  const Case cases[] = {
      {0, 24000000, 0, 1},     {0, 24000001, -1, 0},   {0, 367, 0, 65395},      {0, 366, -1, 0},
      {0, 0, -1, 0},           {0, 7000000, 0, 3},     {0, 0xFFFFFFFF, -1, 0},  {11, 3000, 0, 8000},
      {11, 3001, -1, 0},       {11, 367, 0, 65395},    {11, 366, -1, 0},        {6, 6000000, 0, 2},
      {6, 12000000, 0, 1},     {6, 12000001, -1, 0},   {6, 184, 0, 65217},      {6, 183, -1, 0},
      {3, 138000000, 0, 1},    {3, 138000001, -1, 0},  {3, 2106, 0, 65527},     {3, 2105, -1, 0},
      {8, 48000000, 0, 11},    {12, 288000000, 0, 1},  {9, 1, -1, 0},           {5, 69000000, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "divider " << c.i << " at " << c.hz);
    // The register and the record start with recognisable values, so success must replace the
    // whole word, upper half included, and failure must leave both as they were.
    rct().set_reg(kRegOf[c.i], 0xFF00ABCD);
    kor_clock_frequency_table[c.i] = 1234;
    // The count is taken afresh for each case because earlier cases may have written the same
    // divider.
    const std::uint32_t before = writes(c.i);
    EXPECT_EQ(kor_set_clock_frequency(c.i, c.hz), c.result);
    if (c.result == 0) {
      EXPECT_EQ(reg(c.i), c.divisor);  // the whole word
      // The record keeps the requested frequency, not the rounded output, so that re-applying
      // later can work out a new divisor from the original request.
      EXPECT_EQ(kor_clock_frequency_table[c.i], c.hz);
    } else {
      EXPECT_EQ(reg(c.i), 0xFF00ABCDu);
      EXPECT_EQ(writes(c.i), before);
      EXPECT_EQ(kor_clock_frequency_table[c.i], 1234u);
    }
  }
  // The output is the request or above, below twice it.
  ASSERT_EQ(kor_set_clock_frequency(0, 7000000), 0);
  // 24 MHz / 7 MHz is 3.43, rounded down to 3, so the output is 8 MHz. Rounding the divisor down
  // means the clock can run faster than asked.
  EXPECT_EQ(kor_get_clock_frequency(0), 8000000u);
  ASSERT_EQ(kor_set_clock_frequency(6, 6000000), 0);
  EXPECT_EQ(kor_get_clock_frequency(6), 6000000u);
}

TEST_F(Divider, WithoutAReferenceNothingCanBeSet) {
  // Select 2 leaves divider 5 with a reference of 0. The request for 0 Hz is included because it
  // must be refused too, not turned into a division of zero by zero.
  rct().set_reg(kDivider5Select, 2);
  for (std::uint32_t hz : {0u, 1u, 24000000u}) EXPECT_EQ(kor_set_clock_frequency(5, hz), -1) << hz;
  rct().set_reg(0x000, 0x16000020);  // PLL 6 powered down: no SD reference
  EXPECT_EQ(kor_set_clock_frequency(8, 1), -1);
  EXPECT_EQ(writes(5) + writes(8), 0u);
}

TEST_F(Divider, ReapplyingUsesTheRecordWithThePresentReference) {
  for (std::uint32_t i = 0; i < KOR_DIVIDERS; ++i) {
    EXPECT_EQ(kor_reset_clock_frequency(i), -1) << "never set: " << i;
  }
  // Presets made with set_reg are not counted as writes, so offset 0x000 still shows 0 although
  // the constructor filled it. A divider without a record must not touch its register, above all
  // number 7, which would disturb PLL 6.
  EXPECT_EQ(rct().writes(0x000) + writes(3) + writes(8), 0u);

  ASSERT_EQ(kor_set_clock_frequency(3, 13500000), 0);
  EXPECT_EQ(reg(3), 10u);
  ASSERT_EQ(kor_set_clock_frequency(6, 5000000), 0);
  EXPECT_EQ(reg(6), 2u);
  // Zeroing the registers before each round proves that the divisor comes from the record and not
  // from the old register. Repeating it shows that re-applying leaves the record usable for the
  // next time.
  for (int n = 0; n < 3; ++n) {
    rct().set_reg(kRegOf[3], 0);
    rct().set_reg(kRegOf[6], 0);
    EXPECT_EQ(kor_reset_clock_frequency(3), 0);
    EXPECT_EQ(kor_reset_clock_frequency(6), 0);
    EXPECT_EQ(reg(3), 10u);
    EXPECT_EQ(reg(6), 2u);
  }
  // 552 MHz / (4 x 2) = 69 MHz, and 69 / 13.5 rounds down to 5. The same request thus needs
  // another divisor once the reference has moved.
  rct().set_reg(0x118, 2);  // APB 69 MHz
  EXPECT_EQ(kor_reset_clock_frequency(3), 0);
  EXPECT_EQ(reg(3), 5u);
  EXPECT_EQ(kor_clock_frequency_table[3], 13500000u);
  // 552 MHz / (4 x 256) is below 13.5 MHz, so the divisor would be 0. The refusal keeps both the
  // last divisor and the record, and a later call can succeed once the reference is high enough
  // again.
  rct().set_reg(0x118, 0x100);  // APB 539,062 Hz: below the record
  EXPECT_EQ(kor_reset_clock_frequency(3), -1);
  EXPECT_EQ(reg(3), 5u);
  EXPECT_EQ(kor_clock_frequency_table[3], 13500000u);
}

TEST_F(Divider, RecordingAndConfiguration) {
  rct().set_reg(kRegOf[8], 12);
  // Goes the opposite way to setting: the present output, 552 MHz / 12, becomes the record, and
  // the register is only read.
  EXPECT_EQ(kor_init_clock_frequency_table(8), 46000000u);
  EXPECT_EQ(kor_clock_frequency_table[8], 46000000u);
  EXPECT_EQ(writes(8), 0u);

  struct Case {
    std::uint32_t i;
    std::uint32_t reg;
    kor_divider_config want;
  };
  // The divisor is reported even when it is 0, and the call still succeeds. For divider 6 the
  // register value 3 is reported as 6, so that reference over divisor, 24 MHz / 6, equals the 4
  // MHz that read-back gives.
  const Case cases[] = {
      {0, 0xFFFF0001, {24000000, 0xFFFF0001}},
      {4, 0xFF00000A, {138000000, 0xFF00000A}},  // all 32 bits, unlike the read-back
      {6, 3, {24000000, 6}},
      {12, 0, {288000000, 0}},
  };
  for (const Case& c : cases) {
    rct().set_reg(kRegOf[c.i], c.reg);
    kor_divider_config got{kJunk, kJunk};
    EXPECT_EQ(kor_get_divider_configuration(c.i, &got), 0);
    EXPECT_EQ(got.ref_hz, c.want.ref_hz) << c.i;
    EXPECT_EQ(got.divisor, c.want.divisor) << c.i;
  }
}

TEST_F(Divider, PerClockEntryPointsServeTheirDivider) {
  struct Clock {
    const char* name;
    std::uint32_t divider;
    // The setter uses only its first argument and the getter none of its four; the remaining
    // places are filled with junk in the loop below.
    int (*set)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    std::uint32_t (*get)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    int (*config)(kor_divider_config*, std::uint32_t, std::uint32_t, std::uint32_t);
    int (*mini_set)(std::uint32_t);
    std::uint32_t (*mini_get)();
    std::uint32_t hz;         // requested
    std::uint32_t divisor;    // written
    std::uint32_t output;     // read back
  };
  const Clock clocks[] = {
      {"uart", 0, kor_set_uart_clock_frequency_func, kor_get_uart_clock_frequency_func,
       kor_get_uart_clock_configuration_func, kor_mini_set_uart_clock_frequency, kor_mini_get_uart_clock_frequency,
       24000000, 1, 24000000},
      {"ssi", 3, kor_set_ssi_clock_frequency_func, kor_get_ssi_clock_frequency_func,
       kor_get_ssi_clock_configuration_func, kor_mini_set_ssi_clock_frequency, kor_mini_get_ssi_clock_frequency,
       13500000, 10, 13800000},
      {"ssi2", 4, kor_set_ssi2_clock_frequency_func, kor_get_ssi2_clock_frequency_func,
       kor_get_ssi2_clock_configuration_func, kor_mini_set_ssi2_clock_frequency, kor_mini_get_ssi2_clock_frequency,
       13000000, 10, 13800000},
      {"sd", 8, kor_set_sd_clock_frequency_func, kor_get_sd_clock_frequency_func,
       kor_get_sd_clock_configuration_func, kor_mini_set_sd_clock_frequency, kor_mini_get_sd_clock_frequency,
       48000000, 11, 50181818},
  };
  for (const Clock& c : clocks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set(c.hz, kJunk, kJunk, kJunk), 0);
    EXPECT_EQ(reg(c.divider), c.divisor);
    EXPECT_EQ(c.get(kJunk, kJunk, kJunk, kJunk), c.output);
    kor_divider_config cfg{};
    EXPECT_EQ(c.config(&cfg, kJunk, kJunk, kJunk), 0);
    EXPECT_EQ(cfg.divisor, c.divisor);
    EXPECT_EQ(cfg.ref_hz, kor_get_reference_clock_frequency_for_divider(c.divider));

    // Clearing the register first makes sure that the divisor seen next was written by the board
    // wrapper and not left over from the four-argument setter.
    rct().set_reg(kRegOf[c.divider], 0);
    EXPECT_EQ(c.mini_set(c.hz), 0);
    EXPECT_EQ(reg(c.divider), c.divisor);
    EXPECT_EQ(c.mini_get(), c.output);
    // A frequency the divider cannot give: -1 passed back, nothing changed.
    EXPECT_EQ(c.mini_set(0), -1);
    // The largest request exceeds the reference of each clock in the table, so its divisor would
    // be 0. Together with the request for 0 Hz this covers both ends of the range.
    EXPECT_EQ(c.set(0xFFFFFFFF, 0, 0, 0), -1);
    EXPECT_EQ(reg(c.divider), c.divisor);
    EXPECT_EQ(kor_clock_frequency_table[c.divider], c.hz);
  }
}

}  // namespace
}  // namespace kf
