// Parsing of the NAND options: fault specs, bad-block lists, bank count, seed and the part selector.
#include "kf/sim/nand_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <initializer_list>
#include <string_view>

#include "kf/sim/text.h"

namespace kf::sim {

// Turns the text of the NAND options into faults, block numbers, counts and a part description. A
// fault spec is cut at its first colon into kind and items; the first item is the position, except
// for random faults, and the remaining ones are settings checked against the kind. Bad text ends
// in fail(), which hands the option's name and its full text to option_error. Block and page
// numbers are checked here only for syntax and 32-bit range; the NandFlash constructor compares
// them with the part.
const char* const kFaultSpecHelp =
    "Fault SPEC (--fault, repeatable). Blocks are numbered over all banks as the driver numbers them;\n"
    "numbers are decimal or 0x-hex.\n"
    "  bad:B                        block B is factory bad (initial marks in pages 0 and 1)\n"
    "  erase:B[,after=N]            erases of block B fail; with after=N the first N erases succeed\n"
    "  program:B/P[,after=N]        programs of page P of block B fail; with after=N the first N succeed\n"
    "  flip:B/P,main=BYTE.BIT[,once]   reads of page P of block B deliver main byte BYTE with bit BIT\n"
    "  flip:B/P,spare=BYTE.BIT[,once]  (0 to 7) flipped, or spare byte BYTE; once: only the first read\n"
    "  random:KIND=RATE[,KIND=RATE]  faults drawn from the --seed stream at RATE (0 to 1): bad per block,\n"
    "                               erase per erase, program per page program, flip per page or spare read\n"
    "Examples: --fault erase:1023,after=1 --fault program:40/3 --fault flip:12/0,spare=8.0,once\n"
    "          --fault random:erase=0.001,flip=0.0001 --seed 7\n";

// The names are the KIND words of a fault spec; the final return covers a value outside the
// enumeration.
const char* fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::bad_block: return "bad";
    case FaultKind::erase_fail: return "erase";
    case FaultKind::program_fail: return "program";
    case FaultKind::read_flip: return "flip";
    case FaultKind::random: return "random";
  }
  return "?";
}

namespace {

[[noreturn]] void fail(const std::string& option, const std::string& value, const std::string& why) {
  option_error(option, value, why);
}

// Parses the pieces of one fault spec and quotes the whole spec in each error. It keeps a
// reference, so the string must outlive the parser.
class SpecParser {
 public:
  explicit SpecParser(const std::string& spec) : spec_(spec) {}

  [[noreturn]] void bad(const std::string& why) const { fail("--fault", spec_, why); }

  std::uint32_t u32(std::string_view s, const char* what) const {
    if (auto v = parse_number(s, 0xFFFFFFFFu)) return static_cast<std::uint32_t>(*v);
    bad(cat({what, " '", s, "' is not a number"}));
  }

  // B/P
  void position(std::string_view s, Fault& f) const {
    // The first slash separates the two numbers: "40/3" is page 3 of block 40.
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) bad(cat({"expected BLOCK/PAGE, got '", s, "'"}));
    f.block = u32(s.substr(0, slash), "block");
    f.page = u32(s.substr(slash + 1), "page");
  }

  // BYTE.BIT
  void bit_position(std::string_view s, Fault& f) const {
    // The dot is a separator, not a decimal point: "8.0" is bit 0 of byte 8.
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) bad(cat({"expected BYTE.BIT, got '", s, "'"}));
    f.byte = u32(s.substr(0, dot), "byte");
    f.bit = u32(s.substr(dot + 1), "bit");
    if (f.bit > 7) bad("bit " + std::to_string(f.bit) + " is not 0 to 7");
  }

  double rate(std::string_view s) const {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Comparing the end pointer refuses trailing text such as "0.5x". The finite test is needed
    // for "nan", which from_chars accepts and which would pass both range comparisons.
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v) || v < 0 || v > 1)
      bad(cat({"rate '", s, "' is not a number from 0 to 1"}));
    return v;
  }

 private:
  const std::string& spec_;
};

}  // namespace

// For example, "flip:12/0,spare=8.0,once" gives the kind "flip" and the items "12/0", "spare=8.0"
// and "once": block 12, page 0, spare byte 8, bit 0, first matching read only.
Fault parse_fault_spec(const std::string& spec) {
  const SpecParser p(spec);
  const std::size_t colon = spec.find(':');
  if (colon == std::string::npos) p.bad("expected KIND:WHERE (see --help)");
  // The kind and the items are views into the spec, so they stay valid only as long as that string
  // is unchanged.
  const std::string_view kind = std::string_view(spec).substr(0, colon);
  const std::vector<std::string_view> items = split(std::string_view(spec).substr(colon + 1), ',');

  Fault f;
  f.spec = spec;
  std::size_t first_option = 1;
  if (kind == "bad") {
    f.kind = FaultKind::bad_block;
    f.block = p.u32(items[0], "block");
  } else if (kind == "erase") {
    f.kind = FaultKind::erase_fail;
    f.block = p.u32(items[0], "block");
  } else if (kind == "program") {
    f.kind = FaultKind::program_fail;
    p.position(items[0], f);
  } else if (kind == "flip") {
    f.kind = FaultKind::read_flip;
    p.position(items[0], f);
  } else if (kind == "random") {
    f.kind = FaultKind::random;
    // Random faults have no position, so their first item is already a setting.
    first_option = 0;
  } else {
    p.bad(cat({"unknown fault kind '", kind, "' (bad, erase, program, flip or random)"}));
  }

  bool where_given = false;
  std::vector<std::string_view> given;  // each setting once: a repeat would leave one of them unused
  for (std::size_t i = first_option; i < items.size(); ++i) {
    const std::string_view item = items[i];
    const std::size_t eq = item.find('=');
    // Without an equals sign eq is npos, and the key is then the whole item.
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    // Kept apart from the value because "once" and "once=" both give an empty value, and only the
    // first is accepted.
    const bool has_value = eq != std::string_view::npos;
    const bool countable = f.kind == FaultKind::erase_fail || f.kind == FaultKind::program_fail;
    if (countable && key == "after" && has_value) {
      f.after = p.u32(value, "count");
    } else if (f.kind == FaultKind::read_flip && (key == "main" || key == "spare") && has_value) {
      f.spare = key == "spare";
      p.bit_position(value, f);
      where_given = true;
    } else if (f.kind == FaultKind::read_flip && key == "once" && !has_value) {
      f.once = true;
    } else if (f.kind == FaultKind::random && has_value &&
               (key == "bad" || key == "erase" || key == "program" || key == "flip")) {
      const double r = p.rate(value);
      (key == "bad" ? f.rates.bad : key == "erase" ? f.rates.erase : key == "program" ? f.rates.program : f.rates.flip) = r;
      where_given = true;
    } else {
      p.bad(cat({"'", item, "' does not apply to ", kind, " faults"}));
    }
    const bool position = f.kind == FaultKind::read_flip && (key == "main" || key == "spare");
    // Both position keys are recorded as "main", so "main=1.0,spare=2.0" is caught as a second
    // position and not taken as two different settings.
    const std::string_view setting = position ? "main" : key;
    if (std::find(given.begin(), given.end(), setting) != given.end()) {
      p.bad(position ? "a flip takes one main= or spare=" : cat({"'", key, "' is given twice"}));
    }
    given.push_back(setting);
  }
  if (f.kind == FaultKind::read_flip && !where_given) p.bad("a flip needs main=BYTE.BIT or spare=BYTE.BIT");
  if (f.kind == FaultKind::random && !where_given) p.bad("random needs at least one KIND=RATE");
  return f;
}

// Order and duplicates are kept as given; the NandFlash constructor sorts the numbers and removes
// repeats.
std::vector<std::uint32_t> parse_block_list(const std::string& text) {
  std::vector<std::uint32_t> blocks;
  for (std::string_view item : split(text, ',')) {
    const auto v = parse_number(item, 0xFFFFFFFFu);
    if (!v) fail("--bad-blocks", text, cat({"'", item, "' is not a block number"}));
    blocks.push_back(static_cast<std::uint32_t>(*v));
  }
  return blocks;
}

unsigned parse_banks(const std::string& text) {
  const auto v = parse_number(text, 4);
  // The limit of 4 is passed to the number parser, so only 0 needs its own test.
  if (!v || *v == 0) fail("--banks", text, "expected 1 to 4");
  return static_cast<unsigned>(*v);
}

std::uint64_t parse_seed(const std::string& text) {
  // No limit is given here, unlike for the other options, because the generator's state takes a
  // 64-bit seed.
  const auto v = parse_number(text);
  if (!v) fail("--seed", text, "expected a whole number, decimal or 0x-hex");
  return *v;
}

// Text that starts with a digit is taken as an ID word, other text as a record name, and empty
// text selects the fallback. The ID, name and geometry are tracked separately because an ID may
// borrow the geometry of a record that it does not belong to.
PartDescription select_part(const std::string& nand, std::optional<unsigned> banks,
                            std::span<const PartRecord> table, const PartRecord& fallback) {
  const PartRecord* chosen = &fallback;
  std::uint32_t id = fallback.id;
  std::string name = fallback.name;
  const auto same_name = [&](const std::string& a) {
    // The sizes must be compared first, since this form of std::equal reads as many characters of
    // nand as a has.
    return a.size() == nand.size() && std::equal(a.begin(), a.end(), nand.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  const auto find = [&](auto&& match) -> const PartRecord* {
    auto it = std::find_if(table.begin(), table.end(), match);
    return it == table.end() ? nullptr : &*it;
  };
  if (nand.empty()) {
    // the fallback record as it is
  } else if (std::isdigit(static_cast<unsigned char>(nand[0]))) {
    const auto v = parse_number(nand, 0xFFFFFFFFu);
    if (!v) fail("--nand", nand, "not a 32-bit ID word such as 0xECD35195");
    id = static_cast<std::uint32_t>(*v);
    // An ID that is not in the table must not carry the fallback's name.
    name.clear();
    // An exact match wins. Otherwise the first record with the same upper 16 bits lends its
    // geometry: 0xECD35195 can use any record starting with 0xECD3, but keeps its own ID and an
    // empty name. If that fails too, the fallback's geometry stays.
    if (const PartRecord* r = find([&](const PartRecord& x) { return x.id == id; })) {
      chosen = r;
      name = r->name;
    } else if (const PartRecord* m = find([&](const PartRecord& x) { return x.id >> 16 == id >> 16; })) {
      chosen = m;
    }
  } else if (const PartRecord* r = find([&](const PartRecord& x) { return same_name(x.name); })) {
    chosen = r;
    id = r->id;
    name = r->name;
  } else if (!same_name(fallback.name)) {
    // Reached when the name is neither in the table nor the fallback's; the fallback's own name
    // keeps the initial values.
    fail("--nand", nand, "no such part; give an ID word such as 0xECD35195 or a device-table record name");
  }
  // A copy, so that the bank override leaves the record untouched.
  NandGeometry g = chosen->geometry;
  if (banks) g.banks = *banks;
  // The geometry, including the overridden bank count, is validated in make_part, which throws
  // std::invalid_argument.
  return make_part(id, g, name);
}

}  // namespace kf::sim
