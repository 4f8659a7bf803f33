// The board of a kilnflash-sim run as its options and its scenario file give it, before parsing.
#pragma once
#include <string>
#include <vector>

namespace kf::emu {

struct BoardOptions {
  std::string boot, sysconfig;
  std::vector<std::string> set_regs;
  std::string nand, banks, bad_blocks, seed;
  std::vector<std::string> faults;
  std::string uart_input;
};

// Reads a scenario file: a JSON object whose keys are the board options without their dashes ("boot",
// "sysconfig", "set-reg", "nand", "banks", "bad-blocks", "fault", "seed", "uart-input"), values as the
// options take them (numbers may be JSON numbers; "set-reg", "fault" and "bad-blocks" may be arrays).
// What the command line gives wins over the file; list options of both are kept, the file's first.
// Throws std::runtime_error with a one-line message for an unreadable file, bad JSON or an unknown key.
void merge_scenario_file(const std::string& path, BoardOptions& opts);

}  // namespace kf::emu
