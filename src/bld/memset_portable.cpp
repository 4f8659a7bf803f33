// Portable form of bzero for host builds: the same contract as the ARM routine, byte by byte.
#include "bld/memset.h"

namespace kf {

void bzero(void* buf, std::int32_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  for (std::int32_t i = 0; i < n; ++i) p[i] = 0;
}

}  // namespace kf
