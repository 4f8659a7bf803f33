// Recorded program status register of host builds.
#include "kf/psr.h"

namespace kf::psr {

namespace {
constexpr std::uint32_t kControlField = 0xFF;
}

State& state() {
  static State s;
  return s;
}

std::uint32_t read_cpsr() { return state().cpsr; }

void write_cpsr_c(std::uint32_t v) {
  state().control_writes.push_back(v & kControlField);
  state().cpsr = (state().cpsr & ~kControlField) | (v & kControlField);
}

}  // namespace kf::psr
