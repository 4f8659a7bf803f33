// Parsing kilnflash-sim's board options into the scenario of the simulated board.
#include "emu/board_scenario.h"

#include <array>
#include <string_view>
#include <optional>
#include <stdexcept>

#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "kf/sim/sd_card.h"
#include "kf/sim/sd_options.h"
#include "kf/sim/text.h"

namespace kf::emu {

// The limit handed to parse_number is the largest 32-bit value, so the cast below loses nothing.
// `what` opens the error message and is the option's name in build_scenario.
std::uint32_t parse_word(const std::string& text, const char* what) {
  const auto v = sim::parse_number(text, 0xFFFFFFFFu);
  if (!v) throw std::invalid_argument(std::string(what) + " '" + text + "' is not a 32-bit number (decimal or 0x-hex)");
  return static_cast<std::uint32_t>(*v);
}

namespace {

// The SD options into the scenario's two slots; a slot given a value but no card, or a card that its
// kind cannot make, is refused.
void add_sd_slots(const BoardOptions& board, sim::Scenario& scenario) {
  // For each slot, the first option other than --sd-card that named it, or null; the error for a
  // slot without a card quotes it.
  std::array<const char*, 2> given{};
  // Splits the slot number off each value and applies the rest to that slot, in list order. The
  // lambdas that assign thus let the last value for a slot win, while the one for faults appends
  // and keeps them all.
  const auto each = [&](const std::vector<std::string>& values, const char* option, auto&& apply) {
    for (const std::string& v : values) {
      const auto [host, value] = sim::split_sd_host(v, option);
      apply(scenario.sd[host], value);
      if (!given[host] && std::string_view(option) != "--sd-card") given[host] = option;
    }
  };
  // The order of these calls decides which option the missing-card error names: with a size and an
  // image for an empty slot it is --sd-size.
  each(board.sd_cards, "--sd-card", [](sim::SdScenario& s, const std::string& v) { s.kind = sim::parse_sd_kind(v); });
  each(board.sd_sizes, "--sd-size", [](sim::SdScenario& s, const std::string& v) { s.sectors = sim::parse_sd_size(v); });
  each(board.sd_bus_lines, "--sd-bus-lines",
       [](sim::SdScenario& s, const std::string& v) { s.bus_lines = sim::parse_sd_bus_lines(v); });
  each(board.sd_max_clocks, "--sd-max-clock",
       [](sim::SdScenario& s, const std::string& v) { s.max_clock_hz = sim::parse_sd_clock(v); });
  each(board.sd_images, "--sd-image", [](sim::SdScenario& s, const std::string& v) {
    if (v.empty()) sim::option_error("--sd-image", v, "expected a file name");
    s.image = v;
  });
  each(board.sd_faults, "--sd-fault",
       [](sim::SdScenario& s, const std::string& v) { s.faults.push_back(sim::parse_sd_fault_spec(v)); });
  // The slots are checked only after all options are in, so a size may be given before or after
  // its card.
  for (unsigned h = 0; h < scenario.sd.size(); ++h) {
    const sim::SdScenario& s = scenario.sd[h];
    if (s.kind == sim::SdKind::none && given[h] && (s.sectors || s.bus_lines || s.max_clock_hz || !s.image.empty()))
      throw std::invalid_argument(std::string(given[h]) + ": SD slot " + std::to_string(h) +
                                  " has no card (give --sd-card " + std::to_string(h) + ":KIND)");
    try {
      // The check sees one slot's settings but not its number, so the number is put in front of
      // its message here.
      sim::check_sd_scenario(s);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("SD slot " + std::to_string(h) + ": " + e.what());
    }
  }
}

}  // namespace

// Turns the option texts into values one option at a time and throws at the first bad one, so a
// caller gets a complete scenario or none. Most options with empty text are skipped, which leaves
// the scenario's own default in place. Exclusions are checked first, before any value is parsed.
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
  // Stays empty without --banks, so select_part can tell "not given" from a number. The part's
  // name goes to it even when empty, together with the default part.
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
  add_sd_slots(board, scenario);
  return scenario;
}

}  // namespace kf::emu
