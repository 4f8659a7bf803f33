// Register contents of the clock and reset block and the PLL frequencies they must read back as, for the
// host build and for the image on the emulated core alike: the same bits from both, including fractions,
// pre-scaler 0, a post-scaler that wraps to 0 and results above 2^32. Each case lists the registers it
// needs over a block that reads 0 elsewhere; the expected values follow the double-precision steps in
// their fixed order (multiplier, times the pre-scaled reference, times the scale, divided by the
// post-scaler times the divide), then truncation with saturation.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace kf::test {

struct PllCase {
  const char* name;
  int id;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regs;  // offset in the block -> value
  std::uint32_t hz;                // kor_get_pll_frequency(id)
  std::uint32_t hz_without_post;   // kor_get_pll_frequency_without_postscaler(id)
};

inline const std::vector<PllCase> kPllCases = {
    {"CoreWorkedValue", 6, {{0x000, 0x16000000}, {0x118, 0x1}}, 276000000u, 552000000u},
    {"ApbWorkedValue", 7, {{0x000, 0x16000000}, {0x118, 0x1}}, 138000000u, 552000000u},
    {"AhbReadsAsCore", 10, {{0x000, 0x16000000}, {0x118, 0x1}}, 276000000u, 552000000u},
    {"Id8UsesThePostScalerRegister", 8, {{0x000, 0x16000000}, {0x118, 0x1}}, 552000000u, 552000000u},
    {"HalfFractionBelowNextInteger", 6, {{0x000, 0x16000008}, {0x004, 0x80000000}, {0x118, 0x1}},
     270000000u, 540000000u},
    {"FractionIgnoredWithoutEnable", 6, {{0x000, 0x16000000}, {0x004, 0x80000000}, {0x118, 0x1}},
     276000000u, 552000000u},
    {"NegativeQuarterFraction", 6, {{0x000, 0x16000008}, {0x004, 0xC0000000}, {0x118, 0x1}},
     273000000u, 546000000u},
    {"FractionRounding", 1, {{0x014, 0x1A000008}, {0x018, 0x12345678}, {0x01C, 0x1}, {0x0A0, 0x3}},
     216568888u, 649706666u},
    {"FractionWithScaleAndDivide", 9, {{0x054, 0x31062008}, {0x058, 0x9ABCDEF1}, {0x05C, 0x7}, {0x060, 0x5}},
     14577632u, 102043428u},
    {"StepOrderScaleBeforeDivide", 0, {{0x0C0, 0x390AA008}, {0x0C4, 0xFD800000}, {0x0C8, 0x3}, {0x0CC, 0xF}},
     30928125u, 463921875u},
    {"PreScalerZero", 2, {{0x024, 0x16000000}, {0x030, 0x1}, {0x04C, 0x0}}, 0u, 0u},
    {"PreScalerTruncates", 9, {{0x054, 0x09000000}, {0x05C, 0x1}, {0x060, 0x7}}, 34285710u, 34285710u},
    {"PreScalerUpperBitsIgnored", 9, {{0x054, 0x09000000}, {0x05C, 0x1}, {0x060, 0x10001}}, 240000000u, 240000000u},
    {"CorePostScalerWrapsToZero", 6, {{0x000, 0x16000000}, {0x118, 0x8000}}, 4294967295u, 552000000u},
    {"ApbPostScalerWrapsToZero", 7, {{0x000, 0x16000000}, {0x118, 0x4000}}, 4294967295u, 552000000u},
    {"CoreLargePostScaler", 6, {{0x000, 0x16000000}, {0x118, 0x4000}}, 16845u, 552000000u},
    {"ZeroOverZeroGivesZero", 9, {{0x054, 0x16000000}, {0x05C, 0x0}, {0x060, 0x0}}, 0u, 0u},
    {"AboveTwoTo32Saturates", 5, {{0x0DC, 0x6F001000}}, 4294967295u, 4294967295u},
    {"Id4PostScalerIsTwo", 4, {{0x0DC, 0x6F001000}}, 2688000000u, 4294967295u},
    {"AboveTwoTo31", 3, {{0x0E4, 0x7F0FF000}, {0x1F4, 0x1}}, 3072000000u, 3072000000u},
    {"ScaleAndDivideFields", 3, {{0x0E4, 0x0F042000}, {0x1F4, 0x3}}, 76800000u, 230400000u},
    {"HaltBitGivesZero", 6, {{0x000, 0x16000010}, {0x118, 0x1}}, 0u, 0u},
    {"PowerDownGivesZero", 6, {{0x000, 0x16000020}, {0x118, 0x1}}, 0u, 0u},
    {"HdmiDividerSelect0", 11, {{0x014, 0x08000000}, {0x01C, 0x1}, {0x0A0, 0x8}, {0x348, 0x0}},
     216000000u, 216000000u},
    {"HdmiDividerSelect1", 11, {{0x014, 0x08000000}, {0x01C, 0x1}, {0x0A0, 0x8}, {0x348, 0x1}},
     216000000u, 216000000u},
    {"HdmiDividerSelect2", 11, {{0x014, 0x08000000}, {0x01C, 0x1}, {0x0A0, 0x8}, {0x348, 0x2}},
     108000000u, 216000000u},
    {"HdmiDividerSelect3", 11, {{0x014, 0x08000000}, {0x01C, 0x1}, {0x0A0, 0x8}, {0x348, 0x3}},
     54000000u, 216000000u},
    {"Pll0FromPll1Output", 0, {{0x014, 0x08000000}, {0x01C, 0x1}, {0x0A0, 0x8}, {0x0C0, 0x01000000}, {0x0C8, 0x1},
      {0x0CC, 0x1}, {0x0D4, 0x1}, {0x1D4, 0x1}},
     54000000u, 54000000u},
    {"Pll0FromPll1FractionalOutput", 0, {{0x014, 0x08000008}, {0x018, 0x2AAAAAAB}, {0x01C, 0x1}, {0x0A0, 0x7},
      {0x0C0, 0x03000008}, {0x0C4, 0x40000001}, {0x0C8, 0x2}, {0x0CC, 0x1}, {0x1D4, 0x1}},
     66785711u, 66785711u},
};

}  // namespace kf::test
