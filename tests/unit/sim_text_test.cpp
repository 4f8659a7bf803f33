// The number syntax that every host tool reads and the hex words that they print.
#include <gtest/gtest.h>

#include "kf/sim/text.h"

namespace kf::sim {
namespace {

TEST(HostText, NumbersAreWholeDecimalOr0xHex) {
  const struct {
    const char* text;
    // The limit is inclusive: 4294967295 passes with a limit of UINT32_MAX, while "5" is refused
    // with a limit of 4.
    std::uint64_t max;
    // An empty optional means the text is refused, which keeps a refusal distinct from a valid 0.
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", UINT64_MAX, 0},
      {"010", UINT64_MAX, 10},  // never octal
      {"0x1F", UINT64_MAX, 31},
      {"0X1f", UINT64_MAX, 31},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, {}},
      {"0x10000000000000000", UINT64_MAX, {}},
      {"4294967295", UINT32_MAX, UINT32_MAX},
      {"0x100000000", UINT32_MAX, {}},
      {"5", 4, {}},
      {"", UINT64_MAX, {}},
      {"0x", UINT64_MAX, {}},
      {" 1", UINT64_MAX, {}},
      {"1 ", UINT64_MAX, {}},
      {"+1", UINT64_MAX, {}},
      {"-1", UINT64_MAX, {}},
      {"0x-1", UINT64_MAX, {}},
      {"12abc", UINT64_MAX, {}},
      {"0x1g", UINT64_MAX, {}},
      {"1e3", UINT64_MAX, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.text, c.max), c.value) << '"' << c.text << '"';
}

// The digit count, 8 unless given, is a minimum: 0xABC is padded with zeros to eight digits, while
// 0x123456789 keeps its nine. The upper-case flag changes the digits and leaves the "0x" prefix in
// lower case.
TEST(HostText, HexWordsHaveTheirDigitsAndCase) {
  EXPECT_EQ(hex(0xABC), "0x00000abc");
  EXPECT_EQ(hex(0xFF, 2), "0xff");
  EXPECT_EQ(hex(0xECF10095, 8, true), "0xECF10095");
  EXPECT_EQ(hex(0x123456789ull), "0x123456789");
}

}  // namespace
}  // namespace kf::sim
