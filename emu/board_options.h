// The board of a kilnflash-sim run as its options and its scenario file give it, before parsing. Each
// board option is described once; its command-line option and its scenario-file key are made from that.
#pragma once
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace kf::emu {

struct BoardOptions {
  std::string boot, sysconfig;
  std::vector<std::string> set_regs;
  std::string uart_input;
  std::string nand, banks, bad_blocks, seed;
  std::vector<std::string> faults;
  std::vector<std::string> spi_devices;
  // Each "[H:]VALUE": for SD slot H (0 or 1, default 0); a later value for a slot replaces an earlier one,
  // faults add up.
  std::vector<std::string> sd_cards, sd_sizes, sd_bus_lines, sd_max_clocks, sd_images, sd_faults;
};

// How a board option takes its values, on the command line and in a scenario file.
enum class OptionKind {
  value,       // one value; the command line's wins over the file's
  repeated,    // any number of values; the file's come first, then the command line's
  comma_list,  // one list B,B,... (in a file also a JSON array); the command line's wins over the file's
};

struct BoardOption {
  const char* key;         // "bad-blocks": the option --bad-blocks and the scenario-file key "bad-blocks"
  const char* value_name;  // "B,B,...": the option's value in --help and in the README's option table
  std::string help;
  OptionKind kind;
  std::variant<std::string BoardOptions::*, std::vector<std::string> BoardOptions::*> field;  // a list: repeated
  const char* excludes = nullptr;  // key of an option that cannot be given beside this one
};

// Every board option, in the order of --help.
std::span<const BoardOption> board_options();

// Adds every board option to the command line, each bound to its field of `opts`.
void add_board_options(CLI::App& app, BoardOptions& opts);

// Reads a scenario file: a JSON object whose keys are the board options' keys, values as the options take
// them (numbers may be JSON numbers; repeated and comma-list options may be arrays). What the command line
// gives wins over the file; repeated options of both are kept, the file's first. Throws std::runtime_error
// with a one-line message for an unreadable file, bad JSON, a key given twice or an unknown key.
void merge_scenario_file(const std::string& path, BoardOptions& opts);

// Throws std::invalid_argument when two options that exclude each other are both given (by the command
// line and the scenario file together).
void check_exclusions(const BoardOptions& opts);

}  // namespace kf::emu
