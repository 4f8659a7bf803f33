// Numbers as the host tools read them from options, scenario files and manifests, and hex words as they
// print them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::sim {

// A whole unsigned number: decimal digits, or 0x (or 0X) and hex digits, and nothing else: no sign, no
// spaces, no octal ("010" is ten). nullopt for any other text and for a value above `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max = UINT64_MAX);

// "0x" and the value in at least `digits` hex digits, lower case unless `upper`.
std::string hex(std::uint64_t value, int digits = 8, bool upper = false);

}  // namespace kf::sim
