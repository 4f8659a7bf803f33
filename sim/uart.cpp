// Console UART model.
#include "kf/sim/uart.h"

namespace kf::sim {

// Models the registers of a console UART. Data reads take from the front of rx_; data writes
// append to tx_ and go on to sink_ if one is set. While the DLAB bit in lcr_ is set, the data and
// interrupt-enable offsets reach dll_ and dlh_ instead, so a driver must clear it before moving
// data.
std::uint32_t Uart::read(std::uint32_t offset, unsigned width) {
  const bool dlab = lcr_ & kLcrDlab;
  switch (offset) {
    case kData:
      if (dlab) return dll_;
      // An empty queue reads like a received zero byte; only the data-ready status bit tells them
      // apart.
      if (rx_.empty()) return 0;
      {
        const std::uint32_t v = rx_.front();
        rx_.pop_front();
        return width == 1 ? v & 0xFF : v;
      }
    case kIer: return dlab ? dlh_ : ier_;
    case kIir: return 0x01;  // no interrupt pending
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr: {
      // The transmitter always reports empty because write handles each byte at once.
      const std::uint32_t lsr = kLsrThre | kLsrTemt | (rx_.empty() ? 0 : kLsrDataReady);
      return status_hook_ ? status_hook_(lsr) : lsr;
    }
    case kMsr: return 0;
    case kScr: return scr_;
    default: return 0;
  }
}

void Uart::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  const bool dlab = lcr_ & kLcrDlab;
  const auto b = static_cast<std::uint8_t>(value);
  switch (offset) {
    case kData:
      if (dlab) {
        dll_ = b;
      } else {
        tx_.push_back(static_cast<char>(b));
        if (sink_) sink_(static_cast<char>(b));
      }
      break;
    case kIer: (dlab ? dlh_ : ier_) = b; break;
    case kLcr: lcr_ = b; break;
    case kMcr: mcr_ = b; break;
    case kScr: scr_ = b; break;
    default: break;
  }
}

}  // namespace kf::sim
