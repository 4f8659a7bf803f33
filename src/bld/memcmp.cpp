// Byte comparison used as an equality test by the read-back checks.
#include "bld/memcmp.h"

namespace kf {

std::int32_t memcmp(const void* a, const void* b, std::int32_t n) {
  const auto* pa = static_cast<const std::uint8_t*>(a);
  const auto* pb = static_cast<const std::uint8_t*>(b);
  for (std::int32_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return -1;
  }
  return 0;
}

}  // namespace kf
