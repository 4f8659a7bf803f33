// Cases for the block copy and fill routines, shared by the host tests of their portable forms and the
// emulated-core tests of their ARM forms: every pair of source and destination word offsets, every
// length up to 100 and the lengths around the routines' 4-, 12-, 16-, 32- and 128-byte steps, with
// guard bytes on both sides of the destination. The string routines take strings of lengths around the
// word size at every pair of offsets, with copy bounds below, at and above the string's length. The
// comparison takes every pair of offsets, equal ranges of the lengths around its word and 32-byte steps
// between bytes that differ outside them, and ranges that differ at one position, each position in turn.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kf::test {

struct MemoryCase {
  std::uint32_t dst_offset;  // byte offset of the destination within its word, 0 to 3
  std::uint32_t src_offset;  // the same for the source (copies only)
  std::int32_t n;
};

inline std::string describe(const MemoryCase& c) {
  return "dst offset " + std::to_string(c.dst_offset) + ", src offset " + std::to_string(c.src_offset) +
         ", n " + std::to_string(c.n);
}

inline std::vector<std::int32_t> memory_lengths() {
  std::vector<std::int32_t> lengths;
  for (std::int32_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (std::int32_t step : {112, 128, 160, 256, 260, 384, 1024, 4096}) {
    for (std::int32_t n = step - 3; n <= step + 3; ++n) lengths.push_back(n);
  }
  return lengths;
}

inline std::vector<MemoryCase> copy_cases() {
  std::vector<MemoryCase> cases;
  for (std::uint32_t d = 0; d < 4; ++d)
    for (std::uint32_t s = 0; s < 4; ++s)
      for (std::int32_t n : memory_lengths()) cases.push_back({d, s, n});
  return cases;
}

inline std::vector<MemoryCase> fill_cases() {
  std::vector<MemoryCase> cases;
  for (std::uint32_t d = 0; d < 4; ++d)
    for (std::int32_t n : memory_lengths()) cases.push_back({d, 0, n});
  return cases;
}

// A destination or source area: guard bytes, the word offset, the n bytes of the case, guard bytes.
// Areas start word-aligned; the content is a seeded pattern, so that a byte copied from the wrong
// place or written outside the range shows.
inline constexpr std::uint32_t kGuardBytes = 36;

inline std::uint32_t area_bytes(const MemoryCase& c) {
  return kGuardBytes + 3 + static_cast<std::uint32_t>(c.n) + kGuardBytes;
}

inline std::vector<std::uint8_t> pattern(std::uint32_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

struct MemoryFrame {
  std::vector<std::uint8_t> src;       // source area (copies only)
  std::vector<std::uint8_t> dst;       // destination area before the call
  std::vector<std::uint8_t> expected;  // destination area after a correct call
  std::uint32_t src_at;                // index of the first source byte in src
  std::uint32_t dst_at;                // index of the first destination byte in dst
};

inline MemoryFrame copy_frame(const MemoryCase& c) {
  MemoryFrame f;
  f.src = pattern(area_bytes(c), 2 * static_cast<std::uint32_t>(c.n) + 1);
  f.dst = pattern(area_bytes(c), 2 * static_cast<std::uint32_t>(c.n) + 2);
  f.src_at = kGuardBytes + c.src_offset;
  f.dst_at = kGuardBytes + c.dst_offset;
  f.expected = f.dst;
  for (std::int32_t i = 0; i < c.n; ++i) f.expected[f.dst_at + i] = f.src[f.src_at + i];
  return f;
}

inline MemoryFrame fill_frame(const MemoryCase& c, std::uint8_t value) {
  MemoryFrame f;
  f.dst = pattern(area_bytes(c), static_cast<std::uint32_t>(c.n) + 7);
  f.dst_at = kGuardBytes + c.dst_offset;
  f.src_at = 0;
  f.expected = f.dst;
  for (std::int32_t i = 0; i < c.n; ++i) f.expected[f.dst_at + i] = value;
  return f;
}

struct StringCase {
  std::uint32_t dst_offset;
  std::uint32_t src_offset;
  std::uint32_t len;  // bytes in front of the source's terminating zero
  std::uint32_t n;    // the copy's bound
};

inline std::string describe(const StringCase& c) {
  return "dst offset " + std::to_string(c.dst_offset) + ", src offset " + std::to_string(c.src_offset) +
         ", len " + std::to_string(c.len) + ", n " + std::to_string(c.n);
}

inline std::vector<StringCase> string_cases() {
  std::vector<StringCase> cases;
  for (std::uint32_t d = 0; d < 4; ++d)
    for (std::uint32_t s = 0; s < 4; ++s)
      for (std::uint32_t len : {0u, 1u, 3u, 4u, 5u, 17u, 64u})
        for (std::uint32_t n : {0u, len / 2, len, len + 1, len + 9}) cases.push_back({d, s, len, n});
  return cases;
}

// The source holds no zero but the terminator, so a copy that runs past it shows; the expected
// destination comes from the host C library's strncpy.
inline MemoryFrame string_frame(const StringCase& c) {
  MemoryFrame f;
  f.src = pattern(kGuardBytes + 3 + c.len + 1 + kGuardBytes, 3 * c.len + c.n + 5);
  for (auto& b : f.src) b = b == 0 ? 0x5A : b;
  f.src_at = kGuardBytes + c.src_offset;
  f.src[f.src_at + c.len] = 0;
  f.dst = pattern(kGuardBytes + 3 + c.n + kGuardBytes, c.len + 7 * c.n + 11);
  f.dst_at = kGuardBytes + c.dst_offset;
  f.expected = f.dst;
  std::strncpy(reinterpret_cast<char*>(f.expected.data() + f.dst_at),
               reinterpret_cast<const char*>(f.src.data() + f.src_at), c.n);
  return f;
}

struct CompareCase {
  std::uint32_t a_offset;  // byte offset of each range within its word, 0 to 3
  std::uint32_t b_offset;
  std::int32_t n;
  std::int32_t differ_at;  // the one position where the ranges differ, -1 for none
};

inline std::string describe(const CompareCase& c) {
  return "a offset " + std::to_string(c.a_offset) + ", b offset " + std::to_string(c.b_offset) + ", n " +
         std::to_string(c.n) + ", differ at " + std::to_string(c.differ_at);
}

inline std::vector<CompareCase> compare_cases() {
  std::vector<CompareCase> cases;
  for (std::uint32_t a = 0; a < 4; ++a) {
    for (std::uint32_t b = 0; b < 4; ++b) {
      for (std::int32_t n = 0; n <= 40; ++n) cases.push_back({a, b, n, -1});
      for (std::int32_t n : {63, 64, 65, 95, 96, 97, 127, 128, 129, 2048}) cases.push_back({a, b, n, -1});
      for (std::int32_t at = 0; at < 100; ++at) cases.push_back({a, b, 100, at});
    }
  }
  return cases;
}

// Two areas: the same bytes over the n bytes of the case (but the differing one), other bytes in the
// guards on both sides, so that a comparison that reads past either end finds a difference.
struct CompareFrame {
  std::vector<std::uint8_t> a, b;
  std::uint32_t a_at, b_at;  // index of each range's first byte
};

inline CompareFrame compare_frame(const CompareCase& c) {
  CompareFrame f;
  const std::uint32_t n = static_cast<std::uint32_t>(c.n);
  const std::uint32_t size = kGuardBytes + 3 + n + kGuardBytes;
  f.a = pattern(size, 3 * n + 1);
  f.b = pattern(size, 3 * n + 2);
  f.a_at = kGuardBytes + c.a_offset;
  f.b_at = kGuardBytes + c.b_offset;
  for (std::uint32_t i = 0; i < n; ++i) f.b[f.b_at + i] = f.a[f.a_at + i];
  for (std::uint32_t i = 1; i <= kGuardBytes; ++i) {
    f.b[f.b_at - i] = static_cast<std::uint8_t>(~f.a[f.a_at - i]);
    f.b[f.b_at + n - 1 + i] = static_cast<std::uint8_t>(~f.a[f.a_at + n - 1 + i]);
  }
  if (c.differ_at >= 0) {
    // Larger and smaller in turn, so that neither sign of a byte difference goes unseen.
    std::uint8_t& v = f.b[f.b_at + static_cast<std::uint32_t>(c.differ_at)];
    v = static_cast<std::uint8_t>(c.differ_at % 2 ? v - 1 : v + 1);
  }
  return f;
}

// Where two areas first differ, relative to the first destination byte ("none" when they are equal),
// so that a failure says whether a guard byte or a byte of the range went wrong.
inline std::string first_difference(const std::vector<std::uint8_t>& got, const MemoryFrame& f) {
  for (std::size_t i = 0; i < got.size() && i < f.expected.size(); ++i) {
    if (got[i] != f.expected[i]) return "byte " + std::to_string(static_cast<long>(i) - f.dst_at);
  }
  return got.size() == f.expected.size() ? "none" : "size";
}

}  // namespace kf::test
