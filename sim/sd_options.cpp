// Parsing of the SD options: host prefix, card kind, size, wired lines, clock and fault specs.
#include "kf/sim/sd_options.h"

#include <cctype>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kf/sim/text.h"

namespace kf::sim {

// Turns the text of the SD command line options into checked values. Each parser either returns a
// value that passed its checks or ends in fail, so callers get no half-parsed result.
// parse_sd_fault_spec cuts a spec into a kind, the part after ':' and comma-separated items; the
// branch for the kind fills its fields and sets flags, and those flags decide which items the
// later loop accepts. A host prefix has to be taken off with split_sd_host first, because the spec
// parser would read "1:" as a fault kind. The enum name functions give back the spellings used in
// specs.
const char* const kSdFaultSpecHelp =
    "SD fault SPEC (--sd-fault [H:]SPEC, repeatable; H is the host, 0 or 1, default 0). Numbers are decimal\n"
    "or 0x-hex. A counted fault lets its first K occasions pass (after=K) and then fires on M of them\n"
    "(times=M; every one when not given).\n"
    "  cmd:N,timeout|crc|index     command N gets no response, or a response with a bad CRC or index\n"
    "  acmd:N,timeout|crc|index    the same for application command N (after CMD55)\n"
    "  read:S,crc|timeout|stall    a read of sector S is sent with a bad CRC, never sent, or holds the bus\n"
    "  read:S,flip=BYTE.BIT        (the host never sees transfer complete); or delivers BYTE with BIT flipped\n"
    "  write:S,crc|timeout|stall   a write of sector S is refused with a CRC error, gets no CRC status, or\n"
    "  write:S,flip=BYTE.BIT       holds the bus; or is stored with BYTE bit BIT flipped\n"
    "  busy:N,ms=T|forever         the busy period after command N (24, 25: after each written block) lasts\n"
    "                              T milliseconds, or never ends\n"
    "  ocr-busy:N|forever          ACMD41 / CMD1 answer busy N times after power-up or CMD0 (default 2),\n"
    "                              or always: the card never leaves busy\n"
    "  ext-csd:crc|timeout         the EXT_CSD read (eMMC) fails its CRC or is never sent\n"
    "  switch[:INDEX]              SWITCH of EXT_CSD byte INDEX (every SWITCH when not given) is refused\n"
    "  write-protect               the card is write protected\n"
    "  clock-stop                  the card clock stops at the command after K (after=K): it and every later\n"
    "                              command never complete, Internal Clock Stable reads 0\n"
    "  reset-stuck:MASK            a software reset with bits of MASK (1, 2, 4) after K never clears\n"
    "  inhibit-stuck:cmd|dat       Command Inhibit (CMD) or (DAT), once set after K times, never clears\n"
    "  no-card                     the slot is empty, or the card leaves it after K commands\n"
    "Examples: --sd-fault cmd:8,timeout --sd-fault 1:read:2048,crc,after=1,times=2 --sd-fault busy:38,ms=6000\n";

namespace {

// The parsers below end on this call without a return statement. That holds only as long as
// option_error does not return, since coming back from a noreturn function is undefined behaviour.
[[noreturn]] void fail(const char* option, const std::string& value, const std::string& why) {
  option_error(option, value, why);
}

// Searches through sd_failure_name, so parsing and printing share one set of spellings. flip is
// left out because it needs a BYTE.BIT value; a bare "flip" therefore finds nothing here and is
// refused as an item.
std::optional<SdFailure> failure_named(std::string_view s) {
  for (SdFailure f : {SdFailure::timeout, SdFailure::crc, SdFailure::index, SdFailure::stall}) {
    if (s == sd_failure_name(f)) return f;
  }
  return std::nullopt;
}

}  // namespace

// An acmd fault also comes out as "cmd": both share SdFaultKind::command and differ only in the
// app flag. The switch has no default label, so compilers that check enum switches can point out a
// missing kind.
const char* sd_fault_kind_name(SdFaultKind kind) {
  switch (kind) {
    case SdFaultKind::command: return "cmd";
    case SdFaultKind::read: return "read";
    case SdFaultKind::write: return "write";
    case SdFaultKind::busy: return "busy";
    case SdFaultKind::ocr_busy: return "ocr-busy";
    case SdFaultKind::ext_csd: return "ext-csd";
    case SdFaultKind::switch_refused: return "switch";
    case SdFaultKind::write_protect: return "write-protect";
    case SdFaultKind::clock_stop: return "clock-stop";
    case SdFaultKind::reset_stuck: return "reset-stuck";
    case SdFaultKind::inhibit_stuck: return "inhibit-stuck";
    case SdFaultKind::no_card: return "no-card";
  }
  return "?";
}

// These strings are also what failure_named compares against, so changing one changes what
// --sd-fault accepts.
const char* sd_failure_name(SdFailure failure) {
  switch (failure) {
    case SdFailure::timeout: return "timeout";
    case SdFailure::crc: return "crc";
    case SdFailure::index: return "index";
    case SdFailure::stall: return "stall";
    case SdFailure::flip: return "flip";
  }
  return "?";
}

// "1:read:2048,crc" gives host 1 and "read:2048,crc". Only a single digit followed by ':' counts
// as a prefix, so "2:cmd:8" is an error while "cmd:8" goes through whole for host 0.
std::pair<unsigned, std::string> split_sd_host(const std::string& text, const char* option) {
  if (text.size() >= 2 && std::isdigit(static_cast<unsigned char>(text[0])) && text[1] == ':') {
    if (text[0] != '0' && text[0] != '1') fail(option, text, "the host is 0 or 1");
    return {static_cast<unsigned>(text[0] - '0'), text.substr(2)};
  }
  return {0, text};
}

SdKind parse_sd_kind(const std::string& value) {
  if (const auto k = sd_kind_from_name(value)) return *k;
  fail("--sd-card", value, "expected none, sd1, sdsc, sdhc, sdxc, mmc or emmc");
}

// Returns sectors, whatever the unit of the input: "124416s" gives 124416, and "8G" gives 8 * 2^30
// / 512 = 16777216.
std::uint64_t parse_sd_size(const std::string& value) {
  std::string_view s(value);
  std::uint64_t unit = 1;
  bool sectors = false;
  // back() on an empty string is undefined, so empty text skips the suffix step and goes straight
  // to parse_number.
  if (!s.empty()) {
    switch (s.back()) {
      case 's': sectors = true; break;
      case 'K': case 'k': unit = std::uint64_t{1} << 10; break;
      case 'M': case 'm': unit = std::uint64_t{1} << 20; break;
      case 'G': case 'g': unit = std::uint64_t{1} << 30; break;
      case 'T': case 't': unit = std::uint64_t{1} << 40; break;
      default: break;
    }
    if (sectors || unit != 1) s.remove_suffix(1);
  }
  // The bound shrinks with the unit so that *v * unit below cannot wrap. For G it is 2^34 - 1.
  const auto v = parse_number(s, ~std::uint64_t{0} / unit);
  if (!v || *v == 0) fail("--sd-size", value, "expected bytes with K, M, G or T, or sectors such as 124416s");
  if (sectors) return *v;
  const std::uint64_t bytes = *v * unit;
  // A byte count such as 1000 leaves a remainder of 488 and is refused rather than rounded. Input
  // in sectors has already returned, as it needs no such test.
  if (bytes % 512 != 0) fail("--sd-size", value, "not a whole number of 512-byte sectors");
  return bytes / 512;
}

unsigned parse_sd_bus_lines(const std::string& value) {
  const auto v = parse_number(value, 8);
  if (!v || (*v != 1 && *v != 4 && *v != 8)) fail("--sd-bus-lines", value, "expected 1, 4 or 8");
  return static_cast<unsigned>(*v);
}

std::uint32_t parse_sd_clock(const std::string& value) {
  const auto v = parse_number(value, 0xFFFFFFFFu);
  // The 32-bit bound makes the cast below lossless; zero is refused separately.
  if (!v || *v == 0) fail("--sd-max-clock", value, "expected a clock in Hz above 0");
  return static_cast<std::uint32_t>(*v);
}

// Example: "read:2048,crc,after=1,times=2" has kind "read", where "2048" and three items, and
// gives sector 2048, failure crc, after 1 and times 2. The first problem found ends the parse.
SdFault parse_sd_fault_spec(const std::string& spec) {
  // Code after a call to bad relies on it not coming back: u32, for one, dereferences v right
  // after the check.
  const auto bad = [&](const std::string& why) { fail("--sd-fault", spec, why); };
  const auto u32 = [&](std::string_view s, const char* what) {
    const auto v = parse_number(s, 0xFFFFFFFFu);
    if (!v) bad(cat({what, " '", s, "' is not a number"}));
    return static_cast<std::uint32_t>(*v);
  };
  // Whichever of ':' and ',' comes first decides the shape. In "switch:5,after=1" the where part
  // is "5"; in "switch,after=1" there is none and the rest is all items.
  const std::size_t cut = spec.find_first_of(":,");
  const std::string_view kind = std::string_view(spec).substr(0, cut);
  std::string_view where, rest;
  if (cut != std::string::npos) {
    rest = std::string_view(spec).substr(cut + 1);
    if (spec[cut] == ':') {
      const std::size_t comma = rest.find(',');
      where = rest.substr(0, comma);
      // npos + 1 wraps to 0, so without this test "ocr-busy:3" would have "3" both as its where
      // part and as an item.
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  std::vector<std::string_view> items;
  // Leaves the list empty for a spec without items, so no empty item can reach the loop and be
  // refused.
  if (!rest.empty()) items = split(rest, ',');
  // Tells "switch" from "switch:". where is empty in both, but only the first means that no index
  // was given.
  const bool has_where = cut != std::string::npos && spec[cut] == ':';

  SdFault f;
  f.spec = spec;
  bool counted = true;      // after= and times= apply
  bool once_only = false;   // after= applies, times= does not (the fault holds from then on)
  // Set for the command and sector kinds, which must name exactly one failure among their items.
  bool needs_failure = false;
  const auto where_required = [&](const char* form) {
    if (!has_where || where.empty()) bad(cat({"expected ", form}));
  };
  if (kind == "cmd" || kind == "acmd") {
    where_required(kind == "cmd" ? "cmd:N,FAILURE" : "acmd:N,FAILURE");
    f.kind = SdFaultKind::command;
    f.app = kind == "acmd";
    f.command = u32(where, "command index");
    // The command index field of an SD or MMC command is six bits wide.
    if (f.command > 63) bad("command index " + std::to_string(f.command) + " is not 0 to 63");
    needs_failure = true;
  } else if (kind == "read" || kind == "write") {
    where_required(kind == "read" ? "read:SECTOR,FAILURE" : "write:SECTOR,FAILURE");
    f.kind = kind == "read" ? SdFaultKind::read : SdFaultKind::write;
    // Takes the full 64-bit range. The card's size is not known here, so the sector is not
    // compared with it.
    const auto v = parse_number(where, ~std::uint64_t{0});
    if (!v) bad(cat({"sector '", where, "' is not a number"}));
    f.sector = *v;
    needs_failure = true;
  } else if (kind == "busy") {
    where_required("busy:N,ms=T or busy:N,forever");
    f.kind = SdFaultKind::busy;
    f.command = u32(where, "command index");
  } else if (kind == "ocr-busy") {
    where_required("ocr-busy:N or ocr-busy:forever");
    f.kind = SdFaultKind::ocr_busy;
    if (where == "forever") {
      f.forever = true;
    } else {
      f.count = u32(where, "count");
    }
    // The count or "forever" is in the where part. With counted off and once_only never set, the
    // loop accepts no items for this kind.
    counted = false;
  } else if (kind == "ext-csd") {
    where_required("ext-csd:crc or ext-csd:timeout");
    f.kind = SdFaultKind::ext_csd;
    // The failure stands after the ':' here, so needs_failure stays false and a failure given as
    // an item is refused. after= and times= still work, as in "ext-csd:crc,times=1".
    const auto fl = failure_named(where);
    if (!fl || (*fl != SdFailure::crc && *fl != SdFailure::timeout)) bad("an EXT_CSD read fails with crc or timeout");
    f.failure = *fl;
  } else if (kind == "switch") {
    f.kind = SdFaultKind::switch_refused;
    // Without a ':' part ext_index stays unset, which the help text defines as every SWITCH.
    if (has_where) f.ext_index = u32(where, "EXT_CSD byte");
    if (f.ext_index && *f.ext_index > 511) bad("EXT_CSD byte " + std::to_string(*f.ext_index) + " is not 0 to 511");
  } else if (kind == "write-protect") {
    f.kind = SdFaultKind::write_protect;
    counted = false;
  } else if (kind == "clock-stop" || kind == "no-card") {
    f.kind = kind == "clock-stop" ? SdFaultKind::clock_stop : SdFaultKind::no_card;
    // counted is still true at this point, which is why the times= test in the loop also has to
    // look at once_only.
    once_only = true;
  } else if (kind == "reset-stuck") {
    where_required("reset-stuck:MASK");
    f.kind = SdFaultKind::reset_stuck;
    const std::uint32_t m = u32(where, "mask");
    // Checked before the cast to eight bits, which could otherwise turn a large number into a
    // valid mask. Bits may be combined: 5 selects 1 and 4.
    if (m == 0 || m > 7) bad("the mask takes the software reset bits 1, 2 and 4");
    f.reset_mask = static_cast<std::uint8_t>(m);
    once_only = true;
  } else if (kind == "inhibit-stuck") {
    where_required("inhibit-stuck:cmd or inhibit-stuck:dat");
    f.kind = SdFaultKind::inhibit_stuck;
    if (where != "cmd" && where != "dat") bad("the inhibit is cmd or dat");
    f.data_inhibit = where == "dat";
    once_only = true;
  } else {
    bad(cat({"unknown fault kind '", kind, "' (see --help)"}));
  }
  // The branches of these three kinds don't look at where, so without this check the text after
  // ':' would be dropped silently.
  if (has_where && (f.kind == SdFaultKind::write_protect || f.kind == SdFaultKind::clock_stop ||
                    f.kind == SdFaultKind::no_card))
    bad(cat({kind, " takes no ':' part"}));

  bool failure_given = false, busy_given = false;
  // Items may come in any order. A repeated after= or times= overwrites the earlier value, while a
  // second failure or busy length matches no branch and is refused.
  for (std::string_view item : items) {
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // As with the comma above, npos + 1 would wrap to 0 and make the whole item its own value.
    // has_value keeps "ms" apart from "ms=".
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    const bool has_value = eq != std::string_view::npos;
    if (key == "after" && has_value && (counted || once_only)) {
      f.after = u32(value, "count");
    } else if (key == "times" && has_value && counted && !once_only) {
      f.times = u32(value, "count");
      if (*f.times == 0) bad("times=0 never fires");
    } else if (needs_failure && !has_value && !failure_given && failure_named(item)) {
      const SdFailure fl = *failure_named(item);
      const bool command = f.kind == SdFaultKind::command;
      // timeout and crc fit both groups; stall is only for sectors and index only for commands.
      if (command ? fl == SdFailure::stall : fl == SdFailure::index)
        bad(cat({"'", item, "' does not apply to ", kind, " faults"}));
      f.failure = fl;
      failure_given = true;
    } else if (needs_failure && f.kind != SdFaultKind::command && key == "flip" && has_value && !failure_given) {
      // "flip=10.3" gives byte 10 and bit 3. The byte limit of 511 is the last one of a 512-byte
      // sector.
      const std::size_t dot = value.find('.');
      if (dot == std::string_view::npos) bad(cat({"expected flip=BYTE.BIT, got '", item, "'"}));
      f.byte = u32(value.substr(0, dot), "byte");
      f.bit = u32(value.substr(dot + 1), "bit");
      if (f.byte > 511 || f.bit > 7) bad("the flipped bit is BYTE 0 to 511 and BIT 0 to 7");
      f.failure = SdFailure::flip;
      failure_given = true;
    } else if (f.kind == SdFaultKind::busy && key == "ms" && has_value && !busy_given) {
      // Widened before the multiplication, since ms=6000 is already 6000000000 ns and does not fit
      // in 32 bits.
      f.busy_ns = std::uint64_t{u32(value, "milliseconds")} * 1000000;
      busy_given = true;
    } else if (f.kind == SdFaultKind::busy && item == "forever" && !busy_given) {
      f.forever = true;
      busy_given = true;
    } else {
      bad(cat({"'", item, "' does not apply to ", kind, " faults"}));
    }
  }
  // Can only be checked after the loop, because the failure may follow after= or times=.
  if (needs_failure && !failure_given)
    bad(f.kind == SdFaultKind::command ? "a command fault needs timeout, crc or index"
                                       : "a sector fault needs crc, timeout, stall or flip=BYTE.BIT");
  if (f.kind == SdFaultKind::busy && !busy_given) bad("a busy fault needs ms=T or forever");
  return f;
}

}  // namespace kf::sim
