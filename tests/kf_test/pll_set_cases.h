// The setting side of the PLL module, as cases that the host build and the image on the emulated core must
// both pass with the same results: calls and the writes they make to the clock and reset block, the
// multiplier search over small tables, the setter over a given table (fractions, saturation, refusals),
// the register write sequence and the lock wait. Every case starts from a block that reads 0 except the
// registers it lists, and the PLL state table as the image starts it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kf/sim/bus.h"
#include "kf/sim/rct.h"

namespace kf::test {

using RctRegs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // offset in the block -> value

inline constexpr std::uint32_t kLockedAll = 0x7FF;  // every lock bit of +0x25C
inline constexpr std::uint32_t kLockOffset = 0x25C;
inline constexpr std::uint32_t kObserveOffset = 0x1E0;
inline constexpr std::uint32_t kHdmiOffset = 0x348;

// One call of a routine by the name it has in the image; no result for routines that return none.
struct PllCall {
  const char* routine;
  std::vector<std::uint32_t> args;
  std::optional<std::uint32_t> result;
};

inline constexpr std::uint32_t kMinus1 = 0xFFFFFFFF;

struct PllCallCase {
  const char* name;
  RctRegs regs;
  std::vector<PllCall> calls;
  RctRegs writes;  // every write to the block, in order
};

// Observation code of ids 0 to 16.
inline constexpr std::uint32_t kObservationCodes[17] = {20, 17, 18, 21, 22, 0, 16, 16, 16,
                                                        19, 16, 17, 27, 27, 25, 25, 26};

inline PllCallCase observation_case() {
  PllCallCase c{"ObservationCodeOfEveryId", {}, {}, {}};
  auto observe = [&c](std::uint32_t id, std::uint32_t code) {
    c.calls.push_back({"kor_enable_pll_clock_observation", {id}, 0});
    c.writes.push_back({kObserveOffset, code});
  };
  for (std::uint32_t id = 0; id < 17; ++id) observe(id, kObservationCodes[id]);
  for (std::uint32_t id : {17u, 100u, 0x7FFFFFFFu, kMinus1, 0x80000000u}) observe(id, 0);  // above 16, negative
  for (const char* domain : {"kor_enable_core_clock_observation_func", "kor_enable_apb_clock_observation_func",
                             "kor_enable_ahb_clock_observation_func"}) {
    c.calls.push_back({domain, {0xDEADBEEF, 1, 2, 3}, 0});
    c.writes.push_back({kObserveOffset, 16});
  }
  c.calls.push_back({"kor_disable_clock_observation_func", {1, 2, 3, 4}, 0});
  c.writes.push_back({kObserveOffset, 0});
  return c;
}

// A frequency of 0 sets the power-down bit of each id's control register and leaves the rest.
inline PllCallCase power_down_case() {
  PllCallCase c{"ZeroPowersDownEveryId", {}, {}, {}};
  const std::uint32_t ctrl[11] = {0x0C0, 0x014, 0x024, 0x0E4, 0x0DC, 0x0DC, 0x000, 0x000, 0x000, 0x054, 0x000};
  for (std::uint32_t id = 0; id < 11; ++id) {
    c.regs.push_back({ctrl[id], 0x16000000 | id << 12});
    c.calls.push_back({"kor_set_pll_frequency", {id, 0}, 0});
  }
  // Shared rows: the later id's preset is what the register holds.
  for (std::uint32_t id = 0; id < 11; ++id) {
    const std::uint32_t last = id == 4 ? 5 : (id >= 6 && id != 9) ? 10 : id;
    c.writes.push_back({ctrl[id], 0x16000020 | last << 12});
  }
  return c;
}

inline std::vector<PllCallCase> pll_call_cases() {
  // PLL 1 at 9 MHz (x3, post-scaler 8) for the source that takes its output.
  const RctRegs pll1_9mhz = {{0x014, 0x02000000}, {0x01C, 1}, {0x0A0, 8}};
  // PLL 6 at x23 with bit 20 set: core 276 MHz, APB 138 MHz.
  const RctRegs pll6_set = {{0x000, 0x16100000}, {0x118, 1}};
  auto with = [](RctRegs a, const RctRegs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto pre_scaler = [](const char* name, std::uint32_t ref_hz, std::uint32_t q) {
    return PllCallCase{name, {{0x04C, 0x77}}, {{"kor_set_clock_source", {2, 1, ref_hz}, 0}}, {{0x04C, q}}};
  };
  auto hdmi = [](const char* name, std::uint32_t post, std::uint32_t divide, RctRegs writes) {
    return PllCallCase{name, {{0x014, divide << 16}, {0x0A0, post}, {kHdmiOffset, 7}},
                       {{"kor_set_hdmi_clk_div", {}, std::nullopt}}, std::move(writes)};
  };

  std::vector<PllCallCase> cases = {
      // The six sources, read back through the clock-source code and the reference rule.
      {"Source0IsTheReference",
       {{0x0AC, 1}, {0x0B0, 1}, {0x0B8, 2}, {0x01C, 2}},
       {{"kor_set_clock_source", {1, 0, 27000000}, 0},
        {"kor_get_clock_source", {1}, 0},
        {"kor_get_reference_clock_frequency_for_pll", {1}, 24000000}},
       {{0x01C, 1}, {0x0B8, 0}, {0x0B0, 0}, {0x0AC, 0}}},
      {"Source1IsInput0",
       {},
       {{"kor_set_clock_source", {1, 1, 27000000}, 0},
        {"kor_get_clock_source", {1}, 1},
        {"kor_get_reference_clock_frequency_for_pll", {1}, 27000000}},
       {{0x01C, 1}, {0x0B8, 0}, {0x0B0, 0}, {0x0AC, 1}}},
      {"Source2IsInput1",
       {},
       {{"kor_set_clock_source", {1, 2, 37500000}, 0},
        {"kor_get_clock_source", {1}, 2},
        {"kor_get_reference_clock_frequency_for_pll", {1}, 37500000}},
       {{0x01C, 2}, {0x0B8, 1}, {0x0B0, 0}, {0x0AC, 1}}},
      {"Source3IsInput2",
       {},
       {{"kor_set_clock_source", {9, 3, 48000000}, 0},
        {"kor_get_clock_source", {9}, 3},
        {"kor_get_reference_clock_frequency_for_pll", {9}, 48000000}},
       {{0x060, 2}, {0x0B4, 2}, {0x0A8, 0}, {0x0A4, 1}}},
      // The record stays at 48 MHz: the pre-scaler already holds its 2 and is not written again.
      {"Source4KeepsTheRecordedReference",
       {{0x01C, 7}},
       {{"kor_set_clock_source", {1, 1, 48000000}, 0},
        {"kor_set_clock_source", {1, 4, 24000000}, 0},
        {"kor_get_clock_source", {1}, 4},
        {"kor_get_reference_clock_frequency_for_pll", {1}, 24000000}},
       {{0x01C, 2}, {0x0B8, 0}, {0x0B0, 0}, {0x0AC, 1}, {0x0B8, 0}, {0x0B0, 1}, {0x0AC, 0}}},
      {"Source4RewritesThePreScaler",
       {{0x060, 7}},
       {{"kor_set_clock_source", {9, 4, 48000000}, 0}},
       {{0x060, 1}, {0x0B4, 0}, {0x0A8, 1}, {0x0A4, 0}}},
      {"Source5OnPll0IsPll1sOutput",
       pll1_9mhz,
       {{"kor_set_clock_source", {0, 5, 27000000}, 0},
        {"kor_get_clock_source", {0}, 5},
        {"kor_get_reference_clock_frequency_for_pll", {0}, 9000000},
        {"kor_set_clock_source", {0, 1, 27000000}, 0},
        {"kor_get_clock_source", {0}, 1},
        {"kor_get_reference_clock_frequency_for_pll", {0}, 27000000}},
       {{0x0C8, 1}, {0x0D0, 0}, {0x0D4, 0}, {0x0D8, 0}, {0x1D4, 1},
        {0x0D0, 0}, {0x0D4, 0}, {0x0D8, 1}, {0x1D4, 0}}},
      {"Source5ElsewhereReadsAsTheReference",
       pll1_9mhz,
       {{"kor_set_clock_source", {1, 5, 0}, 0},
        {"kor_get_clock_source", {1}, 0},
        {"kor_get_reference_clock_frequency_for_pll", {1}, 24000000}},
       {{0x0B8, 0}, {0x0B0, 0}, {0x0AC, 0}}},
      {"RefusedSourcesWriteNothing",
       {},
       {{"kor_set_clock_source", {0, 6, 27000000}, kMinus1},
        {"kor_set_clock_source", {1, 0xFFFFFFFF, 0}, kMinus1},
        {"kor_set_clock_source", {11, 0, 0}, kMinus1},
        {"kor_set_clock_source", {11, 1, 27000000}, kMinus1},
        {"kor_set_clock_source", {3, 0, 0}, kMinus1},
        {"kor_set_clock_source", {4, 1, 27000000}, kMinus1},
        {"kor_set_clock_source", {5, 0, 0}, kMinus1},
        {"kor_set_clock_source", {8, 0, 0}, kMinus1},
        {"kor_set_core_clock_source_func", {0, 0, 0, 0}, kMinus1},
        {"kor_set_apb_clock_source_func", {1, 27000000, 0, 0}, kMinus1},
        {"kor_set_ahb_clock_source_func", {4, 0, 0, 0}, kMinus1},
        // The refused source left the record alone: 24 MHz still gives a pre-scaler of 1.
        {"kor_set_clock_source", {1, 6, 48000000}, kMinus1},
        {"kor_set_clock_source", {1, 4, 0}, 0}},
       {{0x01C, 1}, {0x0B8, 0}, {0x0B0, 1}, {0x0AC, 0}}},
      {"Pll2HasOnlyItsPreScaler",
       {},
       {{"kor_set_clock_source", {2, 1, 48000000}, 0}, {"kor_set_clock_source", {2, 0, 0}, 0}},
       {{0x04C, 2}, {0x04C, 1}}},
      pre_scaler("PreScaler24MHz", 24000000, 1),
      pre_scaler("PreScaler27MHz", 27000000, 1),
      pre_scaler("PreScalerJustBelow37Point5MHz", 37499999, 1),
      pre_scaler("PreScaler37Point5MHz", 37500000, 2),
      pre_scaler("PreScaler48MHz", 48000000, 2),
      pre_scaler("PreScalerOfNoReferenceIs1", 0, 1),
      pre_scaler("PreScalerSumWraps", 0xFFFFFFFF, 1),
      {"PreScalerAlreadyHeldIsNotWritten",
       {{0x04C, 2}},
       {{"kor_set_clock_source", {2, 1, 48000000}, 0}},
       {}},
      {"PreScalerComparedAsAWholeWord",
       {{0x04C, 0x10002}},
       {{"kor_set_clock_source", {2, 1, 48000000}, 0}},
       {{0x04C, 2}}},

      hdmi("HdmiDivideBy10", 5, 1, {{kHdmiOffset, 0}}),
      hdmi("HdmiDivideBy20", 10, 1, {{kHdmiOffset, 2}}),
      hdmi("HdmiDivideBy40", 20, 1, {{kHdmiOffset, 3}}),
      hdmi("HdmiDivideBy10FromTheDivideField", 1, 9, {{kHdmiOffset, 0}}),
      hdmi("HdmiLow16BitsOfThePostScaler", 0xFFFF0028, 0, {{kHdmiOffset, 3}}),
      hdmi("HdmiOtherDivisionWritesNothing", 3, 0, {}),

      observation_case(),

      power_down_case(),
      {"ZeroStopsTheSharedPll",
       pll6_set,
       {{"kor_get_pll_frequency", {6}, 276000000},
        {"kor_set_apb_clock_frequency_func", {0, 1, 2, 3}, 0},
        {"kor_get_pll_frequency", {6}, 0},
        {"kor_get_pll_frequency", {7}, 0},
        {"kor_get_pll_frequency", {8}, 0},
        {"kor_get_pll_frequency", {10}, 0},
        // Powered down it reads 0 Hz, so 1 Hz is confirmed and it stays down.
        {"kor_set_pll_frequency", {6, 1}, 0},
        // Nothing was recorded: re-applying sets 0 Hz again.
        {"kor_reset_pll_clock_frequency", {7}, 0}},
       {{0x000, 0x16100020}, {0x000, 0x16100020}}},
      {"ResetOfAFreshPllPowersItDown",
       {{0x0E4, 0x0F042000}},
       {{"kor_reset_pll_clock_frequency", {3}, 0}},
       {{0x0E4, 0x0F042020}}},
      {"WithinOneHzAndBit20IsConfirmed",
       pll6_set,
       {{"kor_set_pll_frequency", {6, 276000000}, 0},
        {"kor_set_pll_frequency", {6, 276000001}, 0},
        {"kor_set_pll_frequency", {6, 275999999}, 0},
        {"kor_set_core_clock_frequency_func", {276000000, 1, 2, 3}, 0},
        {"kor_set_ahb_clock_frequency_func", {276000000, 0, 0, 0}, 0},
        {"kor_set_apb_clock_frequency_func", {138000000, 0, 0, 0}, 0},
        {"kor_set_pll_frequency", {6, 276000002}, kMinus1},
        {"kor_set_pll_frequency", {6, 275999998}, kMinus1},
        {"kor_set_pll_frequency", {6, 0xFFFFFFFF}, kMinus1}},
       {}},
      {"WithoutBit20TheSearchRefuses",
       {{0x000, 0x16000000}, {0x118, 1}},
       {{"kor_set_pll_frequency", {6, 276000000}, kMinus1},
        {"kor_set_core_clock_frequency_func", {276000000, 0, 0, 0}, kMinus1}},
       {}},
      {"EmptyTablesRefuseEveryNewFrequency",
       with(pll6_set, {{0x024, 0x16100000}, {0x04C, 1}, {0x030, 1}, {0x054, 0x16100000}, {0x060, 1}, {0x05C, 1}}),
       {{"kor_set_pll_frequency", {6, 300000000}, kMinus1},
        {"kor_set_pll_frequency", {2, 100000000}, kMinus1},
        {"kor_set_pll_frequency", {9, 552000002}, kMinus1},
        {"kor_set_pll_frequency", {0, 1}, kMinus1}},  // pre-scaler 0: no pre-scaled reference
       {}},
      // PLL 1 on neither input is put on the reference first; then 24 MHz x 9 / (5 x 2) is confirmed, and
      // the HDMI divider follows its division of 10.
      {"Pll1ConfirmedAfterItsSourceAndHdmiDivider",
       {{0x014, 0x08110000}, {0x0A0, 5}, {kHdmiOffset, 3}},
       {{"kor_set_pll_frequency", {1, 21600000}, 0}},
       {{0x01C, 1}, {0x0B8, 0}, {0x0B0, 0}, {0x0AC, 0}, {kHdmiOffset, 0}}},
      {"Pll1OnAnInputKeepsItsSource",
       {{0x014, 0x08110000}, {0x01C, 1}, {0x0A0, 5}, {0x0AC, 1}, {kHdmiOffset, 3}},
       {{"kor_set_pll_frequency", {1, 21600000}, 0}},
       {{kHdmiOffset, 0}}},
      {"Pll1RefusedAfterItsSource",
       {{0x014, 0x08010000}, {0x0A0, 5}},
       {{"kor_set_pll_frequency", {1, 21600000}, kMinus1}},
       {{0x01C, 1}, {0x0B8, 0}, {0x0B0, 0}, {0x0AC, 0}}},
      {"HdmiIdRefusesEveryFrequency",
       {{0x014, 0x08110000}, {0x01C, 1}, {0x0A0, 5}, {0x0AC, 1}},
       {{"kor_set_pll_frequency", {11, 0}, kMinus1},
        {"kor_set_pll_frequency", {11, 21600000}, kMinus1},
        {"kor_get_pll_frequency", {11}, 108000000},
        {"kor_set_pll_frequency", {11, 108000000}, kMinus1},
        {"kor_reset_pll_clock_frequency", {11}, kMinus1}},
       {}},

      {"PostScalerWrittenOnlyWhenItDiffers",
       {{0x118, 1}, {0x0A0, 7}, {0x030, 0x10003}},
       {{"kor_set_post_scaler", {6, 1}, std::nullopt},
        {"kor_set_post_scaler", {6, 2}, std::nullopt},
        {"kor_set_post_scaler", {7, 2}, std::nullopt},
        {"kor_set_post_scaler", {4, 9}, std::nullopt},  // no post-scaler register
        {"kor_set_post_scaler", {11, 7}, std::nullopt},
        {"kor_set_post_scaler", {11, 8}, std::nullopt},
        {"kor_set_post_scaler", {2, 3}, std::nullopt}},
       {{0x118, 2}, {0x0A0, 8}, {0x030, 3}}},

      // Divider 7's register is PLL 6's control register: with its record 0, re-applying writes nothing
      // there. Divider 10 has no record at first, and its result is the result.
      {"ReapplyingTheDividersLeavesDivider7Alone",
       {{0x000, 0x16000000}, {0x118, 1}},
       {{"kor_set_clock_frequency", {3, 13800000}, 0},
        {"kor_set_clock_frequency", {4, 1380000}, 0},
        {"kor_set_clock_frequency", {5, 69000000}, 0},
        {"kor_set_clock_frequency", {8, 48000000}, 0},
        {"kor_reset_all_clock_dividers", {}, kMinus1},
        {"kor_set_clock_frequency", {10, 55200000}, 0},
        {"kor_reset_all_clock_dividers", {}, 0}},
       {{0x03C, 10}, {0x0EC, 100}, {0x084, 2}, {0x00C, 11},
        {0x03C, 10}, {0x0EC, 100}, {0x084, 2}, {0x00C, 11},
        {0x1CC, 10},
        {0x03C, 10}, {0x0EC, 100}, {0x084, 2}, {0x00C, 11}, {0x1CC, 10}}},
  };
  return cases;
}

// The multiplier search over a table given by the test.
struct PllRatio {
  double ratio;
  std::uint32_t fields;
};

struct PllSearchCase {
  const char* name;
  std::vector<double> ratios;
  double key;
  std::uint32_t index;
};

inline const std::vector<PllSearchCase> kPllSearchCases = {
    {"ExactFirst", {10, 20, 30}, 10, 1},
    {"ExactMiddle", {10, 20, 30}, 20, 2},
    {"ExactLast", {10, 20, 30}, 30, 3},
    {"TieGoesToTheLower", {10, 20, 30}, 25, 2},
    {"NearerToTheUpper", {10, 20, 30}, 26, 3},
    {"NearerToTheLower", {10, 20, 30}, 14.999999, 1},
    {"PastTheLast", {10, 20, 30}, 35, 3},
    {"BelowTheFirstIsNoEntry", {10, 20, 30}, 9.999, 0},
    {"EmptyTable", {}, 20, 0},
    {"OneEntryExact", {10}, 10, 1},
    {"OneEntryAbove", {10}, 1e300, 1},
    {"OneEntryBelow", {10}, -1, 0},
    {"EvenCount", {1, 2, 3, 4}, 3.75, 4},
    {"FractionalRatios", {6.0, 6.1875, 6.25}, 6.21875, 2},
};

// The setter over a given table, locked at the first status read. `after` holds every register the call
// writes and its last value (nothing else may be written); hz_after is the read-back afterwards.
struct PllTableCase {
  const char* name;
  int id;
  RctRegs regs;
  std::vector<std::pair<int, std::uint32_t>> ref_freq;  // recorded references of ids
  std::vector<PllRatio> table;
  std::uint32_t frequency;
  std::uint32_t result;
  RctRegs after;
  std::uint32_t hz_after;
};

inline const std::vector<PllTableCase> kPllTableCases = {
    // A powered-down PLL 1 with other control bits set: they stay, the fields are replaced, the fraction
    // of a remainder below the entry is negative, and the HDMI divider follows the division of 10.
    {"Pll1NegativeFractionAndHdmiDivider",
     1,
     {{0x014, 0x81234567}, {0x018, 0x1}, {0x01C, 1}, {0x0A0, 0xABCD0003}, {0x0AC, 1}, {0x130, 0x12345678},
      {0x134, 0xFFFFFFFF}, {kHdmiOffset, 3}, {kLockOffset, kLockedAll}},
     {},
     {{6.0, 0x00000001}, {6.2, 0x0005003D}, {6.5, 0x00000002}},
     148351648,
     0,
     {{0x134, 0x68303}, {0x130, 0x3F710000}, {0x014, 0xBD30054E}, {0x018, 0xD02D005B}, {0x01C, 1},
      {0x0A0, 0xABCD000A}, {kHdmiOffset, 0}},
     148351648},
    {"Pll9FractionWithScaleAndDivide",
     9,
     {{0x054, 0x00100000}, {0x060, 2}, {0x05C, 1}, {kLockOffset, kLockedAll}},
     {},
     {{20.0, 0}, {20.5, 0x00018928}},
     245000000,
     0,
     {{0x12C, 0x69300}, {0x124, 0x3F710000}, {0x054, 0x28112008}, {0x058, 0xD5555556}, {0x060, 2}, {0x05C, 3}},
     245000000},
    // Past the last entry: the last one. The recorded 27 MHz input is pre-scaled by 2.
    {"Pll0PositiveFractionOnAnInput",
     0,
     {{0x0C8, 2}, {0x0D8, 1}, {kLockOffset, kLockedAll}},
     {{0, 27000000}},
     {{21.0, 0x00008014}},
     291234567,
     0,
     {{0x140, 0x68302}, {0x13C, 0x3F710000}, {0x0C0, 0x14100008}, {0x0C4, 0x92AB9946}, {0x0C8, 2}, {0x0CC, 1}},
     277734566},
    // No fraction when the integer part gives the frequency; PLL 6 takes no fraction and re-applies its
    // dividers, none of which has a record here.
    {"Pll6ExactEntryHasNoFraction",
     6,
     {{0x000, 0x16000000}, {0x004, 0x55555555}, {0x118, 1}, {kLockOffset, kLockedAll}},
     {},
     {{12.5, 0x00010018}},
     300000000,
     0,
     {{0x104, 0x68300}, {0x100, 0x3F770000}, {0x000, 0x18100000}, {0x004, 0}, {0x118, 2}},
     150000000},
    // N x (S + 1) wraps to 0 in 32 bits: the fraction divides by zero and saturates, to the top for a
    // remainder above 0, to the bottom below 0, and 0 for 0 / 0.
    {"FractionOfPositiveInfinitySaturatesHigh",
     1,
     {{0x01C, 1}, {0x0AC, 1}, {kLockOffset, kLockedAll}},
     {{1, 0x80000000}},
     {{0.0, 0x00008080}},
     1000000,
     0,
     {{0x134, 0x68303}, {0x130, 0x3F710000}, {0x014, 0x00101008}, {0x018, 0xFFFFFFFF}, {0x01C, 1}, {0x0A0, 1}},
     4294967295u},
    {"FractionOfNegativeInfinitySaturatesLow",
     1,
     {{0x01C, 1}, {0x0AC, 1}, {kLockOffset, kLockedAll}},
     {{1, 0x80000000}},
     {{0.0, 0x00008080}},
     3000000000u,
     0,
     {{0x134, 0x68303}, {0x130, 0x3F710000}, {0x014, 0x00101008}, {0x018, 0}, {0x01C, 1}, {0x0A0, 1}},
     4294967295u},
    {"FractionOfZeroOverZeroIsZero",
     1,
     {{0x01C, 1}, {0x0AC, 1}, {kLockOffset, kLockedAll}},
     {{1, 0x80000000}},
     {{0.0, 0x00000080}},
     1000000,
     0,
     {{0x134, 0x68303}, {0x130, 0x3F710000}, {0x014, 0x00101008}, {0x018, 0}, {0x01C, 1}, {0x0A0, 0}},
     4294967295u},
    {"FractionBeyond64BitsSaturates",
     1,
     {{0x01C, 1}, {0x0AC, 1}, {kLockOffset, kLockedAll}},
     {{1, 1}},
     {{0.0, 0x7FFFF800}},
     2000000000,
     0,
     {{0x134, 0x68303}, {0x130, 0x3F710000}, {0x014, 0x001F0008}, {0x018, 0xFFFFFFFF}, {0x01C, 1},
      {0x0A0, 0xFFFF}},
     0},
    {"FractionAbove32BitsKeepsItsLowWord",
     1,
     {{0x01C, 1}, {0x0AC, 1}, {kLockOffset, kLockedAll}},
     {},
     {{0.0, 0x00008000}},
     54000000,
     0,
     {{0x134, 0x68303}, {0x130, 0x3F710000}, {0x014, 0x00100008}, {0x018, 0x40000000}, {0x01C, 1}, {0x0A0, 1}},
     30000000},
    // Refusals before anything is written: no pre-scaled reference, and a key below the first entry.
    {"PreScalerZeroIsRefusedBeforeTheSearch",
     2,
     {{0x024, 0x16000000}, {0x030, 1}, {kLockOffset, kLockedAll}},
     {},
     {{0.0, 0x00008000}, {1.0, 0x00008000}},
     24000000,
     kMinus1,
     {},
     0},
    {"BelowTheFirstEntryIsRefused",
     6,
     {{0x000, 0x16000000}, {0x118, 1}, {kLockOffset, kLockedAll}},
     {},
     {{5.0, 0x00008004}, {6.0, 0x00008005}},
     100000000,
     kMinus1,
     {},
     276000000},
};

// kor_set_pll_registers: the image it is given, the writes it makes in order, and the image afterwards.
struct PllImage {
  std::uint32_t ctrl, ctrl2, ctrl3, frac, pre_scaler, post_scaler;
};

struct PllSequenceCase {
  const char* name;
  int id;
  std::uint32_t current_ctrl;
  PllImage image;
  RctRegs writes;
  PllImage after;
};

// The closing eight pulses of bit 0 of a control word whose bit 0 is clear.
inline RctRegs load_pulses(std::uint32_t ctrl, std::uint32_t word) {
  RctRegs w;
  for (int i = 0; i < 8; ++i) {
    w.push_back({ctrl, word});
    w.push_back({ctrl, word | 1});
    w.push_back({ctrl, word});
  }
  return w;
}

inline RctRegs join(std::vector<RctRegs> parts) {
  RctRegs all;
  for (const RctRegs& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline const std::vector<PllSequenceCase> kPllSequenceCases = {
    {"RunningWithoutPreScaler",
     6,
     0x16000000,
     {0x18100000, 0x3F770000, 0x68300, 0x12345678, 1, 2},
     join({{{0x104, 0x168308}, {0x100, 0x3F770010},
            {0x004, 0x12345678}, {0x118, 2},
            {0x000, 0x18100000}, {0x000, 0x18100001}, {0x000, 0x18100000},
            {0x104, 0x68308}, {0x100, 0x3F770000},
            {0x000, 0x18100000}, {0x000, 0x18100010}, {0x000, 0x18100000},
            {0x104, 0x68300}},
           load_pulses(0x000, 0x18100000)}),
     {0x18100000, 0x3F770000, 0x68300, 0x12345678, 1, 2}},
    {"PoweredDownWithPreScalerAndFraction",
     0,
     0x16000020,
     {0x16100028, 0x3F770000, 0x68302, 0x80000000, 2, 0x00050003},
     join({{{0x140, 0x16830A}, {0x13C, 0x3F770010},
            {0x0C0, 0x16100008}, {0x0C0, 0x16100018}, {0x0C0, 0x16100008},  // power-up, with waits
            {0x0C4, 0x80000000}, {0x0C8, 2}, {0x0CC, 0x00050003},
            {0x0C0, 0x16100008}, {0x0C0, 0x16100009}, {0x0C0, 0x16100008},  // with waits
            {0x140, 0x6830A}, {0x13C, 0x3F770000},
            {0x0C0, 0x16100008}, {0x0C0, 0x16100018}, {0x0C0, 0x16100008},
            {0x140, 0x68302}},
           load_pulses(0x0C0, 0x16100008),
           {{0x13C, 0x3F710000}}}),
     {0x16100008, 0x3F710000, 0x68302, 0x80000000, 2, 0x00050003}},
    {"RunningWithPreScalerAndFraction",
     9,
     0x28112008,
     {0x28112009, 0x3F770000, 0x69300, 0xD5555556, 2, 3},
     join({{{0x12C, 0x169308}, {0x124, 0x3F770010},
            {0x058, 0xD5555556}, {0x060, 2}, {0x05C, 3},
            {0x054, 0x28112008}, {0x054, 0x28112009}, {0x054, 0x28112008},
            {0x12C, 0x69308}, {0x124, 0x3F770000},
            {0x054, 0x28112008}, {0x054, 0x28112018}, {0x054, 0x28112008},
            {0x12C, 0x69300}},
           load_pulses(0x054, 0x28112008),
           {{0x124, 0x3F710000}}}),
     {0x28112008, 0x3F710000, 0x69300, 0xD5555556, 2, 3}},
    {"PoweredDownWithoutPreScalerOrPostScaler",
     4,
     0x00000020,
     {0x05100030, 0xFFFFFFFF, 0x00000010, 0, 1, 1},
     join({{{0x114, 0x100008}, {0x110, 0xFFFF0010},
            {0x0DC, 0x05100000}, {0x0DC, 0x05100010}, {0x0DC, 0x05100000},
            {0x0E0, 0},
            {0x0DC, 0x05100000}, {0x0DC, 0x05100001}, {0x0DC, 0x05100000},
            {0x114, 0x8}, {0x110, 0xFFFF0000},
            {0x0DC, 0x05100000}, {0x0DC, 0x05100010}, {0x0DC, 0x05100000},
            {0x114, 0x0}},
           load_pulses(0x0DC, 0x05100000)}),
     {0x05100000, 0xFFFF0000, 0, 0, 1, 1}},
};

// The lock wait of PLL 3 (lock bit 0x10) with that bit held low for a number of status reads.
struct PllLockCase {
  const char* name;
  std::uint64_t held_reads;  // ~0: forever
  std::uint32_t result;
  std::uint64_t status_reads;
  std::uint32_t countdown;
};

inline constexpr std::uint64_t kHeldForever = ~std::uint64_t{0};

inline const std::vector<PllLockCase> kPllLockCases = {
    {"LockedAtTheFirstRead", 0, 0, 1, 0xFFFF},
    {"LockedAtTheFirstPoll", 1, 0, 2, 0xFFFE},
    {"LockedAfterFivePolls", 5, 0, 6, 0xFFFA},
    {"LockedAtTheLastRead", 65534, 0, 65535, 1},
    {"GivesUpAfter65535Reads", 65535, kMinus1, 65535, 1},
    {"NeverLocks", kHeldForever, kMinus1, 65535, 1},
};

// The writes to the clock and reset block among recorded bus accesses, as offsets, in order.
inline RctRegs rct_writes_of(const std::vector<sim::Access>& accesses) {
  RctRegs w;
  for (const sim::Access& a : accesses) {
    if (a.write && a.addr >= sim::Rct::kBase && a.addr < sim::Rct::kBase + sim::Rct::kSize) {
      w.push_back({a.addr - sim::Rct::kBase, a.value});
    }
  }
  return w;
}

// The last value written to each register: which registers were written, and what they hold.
inline std::map<std::uint32_t, std::uint32_t> last_values(const RctRegs& writes) {
  std::map<std::uint32_t, std::uint32_t> m;
  for (const auto& [offset, value] : writes) m[offset] = value;
  return m;
}

// Cases print as their names in test listings, and name their parameterised tests.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& p) {
  return p.param.name;
}
inline void PrintTo(const PllCallCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const PllSearchCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const PllTableCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const PllSequenceCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const PllLockCase& c, std::ostream* os) { *os << c.name; }

}  // namespace kf::test
