// The NAND part table of the simulator front end, built from the firmware's device table.
#pragma once
#include <vector>

#include "kf/sim/nand_part.h"

namespace kf::emu {

const std::vector<sim::PartRecord>& nand_part_table();  // slot order
const sim::PartRecord& nand_default_part();             // the firmware's built-in default part

}  // namespace kf::emu
