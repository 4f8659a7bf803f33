// System-control coprocessor for host builds: the registers are a recorded state and every operation
// is appended to a log, so tests can check what the firmware did and in which order.
#pragma once
#include <cstdint>
#include <vector>

namespace kf::cp15 {

enum class Op {
  read_sctlr, write_sctlr, write_ttbr0, write_dacr, read_icache_lockdown, write_icache_lockdown,
  invalidate_icache, invalidate_dcache, clean_dcache, clean_invalidate_dcache, invalidate_dtlb,
  drain_write_buffer, invalidate_icache_line, invalidate_dcache_line, clean_dcache_line,
  clean_invalidate_dcache_line, prefetch_icache_line,
};

struct Event {
  Op op;
  std::uint32_t value;  // the value written or read, or the line address
  bool operator==(const Event&) const = default;
};

struct State {
  std::uint32_t sctlr = 0x00050078;  // ARM1136 reset value: MMU, caches and high vectors off
  std::uint32_t ttbr0 = 0;
  std::uint32_t dacr = 0;
  std::uint32_t icache_lockdown = 0xFFFFFFF0;
  std::vector<Event> log;
};

// The recorded state of the one simulated core; tests reset it with `state() = State{}`.
State& state();
const char* op_name(Op op);

std::uint32_t read_sctlr();
void write_sctlr(std::uint32_t v);
void write_ttbr0(std::uint32_t v);
void write_dacr(std::uint32_t v);
std::uint32_t read_icache_lockdown();
void write_icache_lockdown(std::uint32_t v);
void invalidate_icache();
void invalidate_dcache();
void clean_dcache();
void clean_invalidate_dcache();
void invalidate_dtlb();
void drain_write_buffer();
void invalidate_icache_line(std::uint32_t mva);
void invalidate_dcache_line(std::uint32_t mva);
void clean_dcache_line(std::uint32_t mva);
void clean_invalidate_dcache_line(std::uint32_t mva);
void prefetch_icache_line(std::uint32_t mva);

}  // namespace kf::cp15
