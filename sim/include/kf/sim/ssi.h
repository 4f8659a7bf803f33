// The SSI controller as an SPI bus master: control registers that take writes only while the controller is
// disabled, 16-frame transmit and receive FIFOs, status and sticky interrupt bits, and a shifter that moves
// one frame at a time in virtual time at the SSI clock divided by the baud divider (divider 0 stops the
// serial clock). Writing the slave-enable register starts a transfer. Frames follow the transfer mode:
// transmit and receive, transmit only, receive only (CTRLR1 + 1 frames, started by a write to the data
// register), and Microwire at frame level (a control word, then one data frame; sequential mode, one
// control word for a run of data frames). The device on a chip select sees a frame only while the GPIO
// line of that chip select is switched to its hardware function; a receive line that no device drives
// reads all ones.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/clock_tree.h"
#include "kf/sim/event.h"
#include "kf/sim/gpio.h"
#include "kf/sim/regfile.h"
#include "kf/sim/spi_slave.h"

namespace kf::sim {

class Ssi : public RegisterFile {
 public:
  static constexpr std::uint32_t kBase = 0x70002000;
  static constexpr std::uint32_t kSize = 0x1000;

  // Register offsets.
  static constexpr std::uint32_t kCtrl0 = 0x00;
  static constexpr std::uint32_t kCtrl1 = 0x04;  // receive-only and Microwire sequential reads: frames - 1
  static constexpr std::uint32_t kEnable = 0x08;
  static constexpr std::uint32_t kMicrowire = 0x0C;
  static constexpr std::uint32_t kSlaveEnable = 0x10;
  static constexpr std::uint32_t kBaud = 0x14;
  static constexpr std::uint32_t kTxThreshold = 0x18;
  static constexpr std::uint32_t kRxThreshold = 0x1C;
  static constexpr std::uint32_t kTxLevel = 0x20;
  static constexpr std::uint32_t kRxLevel = 0x24;
  static constexpr std::uint32_t kStatus = 0x28;
  static constexpr std::uint32_t kIntMask = 0x2C;
  static constexpr std::uint32_t kIntStatus = 0x30;  // raw status AND mask
  static constexpr std::uint32_t kIntClear = 0x48;   // a read clears the sticky bits
  static constexpr std::uint32_t kData = 0x60;

  // CTRLR0 fields.
  static constexpr std::uint32_t kDataSizeMask = 0xF;  // frame bits - 1
  static constexpr unsigned kFormatShift = 4;          // 0 Motorola SPI, 1 SSP, 2 Microwire
  static constexpr unsigned kTransferModeShift = 8;    // 0 transmit and receive, 1 transmit, 2 receive
  static constexpr unsigned kControlSizeShift = 12;    // Microwire control word bits - 1
  static constexpr std::uint32_t kFormatMicrowire = 2;
  static constexpr std::uint32_t kModeTransmitReceive = 0, kModeTransmit = 1, kModeReceive = 2;

  // Microwire control.
  static constexpr std::uint32_t kMwSequential = 1u << 0;
  static constexpr std::uint32_t kMwTransmit = 1u << 1;
  static constexpr std::uint32_t kMwHandshake = 1u << 2;  // kept; every device is always ready

  // Status.
  static constexpr std::uint32_t kStatusBusy = 1u << 0;
  static constexpr std::uint32_t kStatusTxNotFull = 1u << 1;
  static constexpr std::uint32_t kStatusRxNotEmpty = 1u << 3;

  // Interrupt bits: overflow and underflow stay set until the clear register is read; the receive
  // threshold bit is set while the receive FIFO holds more frames than its threshold.
  static constexpr std::uint32_t kIntTxOverflow = 1u << 1;
  static constexpr std::uint32_t kIntRxUnderflow = 1u << 2;
  static constexpr std::uint32_t kIntRxOverflow = 1u << 3;
  static constexpr std::uint32_t kIntRxFull = 1u << 4;

  static constexpr unsigned kFifoDepth = 16;
  static constexpr unsigned kChipSelects = 8;
  // The GPIO line that carries each chip-select output in its hardware function.
  static constexpr unsigned kChipSelectLines[kChipSelects] = {5, 6, 48, 49, 88, 89, 90, 91};

  Ssi(Clock& clock, ClockTree& clock_tree, const GpioBank (&gpio)[4]);
  Ssi(const Ssi&) = delete;
  Ssi& operator=(const Ssi&) = delete;

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  bool preset(std::uint32_t offset, std::uint32_t value) override;  // control, threshold and mask registers

  // The device on chip select cs (0 to 7), or nullptr.
  void attach(unsigned cs, std::unique_ptr<SpiSlave> slave) { slaves_.at(cs) = std::move(slave); }
  SpiSlave* slave(unsigned cs) const { return slaves_.at(cs).get(); }

  // The SSI clock the serial clock is divided from; the clock tree sets it, and a test may give one of its
  // own, which holds until the next change of the clock tree's rates. A frame that has begun keeps the
  // rate it began with.
  void set_base_hz(std::uint32_t hz);
  std::uint32_t base_hz() const { return base_hz_; }

  // A controller built with a shallower transmit FIFO than the driver expects (1 to 16 frames).
  void set_tx_fifo_depth(unsigned frames) { tx_depth_ = frames; }

  // The state as it stands now, without bus time.
  void sync() { advance_to(clock_.now_ns()); }
  bool enabled() const { return reg(kEnable) & 1; }
  std::uint32_t raw_status() const;
  unsigned tx_level() const { return static_cast<unsigned>(tx_.size()); }
  unsigned rx_level() const { return static_cast<unsigned>(rx_.size()); }
  bool busy() const;
  std::uint64_t frames() const { return frames_; }  // frames shifted since the start

  // What the driver asked that the controller does not do as asked: a control register written while
  // enabled, a read-only register written, a data access while disabled, an unknown register or width.
  const std::vector<TimedEvent>& protocol_errors() const { return protocol_errors_; }

 private:
  struct Frame {
    std::uint64_t end_ns;
    std::uint32_t selected;  // chip selects whose devices see the frame (slave enable AND lines)
    std::optional<std::uint16_t> control;
    unsigned control_bits;
    std::optional<std::uint16_t> out;  // data from the master
    bool in;                           // data to the master, into the receive FIFO
    bool sample;                       // the device drives the receive line (even when nobody keeps it)
    unsigned bits;
  };

  void advance_to(std::uint64_t now);
  void try_start(std::uint64_t at);
  void finish(const Frame& f);
  std::uint32_t selected_lines() const;
  void enable(bool on);
  void protocol_error(std::uint32_t offset, const std::string& what);
  std::uint32_t status() const;

  Clock& clock_;
  const GpioBank (&gpio_)[4];
  std::uint32_t base_hz_;
  unsigned tx_depth_ = kFifoDepth;
  std::array<std::unique_ptr<SpiSlave>, kChipSelects> slaves_;
  std::deque<std::uint16_t> tx_, rx_;
  std::optional<Frame> shifting_;
  std::uint32_t rx_left_ = 0;     // data frames still to clock in: receive only, Microwire sequential read
  bool mw_sequence_ = false;      // a Microwire sequential write has sent its control word
  std::uint32_t sticky_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<TimedEvent> protocol_errors_;
};

}  // namespace kf::sim
