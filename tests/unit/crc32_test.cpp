// CRC-32 against zlib's crc32, the standard implementation of the same checksum.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "bld/crc32.h"

namespace kf {
namespace {

// Compares the checksum and its lookup table with zlib, first on fixed values, then on short
// buffers at each alignment, then on long random ones. The zlib side starts from 0, so both sides
// are one-shot checksums of a complete buffer. The random generators have fixed seeds, which makes
// a failing offset and length reproducible.
std::uint32_t zlib_crc32(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

TEST(Crc32, KnownValues) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint8_t zero[] = {0};
  // The nine ASCII digits are the customary check input for CRC-32, and this is its published
  // check value.
  EXPECT_EQ(crc32(digits, sizeof digits), 0xCBF43926u);
  EXPECT_EQ(crc32(zero, 1), 0xD202EF8Du);
  EXPECT_EQ(crc32(nullptr, 0), 0u);  // an empty buffer is not read
}

TEST(Crc32, TableIsTheStandardReflectedTable) {
  const auto* standard = get_crc_table();
  for (std::size_t i = 0; i < crc32_tab.size(); ++i) ASSERT_EQ(crc32_tab[i], standard[i]) << i;
}

TEST(Crc32, MatchesZlibAtEveryAlignmentForEveryLengthUpToSixtyFour) {
  std::mt19937 rng(7);
  // Room for the longest length, 64, at the largest offset, 3.
  std::vector<std::uint8_t> data(3 + 64);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t at = 0; at < 4; ++at) {
    for (std::size_t n = 0; n <= 64; ++n) {
      ASSERT_EQ(crc32(data.data() + at, static_cast<std::uint32_t>(n)), zlib_crc32(data.data() + at, n))
          << "offset " << at << ", length " << n;
    }
  }
}

TEST(Crc32, MatchesZlibOverRandomBuffersLengthsAndOffsets) {
  std::mt19937 rng(20240501);
  std::vector<std::uint8_t> data(6 * 1024 * 1024 + 3);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  EXPECT_EQ(crc32(data.data(), static_cast<std::uint32_t>(data.size())),
            zlib_crc32(data.data(), data.size()));
  std::uniform_int_distribution<std::size_t> length(1, 70000), offset(0, 7);
  for (int i = 0; i < 200; ++i) {
    // The first 64 rounds take lengths 1 to 64 in turn at random offsets; later ones draw up to
    // 70000 bytes.
    const std::size_t at = offset(rng), n = i < 64 ? static_cast<std::size_t>(i + 1) : length(rng);
    ASSERT_EQ(crc32(data.data() + at, static_cast<std::uint32_t>(n)), zlib_crc32(data.data() + at, n))
        << "offset " << at << ", length " << n;
  }
}

}  // namespace
}  // namespace kf
