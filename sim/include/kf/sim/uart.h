// The console UART: 16550 registers with a 4-byte stride; line control bit 7 switches offsets 0x00 and 0x04
// to the divisor latch. The transmitter is always empty and every byte written to the holding register
// goes to the sink; received bytes come from a queue that tests or the simulator fill.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "kf/sim/bus.h"

namespace kf::sim {

class Uart : public Device {
 public:
  static constexpr std::uint32_t kBase = 0x70005000;
  static constexpr std::uint32_t kSize = 0x1000;

  // Register offsets.
  static constexpr std::uint32_t kData = 0x00;  // THR / RBR, DLL while LCR bit 7 is set
  static constexpr std::uint32_t kIer = 0x04;   // IER, DLH while LCR bit 7 is set
  static constexpr std::uint32_t kIir = 0x08;
  static constexpr std::uint32_t kLcr = 0x0C;
  static constexpr std::uint32_t kMcr = 0x10;
  static constexpr std::uint32_t kLsr = 0x14;
  static constexpr std::uint32_t kMsr = 0x18;
  static constexpr std::uint32_t kScr = 0x1C;
  static constexpr std::uint32_t kLcrDlab = 0x80;
  static constexpr std::uint32_t kLsrDataReady = 0x01;
  static constexpr std::uint32_t kLsrThre = 0x20;
  static constexpr std::uint32_t kLsrTemt = 0x40;

  const char* name() const override { return "uart"; }
  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  // Everything transmitted so far, and an optional live sink (the simulator streams it to the terminal).
  const std::string& transcript() const { return tx_; }
  void clear_transcript() { tx_.clear(); }
  void set_sink(std::function<void(char)> sink) { sink_ = std::move(sink); }

  // Receive side: each queued item is what one read of the receive register returns (a byte read sees
  // its low byte); line status bit 0 is set while the queue holds one.
  void queue_input(const std::string& bytes) {
    for (char c : bytes) rx_.push_back(static_cast<std::uint8_t>(c));
  }
  void queue_word(std::uint32_t word) { rx_.push_back(word); }  // a raw receive-register value
  std::size_t input_waiting() const { return rx_.size(); }

  // Called at every read of the line status with the modelled value; what it returns is what the read
  // gives. Tests use it to advance tick counters while firmware waits, or to make the status misbehave.
  void set_status_hook(std::function<std::uint32_t(std::uint32_t)> hook) { status_hook_ = std::move(hook); }

  std::uint32_t divisor() const { return (std::uint32_t{dlh_} << 8) | dll_; }
  std::uint8_t line_control() const { return lcr_; }
  void set_clock_hz(std::uint32_t hz) { clock_hz_ = hz; }
  // The baud rate that the divisor gives at the UART clock, 0 while the divisor is 0.
  std::uint32_t baud() const { return divisor() ? clock_hz_ / (16 * divisor()) : 0; }

 private:
  std::string tx_;
  std::function<void(char)> sink_;
  std::deque<std::uint32_t> rx_;
  std::function<std::uint32_t(std::uint32_t)> status_hook_;
  std::uint8_t dll_ = 0, dlh_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
  std::uint32_t clock_hz_ = 24000000;
};

}  // namespace kf::sim
