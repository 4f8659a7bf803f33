// Number parsing and hex formatting of the host tools.
#include "kf/sim/text.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kf::sim {

// Turns option text into numbers and lists, and builds the strings and errors shown in return.
// parse_number yields nullopt unless the whole text is a number no greater than max. split returns
// views into the caller's text, which must outlive them.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
  int base = 10;
  // The size test leaves a bare "0x" to the decimal parse, which stops at the x and is rejected.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(sep);
    // "a,,b" gives three items, the middle one empty; empty text gives one empty item.
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

void option_error(std::string_view option, std::string_view value, std::string_view why) {
  throw std::invalid_argument(cat({option, " '", value, "': ", why}));
}

// digits is a minimum width: 0x1F with 4 gives 0x001f.
std::string hex(std::uint64_t value, int digits, bool upper) {
  char b[24];
  std::snprintf(b, sizeof b, upper ? "0x%0*llX" : "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return b;
}

}  // namespace kf::sim
