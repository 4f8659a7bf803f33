// Numbers as the host tools read them from options, scenario files and manifests, and hex words as they
// print them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::sim {

// A whole unsigned number: decimal digits, or 0x (or 0X) and hex digits, and nothing else: no sign, no
// spaces, no octal ("010" is ten). nullopt for any other text and for a value above `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max = UINT64_MAX);

// The pieces of text between the separators (one piece for a text without any).
std::vector<std::string_view> split(std::string_view text, char sep);

// The pieces joined (by appending only, which keeps GCC's -Wrestrict quiet at -O3).
std::string cat(std::initializer_list<std::string_view> parts);

// Throws std::invalid_argument "OPTION 'VALUE': WHY", the one-line message of a bad option value.
[[noreturn]] void option_error(std::string_view option, std::string_view value, std::string_view why);

// "0x" and the value in at least `digits` hex digits, lower case unless `upper`.
std::string hex(std::uint64_t value, int digits = 8, bool upper = false);

}  // namespace kf::sim
