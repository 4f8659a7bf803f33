// The current program status register for host builds: a recorded value and the list of control-field
// writes, so tests can check what the interrupt-mask routines did.
#pragma once
#include <cstdint>
#include <vector>

namespace kf::psr {

struct State {
  std::uint32_t cpsr = 0x000000DF;  // system mode, IRQ and FIQ masked
  std::vector<std::uint32_t> control_writes;
};

// The recorded state of the one simulated core; tests reset it with `state() = State{}`.
State& state();

std::uint32_t read_cpsr();
void write_cpsr_c(std::uint32_t v);  // replaces bits 7-0

}  // namespace kf::psr
