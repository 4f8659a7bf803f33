// The parsers of kilnflash-sim's board option values, one at a time: NAND fault specs, bad-block lists,
// banks, seed and part, the SD host prefix, card kind, size, lines, clock and fault specs, boot medium,
// register assignments, SPI devices and words; each fault that parses is then armed on a board that has
// room for it. Input: one byte that picks the parser, then the value. A bad value is refused with the
// parser's one-line std::invalid_argument; any other exception fails. Every number is held against an
// independent reading of the number format: decimal, or 0x (0X) and hex digits, no more than the limit.
#include <optional>
#include <stdexcept>
#include <string_view>

#include "emu/board_scenario.h"
#include "fuzz/fuzz_input.h"
#include "kf/sim/clock.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "kf/sim/sd_card.h"
#include "kf/sim/sd_options.h"
#include "kf/sim/text.h"

namespace {

using namespace kf;

std::optional<std::uint64_t> number_as_written(std::string_view t, std::uint64_t max) {
  unsigned base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (const char c : t) {
    unsigned d = 16;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

void parse(std::uint8_t which, const std::string& text) {
  switch (which % 14) {
    case 0: {
      sim::NandScenario nand;
      nand.faults.push_back(sim::parse_fault_spec(text));
      sim::Clock clock;
      const sim::NandFlash flash(nand, clock);
      break;
    }
    case 1: (void)sim::parse_block_list(text); break;
    case 2: (void)sim::parse_banks(text); break;
    case 3: (void)sim::parse_seed(text); break;
    case 4: (void)sim::select_part(text, std::nullopt, sim::nand_part_table(), sim::nand_default_part()); break;
    case 5: (void)sim::parse_sd_kind(text); break;
    case 6: (void)sim::parse_sd_size(text); break;
    case 7: (void)sim::parse_sd_bus_lines(text); break;
    case 8: (void)sim::parse_sd_clock(text); break;
    case 9: {
      const auto [host, spec] = sim::split_sd_host(text, "--sd-fault");
      if (host > 1) fuzz::finding("host " + std::to_string(host));
      sim::SdScenario sd;
      sd.kind = sim::SdKind::emmc;
      sd.faults.push_back(sim::parse_sd_fault_spec(spec));
      std::vector<sim::SdFiredFault> fired;
      const sim::SdCard card(host, sd, fired);
      break;
    }
    case 10: {
      sim::Scenario s;
      (void)s.set_boot(text);
      (void)s.add_set_reg(text);
      (void)s.add_spi_device(text);
      break;
    }
    case 11: (void)emu::parse_word(text, "--sysconfig"); break;
    default: {
      static constexpr std::uint64_t kLimits[] = {UINT64_MAX, UINT32_MAX, 7};
      const std::uint64_t max = kLimits[which % 3];
      if (sim::parse_number(text, max) != number_as_written(text, max)) fuzz::finding("number '" + text + "'");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.u8();
  try {
    parse(which, in.text());
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
