// Portable form of memcmp for host builds: the same contract and the same steps as the ARM routine,
// aligned words where both pointers share their offset within a word, bytes elsewhere.
#include <cstring>

#include "bld/memcmp.h"

namespace kf {

std::int32_t memcmp(const void* a, const void* b, std::int32_t n) {
  const auto* pa = static_cast<const std::uint8_t*>(a);
  const auto* pb = static_cast<const std::uint8_t*>(b);
  constexpr std::uintptr_t WORD_MASK = sizeof(std::uint32_t) - 1;
  std::int32_t i = 0;
  if (((reinterpret_cast<std::uintptr_t>(pa) ^ reinterpret_cast<std::uintptr_t>(pb)) & WORD_MASK) == 0) {
    for (; i < n && (reinterpret_cast<std::uintptr_t>(pa + i) & WORD_MASK) != 0; ++i) {
      if (pa[i] != pb[i]) return -1;
    }
    for (; n - i >= 4; i += 4) {
      std::uint32_t wa, wb;
      std::memcpy(&wa, pa + i, 4);
      std::memcpy(&wb, pb + i, 4);
      if (wa != wb) return -1;
    }
  }
  for (; i < n; ++i) {
    if (pa[i] != pb[i]) return -1;
  }
  return 0;
}

}  // namespace kf
