// The clock and reset block: plain registers with reset values from the scenario, except the free-running
// counter, which advances with virtual time at the 24 MHz reference, the flash-I/O reset register, whose
// writes are kept with their virtual times so that a test can see a reset pulse and its length, and the
// PLL lock status, whose lock bits can be held low for a number of reads (a PLL slow to lock, or never).
// Whoever derives clocks from the block's PLL and divider registers hears of every change to them.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/regfile.h"
#include "kf/sim/scenario.h"

namespace kf::sim {

class Rct : public RegisterFile {
 public:
  static constexpr std::uint32_t kBase = 0x70170000;
  static constexpr std::uint32_t kSize = 0x1000;

  // Register offsets with a meaning for the model or its scenario.
  static constexpr std::uint32_t kSysConfig = 0x34;
  static constexpr std::uint32_t kChipReset = 0x68;
  static constexpr std::uint32_t kFioReset = 0x74;
  static constexpr std::uint32_t kCounter = 0x254;  // read-only; writes are dropped
  static constexpr std::uint32_t kLockStatus = 0x25C;

  static constexpr std::uint64_t kCountsPerUs = 24;

  struct TimedWrite {
    std::uint64_t ns;     // virtual time of the write
    std::uint32_t value;  // the register word after it
    bool operator==(const TimedWrite&) const = default;
  };

  Rct(Clock& clock, const Scenario& scenario);

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  bool preset(std::uint32_t offset, std::uint32_t value) override;  // the counter offset sets the counter

  // The counter reads value now and counts on from there (a test can start it just before its wrap).
  void set_counter(std::uint32_t value);
  std::uint32_t counter() const;

  const std::vector<TimedWrite>& fio_reset_writes() const { return fio_reset_writes_; }

  // The lock bits in mask read 0 for the next `reads` reads of the lock status register (kForever: for
  // every read), whatever the register holds; a later call replaces the hold.
  static constexpr std::uint64_t kForever = ~std::uint64_t{0};
  void hold_lock_low(std::uint32_t mask, std::uint64_t reads);
  std::uint64_t lock_status_reads() const { return lock_status_reads_; }  // bus reads, of any width

  // Called after every register write and preset (the counter's aside), with the new value in place.
  // set_reg() is the raw store and calls nobody.
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  void changed();
  std::uint32_t lock_status();  // the register word with the held lock bits clear

  Clock& clock_;
  std::vector<std::function<void()>> listeners_;
  std::uint32_t counter_base_ = 0;
  std::uint64_t counter_epoch_ns_ = 0;
  std::vector<TimedWrite> fio_reset_writes_;
  std::uint32_t lock_held_mask_ = 0;
  std::uint64_t lock_held_reads_ = 0;
  std::uint64_t lock_status_reads_ = 0;
};

}  // namespace kf::sim
