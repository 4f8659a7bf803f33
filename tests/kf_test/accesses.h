// Short forms for expected bus accesses in tests of firmware modules.
#pragma once
#include <cstdint>
#include <vector>

#include "kf/sim/bus.h"

namespace kf::test {

inline sim::Access wr(std::uint32_t addr, std::uint32_t v) { return {addr, 4, true, v}; }
inline sim::Access rd(std::uint32_t addr, std::uint32_t v) { return {addr, 4, false, v}; }

// The writes among recorded accesses, in bus order.
inline std::vector<sim::Access> writes_of(const std::vector<sim::Access>& all) {
  std::vector<sim::Access> w;
  for (const sim::Access& a : all) {
    if (a.write) w.push_back(a);
  }
  return w;
}

}  // namespace kf::test
