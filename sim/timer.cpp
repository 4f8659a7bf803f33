// Timer block model: a count is computed from virtual time when it is read.
#include "kf/sim/timer.h"

namespace kf::sim {

namespace {
constexpr std::uint64_t kNsPerS = 1000000000;
constexpr std::uint32_t kRunBit = 0x1;  // of a timer's four control bits

// Whole APB cycles in ns nanoseconds, without overflowing 64 bits.
std::uint64_t cycles_in(std::uint64_t ns, std::uint32_t hz) {
  return ns / kNsPerS * hz + ns % kNsPerS * hz / kNsPerS;
}

int timer_of_reload(std::uint32_t word) {
  if (word % Timers::kStride != Timers::kReload || word >= 3 * Timers::kStride) return 0;
  return static_cast<int>(word / Timers::kStride) + 1;
}
}  // namespace

Timers::Timers(Clock& clock, ClockTree& clock_tree)
    : RegisterFile("timers", kSize), clock_(clock), apb_hz_(clock_tree.apb_hz()) {
  clock_tree.on_change([this, &clock_tree] { set_apb_hz(clock_tree.apb_hz()); });
}

int Timers::timer_of_count(std::uint32_t word) {
  if (word % kStride != kCount || word >= 3 * kStride) return 0;
  return static_cast<int>(word / kStride) + 1;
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
  // Rebasing drops the part of a cycle begun: only a real change of rate may do it.
  if (hz == apb_hz_) return;
  for (int t = 1; t <= 3; ++t) rebase(t);
  apb_hz_ = hz;
}

std::uint32_t Timers::read(std::uint32_t offset, unsigned width) {
  if (const int t = timer_of_count(offset & ~3u)) {
    if (state_[t - 1].running) spin();
    set_reg(offset, count(t));
  }
  return RegisterFile::read(offset, width);
}

void Timers::spin() {
  const std::uint64_t now = clock_.now_ns();
  // A read long after the last one starts a new spin.
  spin_reads_ = now - last_count_read_ns_ <= kSpinGapNs ? spin_reads_ + 1 : 1;
  if (spin_reads_ >= kSpinReadsBeforeAdvance) {
    spin_reads_ = 0;
    clock_.advance(kSpinStepNs);
  }
  last_count_read_ns_ = clock_.now_ns();
}

void Timers::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  spin_reads_ = 0;
  before_change(offset & ~3u);
  RegisterFile::write(offset, width, value);
  after_change(offset & ~3u);
}

bool Timers::preset(std::uint32_t offset, std::uint32_t value) {
  spin_reads_ = 0;
  before_change(offset & ~3u);
  set_reg(offset, value);
  after_change(offset & ~3u);
  return true;
}

void Timers::before_change(std::uint32_t word) {
  // A narrow write to a count merges into the count as it stands now.
  if (const int t = timer_of_count(word)) set_reg(word, count(t));
  // Wraps before now were counted with the old reload value.
  if (const int t = timer_of_reload(word)) rebase(t);
}

void Timers::after_change(std::uint32_t word) {
  if (const int t = timer_of_count(word)) {
    state_[t - 1].value = reg(word);
    state_[t - 1].since = clock_.now_ns();
  }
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
