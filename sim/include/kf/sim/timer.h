// The timer block: three down-counters at the APB clock, each with count, reload and two match words,
// and a control register with four bits per timer. A timer counts while bit 0 of its control field is
// set; below 0 it continues from its reload value. Counting follows virtual time at the clock tree's APB
// rate, which changes when the firmware reprograms the core PLL; nothing else (matches, interrupts) is
// modelled. A processor that spins on the count of a running timer, reading it again and again with
// next to nothing between, lets virtual time run on in small steps, so that a wait of milliseconds costs
// a few thousand reads instead of one read every few nanoseconds.
#pragma once
#include <array>
#include <cstdint>

#include "kf/sim/clock.h"
#include "kf/sim/clock_tree.h"
#include "kf/sim/regfile.h"

namespace kf::sim {

class Timers : public RegisterFile {
 public:
  static constexpr std::uint32_t kBase = 0x7000B000;
  static constexpr std::uint32_t kSize = 0x1000;
  static constexpr std::uint32_t kStride = 0x10;  // timer n's words at kStride x (n - 1)
  static constexpr std::uint32_t kCount = 0x00;
  static constexpr std::uint32_t kReload = 0x04;
  static constexpr std::uint32_t kMatch1 = 0x08;
  static constexpr std::uint32_t kMatch2 = 0x0C;
  static constexpr std::uint32_t kControl = 0x30;

  // A spin: count reads of running timers, each at most kSpinGapNs after the one before (a poll loop
  // that reads the timer and the clock frequency and does nothing else), with no write to the block
  // between. Every kSpinReadsBeforeAdvance of them move virtual time on by kSpinStepNs, a tenth of a
  // millisecond, so a millisecond limit measured on a timer ends at most that much late.
  static constexpr std::uint64_t kSpinGapNs = 4000;
  static constexpr unsigned kSpinReadsBeforeAdvance = 8;
  static constexpr std::uint64_t kSpinStepNs = 100000;

  Timers(Clock& clock, ClockTree& clock_tree);
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // A test gives a count or the control word with preset(): set_reg() would bypass the counters.

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  bool preset(std::uint32_t offset, std::uint32_t value) override;  // as a write, without bus time

  // The rate the counters run at from now on; the clock tree sets it, and a test may give one of its own,
  // which holds until the next change of the clock tree's rates.
  void set_apb_hz(std::uint32_t hz);
  std::uint32_t apb_hz() const { return apb_hz_; }

  // Timer n (1 to 3) as it stands now, without bus time.
  std::uint32_t count(int timer) const;
  bool running(int timer) const { return state_[timer - 1].running; }

 private:
  struct Counter {
    std::uint32_t value = 0;  // the count at `since`
    std::uint64_t since = 0;  // virtual ns
    bool running = false;
  };
  static int timer_of_count(std::uint32_t offset);  // 1 to 3 for a count word, else 0
  void rebase(int timer);                            // value := count now, since := now
  void before_change(std::uint32_t word);  // brings the timers that the word affects up to now
  void after_change(std::uint32_t word);   // the word's new value takes effect from now
  void spin();                             // a count read of a running timer

  Clock& clock_;
  std::uint32_t apb_hz_;
  std::array<Counter, 3> state_{};
  std::uint64_t last_count_read_ns_ = 0;
  unsigned spin_reads_ = 0;
};

}  // namespace kf::sim
