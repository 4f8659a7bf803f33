// What the simulated board is: fitted parts, boot type, reset values and faults. Tests build one in code;
// kilnflash-sim takes it from options and from a scenario file.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "kf/sim/nand_fault.h"
#include "kf/sim/nand_part.h"

namespace kf::sim {

// The NAND flash on the board: the part, its factory-bad blocks (numbered over all banks), its faults and
// the seed of the random fault stream.
struct NandScenario {
  PartDescription part = default_part();
  std::vector<std::uint32_t> bad_blocks;
  std::vector<Fault> faults;
  std::uint64_t seed = 0;
  NandTiming timing;
};

struct Scenario {
  // Register values given before the run starts (physical address -> value).
  std::map<std::uint32_t, std::uint32_t> set_regs;
  NandScenario nand;
};

}  // namespace kf::sim
