// SSI controller model: the shifter is brought up to the present at every register access, frame by frame,
// so its FIFOs and status read as they would after that much time on the serial clock.
#include "kf/sim/ssi.h"

#include <cstdio>

namespace kf::sim {

namespace {

// Models a serial master in simulated time. Register accesses and clock changes call sync before
// touching any state. try_start moves queued data into one timed Frame, advance_to ends frames
// that are due and starts their successors, and finish exchanges data with the selected slaves and
// fills the receive FIFO. These steps share the two FIFOs, the frame being shifted, the count of
// receive frames left and the sticky interrupt bits; enable resets them all.
constexpr std::uint64_t kNsPerS = 1000000000;
constexpr std::uint32_t kField16 = 0xFFFF;
constexpr std::uint32_t kChipSelectBits = 0xFF;
constexpr std::uint32_t kFormatReserved = 3;
constexpr std::uint32_t kModeReserved = 3;  // the mode that reads an EEPROM-style device: not modelled

const char* register_name(std::uint32_t word) {
  switch (word) {
    case Ssi::kCtrl0: return "CTRLR0";
    case Ssi::kCtrl1: return "CTRLR1";
    case Ssi::kEnable: return "SSIENR";
    case Ssi::kMicrowire: return "MWCR";
    case Ssi::kSlaveEnable: return "SER";
    case Ssi::kBaud: return "BAUDR";
    case Ssi::kTxThreshold: return "TXFTLR";
    case Ssi::kRxThreshold: return "RXFTLR";
    case Ssi::kTxLevel: return "TXFLR";
    case Ssi::kRxLevel: return "RXFLR";
    case Ssi::kStatus: return "SR";
    case Ssi::kIntMask: return "IMR";
    case Ssi::kIntStatus: return "ISR";
    case Ssi::kIntClear: return "ICR";
    case Ssi::kData: return "DR";
    default: return nullptr;
  }
}

// These set the frame layout and timing, and write drops changes to them while the controller is
// enabled.
bool control_register(std::uint32_t word) {
  return word == Ssi::kCtrl0 || word == Ssi::kCtrl1 || word == Ssi::kMicrowire || word == Ssi::kBaud;
}

// Registers that merely hold a value. SSIENR and SER are not among them because writing those can
// start or drop transfers.
bool plain_register(std::uint32_t word) {
  return control_register(word) || word == Ssi::kTxThreshold || word == Ssi::kRxThreshold || word == Ssi::kIntMask;
}

}  // namespace

Ssi::Ssi(Clock& clock, ClockTree& clock_tree, const GpioBank (&gpio)[4])
    : RegisterFile("ssi", kSize), clock_(clock), gpio_(gpio), base_hz_(clock_tree.ssi_base_hz()) {
  // The callback keeps this and a reference to clock_tree, so this object must stay at its address
  // for as long as the tree can call it.
  clock_tree.on_change([this, &clock_tree] { set_base_hz(clock_tree.ssi_base_hz()); });
}

void Ssi::set_base_hz(std::uint32_t hz) {
  // Comes before the new rate is stored, so frames due by now are followed by successors timed at
  // the old rate. A frame already shifting keeps its end time.
  sync();
  base_hz_ = hz;
  // A base clock of 0 holds queued frames back; this starts them once the clock returns.
  try_start(clock_.now_ns());
}

std::uint32_t Ssi::selected_lines() const {
  std::uint32_t lines = 0;
  for (unsigned cs = 0; cs < kChipSelects; ++cs) {
    const unsigned n = kChipSelectLines[cs];
    if (gpio_[n / 32].hw_function(n % 32)) lines |= 1u << cs;
  }
  return lines;
}

bool Ssi::busy() const {
  if (!enabled()) return false;
  // Frames queued while no chip select is enabled do not count as busy, since nothing can start
  // them.
  return shifting_ || (reg(kSlaveEnable) != 0 && (!tx_.empty() || rx_left_ > 0));
}

std::uint32_t Ssi::raw_status() const {
  // Receive-full is worked out from the current level and so goes away as the FIFO is read. With a
  // threshold of 0 a single frame raises it.
  return sticky_ | (rx_.size() > reg(kRxThreshold) ? kIntRxFull : 0);
}

std::uint32_t Ssi::status() const {
  return (busy() ? kStatusBusy : 0) | (tx_.size() < tx_depth_ ? kStatusTxNotFull : 0) |
         (rx_.empty() ? 0 : kStatusRxNotEmpty);
}

// The next frame starts where the last one ended, not at now, so the timing doesn't depend on how
// often registers are read. With 800 ns frames from 0 and now at 2000, two finish and the third
// runs until 2400.
void Ssi::advance_to(std::uint64_t now) {
  while (shifting_ && shifting_->end_ns <= now) {
    const Frame f = *shifting_;
    // Must be cleared before try_start, which does nothing while a frame is shifting.
    shifting_.reset();
    finish(f);
    try_start(f.end_ns);
  }
}

// Returns without effect if a frame can't start, so callers simply try again after each change
// that might allow one.
void Ssi::try_start(std::uint64_t at) {
  if (shifting_ || !enabled() || reg(kSlaveEnable) == 0) return;
  const std::uint32_t divider = reg(kBaud) & kField16;
  if (divider == 0 || base_hz_ == 0) return;  // no serial clock

  const std::uint32_t ctrl0 = reg(kCtrl0);
  const std::uint32_t format = ctrl0 >> kFormatShift & 3;
  const std::uint32_t mode = ctrl0 >> kTransferModeShift & 3;
  Frame f{};
  // The size fields hold the width minus one: 7 means 8 bits.
  f.bits = (ctrl0 & kDataSizeMask) + 1;
  f.control_bits = (ctrl0 >> kControlSizeShift & 0xF) + 1;
  const auto pop = [this] {
    const std::uint16_t v = tx_.front();
    tx_.pop_front();
    return v;
  };

  if (format == kFormatMicrowire) {
    const std::uint32_t mw = reg(kMicrowire);
    if (mw & kMwTransmit) {
      // Within a sequential transfer, only the first data frame is preceded by a control word.
      // Otherwise a lone word waits in the FIFO until its partner arrives.
      if (mw_sequence_ && !tx_.empty()) {
        f.out = pop();
      } else if (tx_.size() >= 2) {  // a control word and its data frame
        f.control = pop();
        f.out = pop();
        mw_sequence_ = mw & kMwSequential;
      } else {
        return;
      }
    } else if (rx_left_ > 0) {
      --rx_left_;
      f.in = f.sample = true;
    } else if (!tx_.empty()) {
      f.control = pop();
      f.in = f.sample = true;
      // With CTRLR1 at 3, this frame and three more without a control word make four in all.
      rx_left_ = (mw & kMwSequential) ? (reg(kCtrl1) & kField16) : 0;
    } else {
      return;
    }
  } else if (format == kFormatReserved) {
    return;
  } else if (mode == kModeTransmitReceive || mode == kModeTransmit) {
    if (tx_.empty()) return;
    f.out = pop();
    f.sample = true;  // the device drives its line whether or not the master keeps what it sends
    f.in = mode == kModeTransmitReceive;
  } else if (mode == kModeReceive) {
    if (rx_left_ == 0) {
      if (tx_.empty()) return;
      pop();  // the write that starts a receive-only transfer; its frame is not sent
      // Counts the frame about to start as well, so CTRLR1 at 3 again gives four frames.
      rx_left_ = (reg(kCtrl1) & kField16) + 1;
    }
    --rx_left_;
    f.in = f.sample = true;
  } else {
    return;
  }

  // Fixed when the frame starts; later changes to SER or the pins affect only the frames after it.
  f.selected = reg(kSlaveEnable) & selected_lines();
  const std::uint64_t bits = f.bits + (f.control ? f.control_bits : 0);
  const std::uint64_t scaled = bits * divider * kNsPerS;
  // Rounds up to a whole nanosecond. Eight bits with divider 4 at 24 MHz take 1333.3 ns, so the
  // frame ends after 1334.
  f.end_ns = at + (scaled + base_hz_ - 1) / base_hz_;
  shifting_ = f;
}

// Each device gets the control word first, then answers, then takes the data frame, so its answer
// can depend on the control word but not on the data sent alongside.
void Ssi::finish(const Frame& f) {
  ++frames_;
  std::uint16_t line = SpiSlave::mask(f.bits);  // undriven: all ones
  bool driven = false;
  for (unsigned cs = 0; cs < kChipSelects; ++cs) {
    SpiSlave* s = slaves_[cs].get();
    if (!s || !(f.selected >> cs & 1)) continue;
    if (f.control) s->take(*f.control, f.control_bits, true);
    if (f.sample) {
      // Devices selected together drive the line against each other; the lowest chip select wins.
      const std::uint16_t a = s->answer(f.bits);
      if (!driven) line = a;
      driven = true;
    }
    if (f.out) s->take(*f.out, f.bits, false);
  }
  if (!f.in) {
    // A sequential transmission ends when the FIFO runs dry; the next one needs a control word
    // again.
    if (mw_sequence_ && tx_.empty()) mw_sequence_ = false;
    return;
  }
  // On overflow the new frame is lost and those already queued stay.
  if (rx_.size() >= kFifoDepth) {
    sticky_ |= kIntRxOverflow;
  } else {
    rx_.push_back(line);
  }
}

void Ssi::enable(bool on) {
  // Writing the value already set must not clear the FIFOs or cut off a running frame.
  if (on == enabled()) return;
  set_reg(kEnable, on ? 1 : 0);
  // Enabling starts from empty FIFOs; disabling drops whatever is queued or on the wire.
  tx_.clear();
  rx_.clear();
  shifting_.reset();
  rx_left_ = 0;
  mw_sequence_ = false;
  sticky_ = 0;
  if (!on) return;
  const std::uint32_t ctrl0 = reg(kCtrl0);
  const std::uint32_t format = ctrl0 >> kFormatShift & 3;
  // The transfer mode is ignored for Microwire, as in try_start. The controller still becomes
  // enabled, but try_start never starts a frame in these settings.
  if (format == kFormatReserved || (format != kFormatMicrowire && (ctrl0 >> kTransferModeShift & 3) == kModeReserved)) {
    char what[96];
    std::snprintf(what, sizeof what, "enabled with CTRLR0 0x%04x, a frame format or transfer mode not modelled", ctrl0);
    protocol_error(kEnable, what);
  }
  try_start(clock_.now_ns());
}

void Ssi::protocol_error(std::uint32_t offset, const std::string& what) {
  const char* name = register_name(offset & ~3u);
  char where[32];
  if (name) {
    std::snprintf(where, sizeof where, "%s: ", name);
  } else {
    std::snprintf(where, sizeof where, "offset 0x%03x: ", offset);
  }
  protocol_errors_.push_back({clock_.now_ns(), where + what});
}

std::uint32_t Ssi::read(std::uint32_t offset, unsigned width) {
  sync();
  const std::uint32_t word = offset & ~3u;
  if (width != 4 || offset != word) {
    protocol_error(offset, "a " + std::to_string(width * 8) + "-bit read");
    return 0;
  }
  switch (word) {
    case kTxLevel: return static_cast<std::uint32_t>(tx_.size());
    case kRxLevel: return static_cast<std::uint32_t>(rx_.size());
    case kStatus: return status();
    case kIntStatus: return raw_status() & reg(kIntMask);
    case kIntClear: {
      // Taken before the clear, so the result reflects unmasked interrupts only, while the clear
      // drops masked sticky bits too. Receive-full stays until the FIFO is drained.
      const std::uint32_t pending = raw_status() & reg(kIntMask);
      sticky_ = 0;
      return pending ? 1 : 0;
    }
    case kData: {
      if (!enabled()) {
        protocol_error(word, "read while the controller is disabled");
        return 0;
      }
      if (rx_.empty()) {
        sticky_ |= kIntRxUnderflow;
        return 0;
      }
      const std::uint16_t v = rx_.front();
      rx_.pop_front();
      return v;
    }
    case kEnable:
    case kSlaveEnable: return reg(word);
    default:
      if (plain_register(word)) return reg(word);
      protocol_error(word, "no such register");
      return 0;
  }
}

void Ssi::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  sync();
  const std::uint32_t word = offset & ~3u;
  if (width != 4 || offset != word) {
    protocol_error(offset, "a " + std::to_string(width * 8) + "-bit write");
    return;
  }
  if (control_register(word)) {
    if (enabled()) return protocol_error(word, "written while the controller is enabled (write dropped)");
    return set_reg(word, value);
  }
  switch (word) {
    case kTxThreshold:
    case kRxThreshold:
    case kIntMask: return set_reg(word, value);
    case kEnable: return enable(value & 1);
    case kSlaveEnable:
      set_reg(word, value & kChipSelectBits);
      // Selecting a device can release frames queued beforehand.
      return try_start(clock_.now_ns());
    case kData:
      if (!enabled()) return protocol_error(word, "written while the controller is disabled (frame dropped)");
      if (tx_.size() >= tx_depth_) {
        sticky_ |= kIntTxOverflow;
        return;
      }
      tx_.push_back(static_cast<std::uint16_t>(value & kField16));
      // An idle shifter takes the frame at once, so a frame on the wire uses no FIFO space.
      return try_start(clock_.now_ns());
    case kTxLevel:
    case kRxLevel:
    case kStatus:
    case kIntStatus:
    case kIntClear: return protocol_error(word, "read-only register written");
    default: return protocol_error(word, "no such register");
  }
}

// Skips the enabled check that write makes, and refuses registers whose writes have side effects.
bool Ssi::preset(std::uint32_t offset, std::uint32_t value) {
  if (!plain_register(offset & ~3u)) return false;
  set_reg(offset, value);
  return true;
}

}  // namespace kf::sim
