// The portable forms of memcpy, bzero and memcmp against the cases that the ARM forms run on the
// emulated core, strlen and strncpy on the same cases as on the core, and memcmp as the equality test
// of the read-back checks.
#include <gtest/gtest.h>

#include "bld/memcmp.h"
#include "bld/memcpy.h"
#include "bld/memset.h"
#include "kf_test/memory_cases.h"

namespace kf {
namespace {

TEST(Memcpy, CopiesEveryAlignmentAndLengthWithoutTouchingTheGuardsAndReturnsTheDestination) {
  for (const auto& c : test::copy_cases()) {
    auto f = test::copy_frame(c);
    // The routine writes into a copy, so the frame keeps the expected bytes that first_difference
    // checks the result against.
    auto dst = f.dst;
    const auto src = f.src;
    void* result = memcpy(dst.data() + f.dst_at, src.data() + f.src_at, c.n);
    ASSERT_EQ(test::first_difference(dst, f), "none") << test::describe(c);
    ASSERT_EQ(result, dst.data() + f.dst_at) << test::describe(c);
    // The source is compared as a whole with the frame's, so a stray write anywhere in it fails,
    // not just one inside the copied range.
    ASSERT_EQ(src, f.src) << test::describe(c);
  }
}

TEST(Bzero, ZeroesEveryAlignmentAndLengthWithoutTouchingTheGuards) {
  for (const auto& c : test::fill_cases()) {
    auto f = test::fill_frame(c, 0);
    auto dst = f.dst;
    // No result is checked here, unlike for memcpy and strncpy; the frame built with fill value 0
    // is the whole expectation.
    bzero(dst.data() + f.dst_at, c.n);
    ASSERT_EQ(test::first_difference(dst, f), "none") << test::describe(c);
  }
}

TEST(Strlen, CountsTheBytesInFrontOfTheZeroAtEveryOffset) {
  for (const auto& c : test::string_cases()) {
    const auto f = test::string_frame(c);
    ASSERT_EQ(strlen(reinterpret_cast<const char*>(f.src.data() + f.src_at)), c.len) << test::describe(c);
  }
}

TEST(Strncpy, CopiesUpToTheZeroPadsWithZerosToTheBoundAndReturnsTheDestination) {
  for (const auto& c : test::string_cases()) {
    const auto f = test::string_frame(c);
    auto dst = f.dst;
    // Kept in a variable because the returned pointer must equal the start of the destination, not
    // the end of the copied text.
    char* to = reinterpret_cast<char*>(dst.data() + f.dst_at);
    char* result = strncpy(to, reinterpret_cast<const char*>(f.src.data() + f.src_at), c.n);
    ASSERT_EQ(test::first_difference(dst, f), "none") << test::describe(c);
    ASSERT_EQ(result, to) << test::describe(c);
  }
}

TEST(Memcmp, IsZeroExactlyWhenTheRangesAreEqualAndNegativeAtAnyDifference) {
  // The arrays differ from this one in a single byte each: last_differs at index 3, first_lower at
  // index 0, tail_differs at index 4. With n = 4 only indices 0 to 3 count, so tail_differs still
  // compares equal.
  const std::uint8_t a[] = {1, 2, 3, 4, 9};
  const std::uint8_t last_differs[] = {1, 2, 3, 5, 9};
  const std::uint8_t first_lower[] = {0, 2, 3, 4, 9};
  const std::uint8_t tail_differs[] = {1, 2, 3, 4, 8};
  struct Case {
    const char* name;
    const std::uint8_t* b;
    std::int32_t n;
    bool equal;
  } cases[] = {
      {"equal ranges", a, 5, true},
      {"n = 0 with differing bytes", last_differs, 0, true},
      {"last of four bytes larger", last_differs, 4, false},
      {"first byte smaller", first_lower, 4, false},
      {"difference beyond n", tail_differs, 4, true},
  };
  for (const auto& c : cases) {
    if (c.equal) {
      EXPECT_EQ(memcmp(a, c.b, c.n), 0) << c.name;
    } else {
      // Negative whichever side holds the larger byte: callers test "< 0" for "differs".
      EXPECT_LT(memcmp(a, c.b, c.n), 0) << c.name;
      // With n = 4, last_differs holds 5 against 4 at index 3. A three-way compare would give
      // opposite signs for the two orders, so asking for a negative result in both rules it out.
      EXPECT_LT(memcmp(c.b, a, c.n), 0) << c.name << ", swapped";
    }
  }
}

TEST(Memcmp, IsZeroForEqualRangesAndNegativeAtADifferenceAtEveryAlignmentAndPosition) {
  for (const auto& c : test::compare_cases()) {
    const auto f = test::compare_frame(c);
    const std::uint8_t* a = f.a.data() + f.a_at;
    const std::uint8_t* b = f.b.data() + f.b_at;
    // A negative differ_at stands for a case whose two ranges are equal.
    if (c.differ_at < 0) {
      ASSERT_EQ(memcmp(a, b, c.n), 0) << test::describe(c);
      ASSERT_EQ(memcmp(b, a, c.n), 0) << test::describe(c) << ", swapped";
    } else {
      ASSERT_LT(memcmp(a, b, c.n), 0) << test::describe(c);
      ASSERT_LT(memcmp(b, a, c.n), 0) << test::describe(c) << ", swapped";
    }
  }
}

TEST(Memcmp, FindsASingleFlippedBitAnywhereInAPage) {
  auto page = test::pattern(2048 + 64, 5);
  // The last position, 2111, is the final byte of the 2048 + 64 = 2112, so a compare that stops
  // short of the end misses it.
  for (std::size_t at : {std::size_t{0}, std::size_t{511}, std::size_t{2047}, std::size_t{2111}}) {
    auto copy = page;
    // XOR changes the byte whatever the pattern put there, whereas storing a fixed value could
    // happen to match it.
    copy[at] ^= 0x10;
    EXPECT_LT(memcmp(page.data(), copy.data(), static_cast<std::int32_t>(page.size())), 0) << at;
    // The length ends just in front of the flipped byte: for 511 it covers bytes 0 to 510. For
    // position 0 it is an empty compare, which must also give 0.
    EXPECT_EQ(memcmp(page.data(), copy.data(), static_cast<std::int32_t>(at)), 0) << at;
  }
}

}  // namespace
}  // namespace kf
