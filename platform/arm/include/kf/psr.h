// The current program status register of the ARM1136 core: the interrupt mask bits are in its control
// field, which MSR writes on its own.
#pragma once
#include <cstdint>

namespace kf::psr {

inline std::uint32_t read_cpsr() {
  std::uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v) : : "memory");
  return v;
}

// Writes bits 7-0 (interrupt masks, state and mode); the other fields keep their values.
inline void write_cpsr_c(std::uint32_t v) { asm volatile("msr cpsr_c, %0" : : "r"(v) : "memory"); }

}  // namespace kf::psr
