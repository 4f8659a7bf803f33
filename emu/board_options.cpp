// The board options of kilnflash-sim: their one description, the command-line options made from it and
// the scenario files read by it.
#include "emu/board_options.h"

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "kf/sim/files.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/sd_options.h"

namespace kf::emu {

namespace {

using B = BoardOptions;
using K = OptionKind;

// 16 MiB, or 16,777,216 bytes; merge_scenario_file passes it to the reader as the size limit.
constexpr std::uint64_t kMaxScenarioBytes = 16u << 20;

// Gives a JSON scalar the form the command line would have carried, so the parsing in
// build_scenario serves both sources: the number 4 becomes "4". Strings and non-negative integers
// pass; -1, 1.5, true and null throw with the key in the message. A hex value has to be a string,
// since JSON has no hex numbers.
std::string as_text(const nlohmann::json& v, const std::string& key) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  throw std::runtime_error("scenario: \"" + key + "\" must be a string or an unsigned number");
}

// A scalar counts as a list of one, so a repeatable key may hold "X" or ["X"] with the same
// result. An empty array gives an empty list, and a nested array throws in as_text.
std::vector<std::string> as_list(const nlohmann::json& v, const std::string& key) {
  std::vector<std::string> out;
  if (!v.is_array()) {
    out.push_back(as_text(v, key));
    return out;
  }
  for (const auto& item : v) out.push_back(as_text(item, key));
  return out;
}

// `opts` must already hold what the command line gave, because a non-empty field is taken as the
// command line's. The kind decides which member of the variant is read, so a table entry whose
// kind and field type disagree throws std::bad_variant_access.
void merge(const BoardOption& o, BoardOptions& opts, const nlohmann::json& v, const std::string& key) {
  if (o.kind == K::repeated) {
    std::vector<std::string>& list = opts.*std::get<std::vector<std::string> B::*>(o.field);
    // All items are converted before the list is touched, so a bad one leaves it as it was. With a
    // and b in the file and c on the command line the result is a, b, c; where a later value
    // replaces an earlier one, the command line therefore wins.
    std::vector<std::string> items = as_list(v, key);
    items.insert(items.end(), list.begin(), list.end());
    list = std::move(items);
    return;
  }
  std::string& text = opts.*std::get<std::string B::*>(o.field);
  // Empty text stands for "not given", so an option passed as an empty string still takes the
  // file's value. When the command line wins, the file's value is not converted at all.
  if (!text.empty()) return;
  if (o.kind == K::value) {
    text = as_text(v, key);
  } else {
    // An array [3, 17] becomes "3,17", the same text the command line takes; a plain string "3,17"
    // passes through unchanged.
    for (const std::string& item : as_list(v, key)) text += (text.empty() ? "" : ",") + item;
  }
}

bool given(const BoardOption& o, const BoardOptions& opts) {
  if (const auto* text = std::get_if<std::string B::*>(&o.field)) return !(opts.**text).empty();
  return !(opts.*std::get<std::vector<std::string> B::*>(o.field)).empty();
}

// Null for an unknown key. check_exclusions dereferences the result untested, so whatever an entry
// names in `excludes` must be a key of the table.
const BoardOption* find_option(const std::string& key) {
  for (const BoardOption& o : board_options()) {
    if (key == o.key) return &o;
  }
  return nullptr;
}

}  // namespace

std::span<const BoardOption> board_options() {
  // Built on the first call and kept until the program ends, so spans and pointers into it stay
  // valid. An entry with `excludes` must come after the entry it names, as sysconfig comes after
  // boot: add_board_options looks the other option up while it is still adding them.
  static const BoardOption kOptions[] = {
      {"boot", "nand|sd|spi", "boot medium: nand (default), sd or spi", K::value, &B::boot},
      {"sysconfig", "WORD", "system configuration word (the boot type) at reset", K::value, &B::sysconfig, "boot"},
      {"set-reg", "ADDR=VALUE", "give a modelled device register its value before the run; repeatable", K::repeated,
       &B::set_regs},
      {"uart-input", "TEXT|FILE",
       "bytes for the console's receive queue: the contents of FILE when such a file exists, else TEXT as given",
       K::value, &B::uart_input},
      {"nand", "ID|NAME",
       "the NAND part fitted: an ID word (such as 0xECD35195) or a device-table record name (such as "
       "k9f1g08u0b); default the firmware's default part",
       K::value, &B::nand},
      {"banks", "N", "how many NAND banks answer, 1 to 4 (default the part's)", K::value, &B::banks},
      {"bad-blocks", "B,B,...", "factory-bad blocks B,B,... numbered over all banks", K::comma_list, &B::bad_blocks},
      {"fault", "SPEC", std::string("a NAND fault; repeatable. ") + sim::kFaultSpecHelp, K::repeated, &B::faults},
      {"seed", "N", "seed of the random fault stream (default 0)", K::value, &B::seed},
      {"spi-device", "CS=echo|zero|FILE",
       "the device on SSI chip select CS (0 to 7): echo (answers each frame with the last one it was sent), zero, "
       "or the bytes of FILE in order; repeatable",
       K::repeated, &B::spi_devices},
      {"sd-card", "[H:]KIND",
       "the card in SD slot H (host 0 at 0x60002000 or 1 at 0x6000C000; default 0): none (default), sd1, sdsc, "
       "sdhc, sdxc, mmc or emmc; repeatable, one per slot",
       K::repeated, &B::sd_cards},
      {"sd-size", "[H:]SIZE",
       "the size of that card: bytes with K, M, G or T (powers of 1024), or sectors such as 124416s; default sd1 and "
       "mmc 128M, sdsc 1G, sdhc 15523840s, sdxc 64G, emmc 4G",
       K::repeated, &B::sd_sizes},
      {"sd-bus-lines", "[H:]1|4|8", "data lines the board wires to that slot (default every line the card has)",
       K::repeated, &B::sd_bus_lines},
      {"sd-max-clock", "[H:]HZ",
       "the highest card clock that card takes (default SD 25000000, MMC and eMMC 52000000; eMMC 26000000 until "
       "HS_TIMING 1)",
       K::repeated, &B::sd_max_clocks},
      {"sd-image", "[H:]FILE",
       "raw image of that card: loaded before the run when it exists, saved after it, sparse (a file of another "
       "size is refused and kept)",
       K::repeated, &B::sd_images},
      {"sd-fault", "[H:]SPEC", std::string("an SD fault; repeatable. ") + sim::kSdFaultSpecHelp, K::repeated,
       &B::sd_faults},
  };
  return kOptions;
}

void add_board_options(CLI::App& app, BoardOptions& opts) {
  for (const BoardOption& o : board_options()) {
    const std::string name = std::string("--") + o.key;
    // The generic lambda is instantiated for both field types, so CLI11 sees either a string or a
    // vector of strings and accepts one value or many accordingly. It keeps a reference to the
    // field, so `opts` must outlive the parse.
    CLI::Option* added = std::visit([&](auto field) { return app.add_option(name, opts.*field, o.help); }, o.field);
    added->type_name(o.value_name);
    if (o.excludes) added->excludes(app.get_option(std::string("--") + o.excludes));
  }
}

void merge_scenario_file(const std::string& path, BoardOptions& opts) {
  const nlohmann::json j = sim::read_json_file(path, "scenario", kMaxScenarioBytes);
  if (!j.is_object()) throw std::runtime_error("scenario " + path + " must hold one JSON object");
  for (const auto& [key, value] : j.items()) {
    const BoardOption* o = find_option(key);
    // An unknown key is fatal, so a misspelt one cannot pass as a setting that quietly has no
    // effect.
    if (!o) throw std::runtime_error("scenario " + path + ": unknown key \"" + key + "\"");
    // Keys are merged one by one: if a later key throws, `opts` already holds the earlier ones.
    // The order of the keys does not matter, as each has its own field.
    merge(*o, opts, value, key);
  }
}

void check_exclusions(const BoardOptions& opts) {
  for (const BoardOption& o : board_options()) {
    // CLI11 can refuse the pair only when both stand on the command line. Run on the merged
    // options, this also catches --boot on the command line with "sysconfig" in the file.
    if (o.excludes && given(o, opts) && given(*find_option(o.excludes), opts)) {
      throw std::invalid_argument(std::string("--") + o.excludes + " and --" + o.key + " exclude each other");
    }
  }
}

}  // namespace kf::emu
