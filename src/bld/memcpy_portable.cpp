// Portable form of memcpy for host builds: the same contract as the ARM routine, byte by byte.
#include "bld/memcpy.h"

namespace kf {

void* memcpy(void* dst, const void* src, std::int32_t n) {
  auto* d = static_cast<std::uint8_t*>(dst);
  const auto* s = static_cast<const std::uint8_t*>(src);
  for (std::int32_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

}  // namespace kf
