// Clock and reset block model.
#include "kf/sim/rct.h"

namespace kf::sim {

namespace {
constexpr std::uint64_t kNsPerUs = 1000;
}

// The register map goes in first, so that the scenario's own boot and lock fields win when the map
// also names their offsets.
Rct::Rct(Clock& clock, const Scenario& scenario) : RegisterFile("rct", kSize), clock_(clock) {
  for (const auto& [offset, value] : scenario.rct_regs) set_reg(offset, value);
  set_reg(kSysConfig, scenario.sysconfig);
  set_reg(kLockStatus, scenario.pll_lock_status);
  set_counter(scenario.rct_counter);
}

// The counter is never ticked: this stores a value and the time it held, and counter() works out
// the rest from the clock.
void Rct::set_counter(std::uint32_t value) {
  counter_base_ = value;
  counter_epoch_ns_ = clock_.now_ns();
}

std::uint32_t Rct::counter() const {
  // Multiplying before dividing keeps the counts that fall inside a started microsecond. The cast
  // then lets the counter wrap at 32 bits.
  const std::uint64_t ticks = (clock_.now_ns() - counter_epoch_ns_) * kCountsPerUs / kNsPerUs;
  return counter_base_ + static_cast<std::uint32_t>(ticks);
}

void Rct::hold_lock_low(std::uint32_t mask, std::uint64_t reads) {
  lock_held_mask_ = mask;
  lock_held_reads_ = reads;
}

std::uint32_t Rct::lock_status() {
  ++lock_status_reads_;
  std::uint32_t word = reg(kLockStatus);
  if (lock_held_reads_ > 0) {
    word &= ~lock_held_mask_;
    if (lock_held_reads_ != kForever) --lock_held_reads_;
  }
  return word;
}

std::uint32_t Rct::read(std::uint32_t offset, unsigned width) {
  std::uint32_t word;
  switch (offset & ~3u) {
    case kCounter: word = counter(); break;
    case kLockStatus: word = lock_status(); break;
    default: return RegisterFile::read(offset, width);
  }
  // Width 4 is handled apart because a 32-bit shift by 32 is undefined. Offset 2 with width 2
  // turns 0x12345678 into 0x1234.
  const std::uint32_t lanes = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return (word >> (8 * (offset & 3))) & lanes;
}

void Rct::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if ((offset & ~3u) == kCounter) return;
  RegisterFile::write(offset, width, value);
  // Logged after the write, so a narrow access records the whole merged word.
  if ((offset & ~3u) == kFioReset) fio_reset_writes_.push_back({clock_.now_ns(), reg(kFioReset)});
  changed();
}

bool Rct::preset(std::uint32_t offset, std::uint32_t value) {
  if ((offset & ~3u) == kCounter) {
    set_counter(value);
    return true;
  }
  RegisterFile::preset(offset, value);
  changed();
  return true;
}

void Rct::changed() {
  for (const auto& listener : listeners_) listener();
}

}  // namespace kf::sim
