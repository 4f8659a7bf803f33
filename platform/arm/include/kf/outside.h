// Calls into an outside routine table: 32-bit words at the table's base, each the offset from the base of
// a routine that takes four 32-bit arguments and returns one 32-bit value.
#pragma once
#include <cstdint>

namespace kf {

inline std::uint32_t call_outside(std::uint32_t table, std::uint32_t slot, std::uint32_t a0, std::uint32_t a1,
                                  std::uint32_t a2, std::uint32_t a3) {
  using Routine = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  const std::uint32_t entry = table + *reinterpret_cast<const volatile std::uint32_t*>(table + slot);
  return reinterpret_cast<Routine>(entry)(a0, a1, a2, a3);
}

}  // namespace kf
