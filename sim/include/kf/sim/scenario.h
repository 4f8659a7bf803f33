// What the simulated board is: fitted parts, boot type, reset values and faults. Tests build one in code;
// kilnflash-sim takes it from options and from a scenario file.
#pragma once
#include <cstdint>
#include <map>

namespace kf::sim {

struct Scenario {
  // Register values given before the run starts (physical address -> value).
  std::map<std::uint32_t, std::uint32_t> set_regs;
};

}  // namespace kf::sim
