// The clocks that the device models run at, derived from the clock and reset block's registers as the
// silicon derives them: PLL 6 from the 24 MHz reference gives the core clock (post-scaler x 2), the APB
// clock (post-scaler x 4) that the timers count at and, without post-scaler, the reference of the SD
// divider; the SSI divider divides the APB clock. Rates are read from the registers whenever asked, so
// they follow every write of the firmware; models that keep time at a rate hear of each change.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "kf/sim/rct.h"

namespace kf::sim {

class ClockTree {
 public:
  static constexpr std::uint32_t kReferenceHz = 24000000;

  // Registers of the block that the tree reads (offsets).
  static constexpr std::uint32_t kPll6Ctrl = 0x000;
  static constexpr std::uint32_t kPll6Frac = 0x004;
  static constexpr std::uint32_t kPll6PostScaler = 0x118;
  static constexpr std::uint32_t kSdDivider = 0x00C;   // divider 8
  static constexpr std::uint32_t kSsiDivider = 0x03C;  // divider 3

  explicit ClockTree(Rct& rct);
  ClockTree(const ClockTree&) = delete;
  ClockTree& operator=(const ClockTree&) = delete;

  std::uint32_t apb_hz() const;
  std::uint32_t sd_base_hz() const;   // base clock of both SD hosts (0: stopped)
  std::uint32_t ssi_base_hz() const;  // base clock of the SSI controller (0: stopped)

  // Called after a register change of the block that changed any of the rates above, with the new rates
  // in place; a model that counts at a rate brings its count up to now at the old rate first.
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  struct Rates {
    std::uint32_t apb, sd_base, ssi_base;
    bool operator==(const Rates&) const = default;
  };
  Rates rates() const;
  // PLL 6's output through an effective post-scaler (1: without post-scaler).
  std::uint32_t pll6_hz(std::uint32_t post_scaler) const;
  void rct_changed();

  const Rct& rct_;
  Rates last_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace kf::sim
