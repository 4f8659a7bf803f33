// Timer block model: the counts are computed from virtual time when they are read.
#include "kf/sim/timer.h"

namespace kf::sim {

namespace {
constexpr std::uint64_t kNsPerS = 1000000000;
constexpr std::uint32_t kRunBit = 0x1;  // of a timer's four control bits

// Whole APB cycles in ns nanoseconds, without overflowing 64 bits.
std::uint64_t cycles_in(std::uint64_t ns, std::uint32_t hz) {
  return ns / kNsPerS * hz + ns % kNsPerS * hz / kNsPerS;
}
}  // namespace

int Timers::timer_of_count(std::uint32_t offset) {
  if (offset % kStride != kCount || offset >= 3 * kStride) return 0;
  return static_cast<int>(offset / kStride) + 1;
}

std::uint32_t Timers::count(int timer) const {
  const Counter& c = state_[timer - 1];
  if (!c.running) return c.value;
  const std::uint64_t ticks = cycles_in(clock_.now_ns() - c.since, apb_hz_);
  if (ticks <= c.value) return static_cast<std::uint32_t>(c.value - ticks);
  // Past 0 the counter loads the reload value on the next cycle and counts down from there.
  const std::uint64_t reload = reg(kStride * static_cast<std::uint32_t>(timer - 1) + kReload);
  const std::uint64_t into_period = (ticks - c.value - 1) % (reload + 1);
  return static_cast<std::uint32_t>(reload - into_period);
}

void Timers::rebase(int timer) {
  Counter& c = state_[timer - 1];
  c.value = count(timer);
  c.since = clock_.now_ns();
}

void Timers::set_apb_hz(std::uint32_t hz) {
  for (int t = 1; t <= 3; ++t) rebase(t);
  apb_hz_ = hz;
}

std::uint32_t Timers::read(std::uint32_t offset, unsigned width) {
  if (const int t = timer_of_count(offset & ~3u)) {
    set_reg(offset & ~3u, count(t));
  }
  return RegisterFile::read(offset, width);
}

void Timers::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  if (const int t = timer_of_count(word)) {
    set_reg(word, count(t));
    RegisterFile::write(offset, width, value);
    state_[t - 1].value = reg(word);
    state_[t - 1].since = clock_.now_ns();
    return;
  }
  if (word == kReload || word == kStride + kReload || word == 2 * kStride + kReload) {
    // Wraps before now were counted with the old reload value.
    rebase(static_cast<int>(word / kStride) + 1);
  }
  RegisterFile::write(offset, width, value);
  if (word != kControl) return;
  for (int t = 1; t <= 3; ++t) {
    const bool run = reg(kControl) >> (4 * (t - 1)) & kRunBit;
    if (run != state_[t - 1].running) {
      rebase(t);
      state_[t - 1].running = run;
    }
  }
}

}  // namespace kf::sim
