// The NAND parts that the host tools fit and read by name or ID word: the firmware's device table in its
// slot order, under its record names, and its built-in default part.
#pragma once
#include <vector>

#include "kf/sim/nand_part.h"

namespace kf::sim {

const std::vector<PartRecord>& nand_part_table();  // slot order
const PartRecord& nand_default_part();             // the firmware's built-in default part

}  // namespace kf::sim
