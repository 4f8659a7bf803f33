// Parsing kilnflash-sim's board options into the scenario of the simulated board.
#include "emu/board_scenario.h"

#include <optional>
#include <stdexcept>

#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "kf/sim/text.h"

namespace kf::emu {

std::uint32_t parse_word(const std::string& text, const char* what) {
  const auto v = sim::parse_number(text, 0xFFFFFFFFu);
  if (!v) throw std::invalid_argument(std::string(what) + " '" + text + "' is not a 32-bit number (decimal or 0x-hex)");
  return static_cast<std::uint32_t>(*v);
}

sim::Scenario build_scenario(const BoardOptions& board) {
  check_exclusions(board);
  sim::Scenario scenario;
  if (!board.boot.empty() && !scenario.set_boot(board.boot)) {
    throw std::invalid_argument("--boot '" + board.boot + "': expected nand, sd or spi");
  }
  if (!board.sysconfig.empty()) scenario.sysconfig = parse_word(board.sysconfig, "--sysconfig");
  for (const std::string& r : board.set_regs) {
    if (!scenario.add_set_reg(r)) {
      throw std::invalid_argument("--set-reg '" + r + "': expected ADDR=VALUE, decimal or 0x-hex");
    }
  }
  std::optional<unsigned> bank_count;
  if (!board.banks.empty()) bank_count = sim::parse_banks(board.banks);
  scenario.nand.part = sim::select_part(board.nand, bank_count, sim::nand_part_table(), sim::nand_default_part());
  if (!board.bad_blocks.empty()) scenario.nand.bad_blocks = sim::parse_block_list(board.bad_blocks);
  for (const std::string& f : board.faults) scenario.nand.faults.push_back(sim::parse_fault_spec(f));
  if (!board.seed.empty()) scenario.nand.seed = sim::parse_seed(board.seed);
  for (const std::string& d : board.spi_devices) {
    if (!scenario.add_spi_device(d)) {
      throw std::invalid_argument("--spi-device '" + d + "': expected CS=echo, CS=zero or CS=FILE, CS 0 to 7");
    }
  }
  return scenario;
}

}  // namespace kf::emu
