// PLL 6 and the SD and SSI dividers as the clock and reset block computes them. The PLL multiplies the
// reference in double precision, one rounding per step in a fixed order, so that the model gives the same
// bits as the firmware's own read-back of the same registers.
#include "kf/sim/clock_tree.h"

namespace kf::sim {

namespace {
constexpr std::uint32_t kCtrlFracEnable = 1u << 3;
constexpr std::uint32_t kCtrlHalt = 1u << 4;
constexpr std::uint32_t kCtrlPowerDown = 1u << 5;
constexpr unsigned kScaleShift = 12;   // 4 bits: output x (S + 1)
constexpr unsigned kDivideShift = 16;  // 4 bits: output / (D + 1)
constexpr unsigned kIntShift = 24;     // 7 bits: multiplier I + 1
constexpr std::uint32_t kPostScalerBits = 0xFFFF;  // the post-scaler and its products keep 16 bits
constexpr std::uint32_t kApbPostScalerFactor = 4;

// Toward zero, saturating: negative or NaN gives 0, 2^32 and above 0xFFFFFFFF.
std::uint32_t to_hz(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967296.0) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(x);
}
}  // namespace

ClockTree::ClockTree(Rct& rct) : rct_(rct), last_(rates()) {
  rct.on_change([this] { rct_changed(); });
}

std::uint32_t ClockTree::pll6_hz(std::uint32_t post_scaler) const {
  const std::uint32_t ctrl = rct_.reg(kPll6Ctrl);
  if (ctrl & (kCtrlHalt | kCtrlPowerDown)) return 0;
  const std::uint32_t mult = (ctrl >> kIntShift & 0x7F) + 1;
  const std::uint32_t scale = (ctrl >> kScaleShift & 0xF) + 1;
  const std::uint32_t divide = (ctrl >> kDivideShift & 0xF) + 1;
  const auto frac = static_cast<std::int32_t>((ctrl & kCtrlFracEnable) ? rct_.reg(kPll6Frac) : 0);
  // PLL 6 has no pre-scaler and always runs from the reference. A post-scaler of 0 gives infinity
  // (saturated) or, for a zero product, NaN (0 Hz).
  double hz = static_cast<double>(mult) + static_cast<double>(frac) / 4294967296.0;
  hz = static_cast<double>(kReferenceHz) * hz;
  hz = hz * static_cast<double>(scale);
  hz = hz / static_cast<double>(post_scaler * divide);
  return to_hz(hz);
}

std::uint32_t ClockTree::apb_hz() const {
  return pll6_hz(rct_.reg(kPll6PostScaler) * kApbPostScalerFactor & kPostScalerBits);
}

std::uint32_t ClockTree::sd_base_hz() const {
  const std::uint32_t d = rct_.reg(kSdDivider);
  return d ? pll6_hz(1) / d : 0;
}

std::uint32_t ClockTree::ssi_base_hz() const {
  const std::uint32_t d = rct_.reg(kSsiDivider);
  return d ? apb_hz() / d : 0;
}

ClockTree::Rates ClockTree::rates() const { return {apb_hz(), sd_base_hz(), ssi_base_hz()}; }

void ClockTree::rct_changed() {
  const Rates now = rates();
  if (now == last_) return;
  last_ = now;
  for (const auto& listener : listeners_) listener();
}

}  // namespace kf::sim
