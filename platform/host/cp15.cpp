// Recorded CP15 state and operation log of host builds.
#include "kf/cp15.h"

namespace kf::cp15 {

// Built on first use, so it is ready even for a caller that runs during static initialization. The
// reference is to the one shared object: assigning a fresh State resets the registers and empties
// the log together.
State& state() {
  static State s;
  return s;
}

const char* op_name(Op op) {
  switch (op) {
    case Op::read_sctlr: return "read_sctlr";
    case Op::write_sctlr: return "write_sctlr";
    case Op::write_ttbr0: return "write_ttbr0";
    case Op::write_dacr: return "write_dacr";
    case Op::read_icache_lockdown: return "read_icache_lockdown";
    case Op::write_icache_lockdown: return "write_icache_lockdown";
    case Op::invalidate_icache: return "invalidate_icache";
    case Op::invalidate_dcache: return "invalidate_dcache";
    case Op::clean_dcache: return "clean_dcache";
    case Op::clean_invalidate_dcache: return "clean_invalidate_dcache";
    case Op::invalidate_dtlb: return "invalidate_dtlb";
    case Op::drain_write_buffer: return "drain_write_buffer";
    case Op::invalidate_icache_line: return "invalidate_icache_line";
    case Op::invalidate_dcache_line: return "invalidate_dcache_line";
    case Op::clean_dcache_line: return "clean_dcache_line";
    case Op::clean_invalidate_dcache_line: return "clean_invalidate_dcache_line";
    case Op::prefetch_icache_line: return "prefetch_icache_line";
  }
  // Reached only by a value outside the enumerators; a new Op needs its own case above.
  return "?";
}

namespace {
// Appends in call order and drops nothing, so the log grows until the state is reset.
void record(Op op, std::uint32_t v) { state().log.push_back({op, v}); }
}  // namespace

// Reads are logged with the value they return. Setting bit 0 from the reset value therefore leaves
// two events: read_sctlr 0x00050078, then write_sctlr 0x00050079.
std::uint32_t read_sctlr() { record(Op::read_sctlr, state().sctlr); return state().sctlr; }
// The value is kept as given, with no bits masked, and has no effect beyond later reads: setting
// an enable bit turns nothing on in the host process.
void write_sctlr(std::uint32_t v) { record(Op::write_sctlr, v); state().sctlr = v; }
void write_ttbr0(std::uint32_t v) { record(Op::write_ttbr0, v); state().ttbr0 = v; }
void write_dacr(std::uint32_t v) { record(Op::write_dacr, v); state().dacr = v; }
std::uint32_t read_icache_lockdown() {
  record(Op::read_icache_lockdown, state().icache_lockdown);
  return state().icache_lockdown;
}
void write_icache_lockdown(std::uint32_t v) { record(Op::write_icache_lockdown, v); state().icache_lockdown = v; }
// Operations without an operand log 0, the value that the ARM build puts in the register, and
// change no recorded register.
void invalidate_icache() { record(Op::invalidate_icache, 0); }
void invalidate_dcache() { record(Op::invalidate_dcache, 0); }
void clean_dcache() { record(Op::clean_dcache, 0); }
void clean_invalidate_dcache() { record(Op::clean_invalidate_dcache, 0); }
void invalidate_dtlb() { record(Op::invalidate_dtlb, 0); }
void drain_write_buffer() { record(Op::drain_write_buffer, 0); }
// The address is logged as passed, not rounded down to a line start, so comparisons must use the
// exact address the caller gave.
void invalidate_icache_line(std::uint32_t mva) { record(Op::invalidate_icache_line, mva); }
void invalidate_dcache_line(std::uint32_t mva) { record(Op::invalidate_dcache_line, mva); }
void clean_dcache_line(std::uint32_t mva) { record(Op::clean_dcache_line, mva); }
void clean_invalidate_dcache_line(std::uint32_t mva) { record(Op::clean_invalidate_dcache_line, mva); }
void prefetch_icache_line(std::uint32_t mva) { record(Op::prefetch_icache_line, mva); }

}  // namespace kf::cp15
