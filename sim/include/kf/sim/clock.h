// Virtual time of the simulated SoC, in nanoseconds. Nothing in the simulator reads the host's clock.
#pragma once
#include <cstdint>

namespace kf::sim {

class Clock {
 public:
  std::uint64_t now_ns() const { return now_; }
  void advance(std::uint64_t ns) { now_ += ns; }
  // Time that a flash or card operation kept its device busy; also advances the clock.
  void advance_busy(std::uint64_t ns) { now_ += ns; busy_ += ns; }
  std::uint64_t busy_ns() const { return busy_; }

 private:
  std::uint64_t now_ = 0;
  std::uint64_t busy_ = 0;
};

}  // namespace kf::sim
