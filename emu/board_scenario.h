// The simulated board that kilnflash-sim's board options describe.
#pragma once
#include <cstdint>
#include <string>

#include "emu/board_options.h"
#include "kf/sim/scenario.h"

namespace kf::emu {

// The scenario of the board options (the command line's, with a scenario file merged in). Throws
// std::invalid_argument with a one-line message that names the bad option and value.
sim::Scenario build_scenario(const BoardOptions& board);

// A 32-bit option value, decimal or 0x-hex; throws std::invalid_argument naming `what` otherwise.
std::uint32_t parse_word(const std::string& text, const char* what);

}  // namespace kf::emu
