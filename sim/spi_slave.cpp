// The devices on the SSI controller's chip selects.
#include "kf/sim/spi_slave.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kf::sim {

// Gives the devices behind the chip selects a common way to exchange frames: answer and take cut
// each frame to its width and log it, while subclasses supply the content through next_answer and
// on_take. make_spi_slave picks the subclass from the scenario's device description and loads a
// file device's bytes up front.
std::uint16_t SpiSlave::answer(unsigned bits) {
  const std::uint16_t frame = next_answer(bits) & mask(bits);
  sent_.push_back(frame);
  return frame;
}

void SpiSlave::take(std::uint16_t frame, unsigned bits, bool control) {
  frame &= mask(bits);
  received_.push_back({frame, control});
  // Runs after the log entry is made, so received_ already includes this frame.
  on_take(frame, bits, control);
}

std::string ConstantSlave::describe() const {
  if (value_ == 0) return "zero";
  char text[24];
  std::snprintf(text, sizeof text, "constant 0x%04x", value_);
  return text;
}

std::uint16_t FileSlave::next_answer(unsigned bits) {
  if (bits <= 8) return next_byte();
  // High byte first: 0x12 then 0x34 gives 0x1234. Separate statements fix the order of the two
  // reads.
  const std::uint16_t high = next_byte();
  return static_cast<std::uint16_t>(high << 8 | next_byte());
}

std::unique_ptr<SpiSlave> make_spi_slave(const SpiDevice& device) {
  switch (device.kind) {
    case SpiDevice::Kind::echo: return std::make_unique<EchoSlave>();
    case SpiDevice::Kind::zero: return std::make_unique<ConstantSlave>(0);
    case SpiDevice::Kind::file: break;
  }
  std::error_code ec;
  std::ifstream in;
  // The error_code overload reports a failed lookup as false instead of throwing, so a missing
  // file and a directory both end in the error below.
  if (std::filesystem::is_regular_file(device.file, ec)) in.open(device.file, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot read " + device.file);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + device.file);
  return std::make_unique<FileSlave>(device.file, std::move(bytes));
}

}  // namespace kf::sim
