// Devices on the SSI controller's chip selects, at frame level: what the master sends a device (data frames
// and Microwire control words) and what the device drives back, each kept in order for tests. The board
// fits an echo device, a constant-zero device or one that answers with the bytes of a file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::sim {

class SpiSlave {
 public:
  struct Received {
    std::uint16_t frame;
    bool control;  // a Microwire control word, not a data frame
    bool operator==(const Received&) const = default;
  };

  virtual ~SpiSlave() = default;
  virtual std::string describe() const = 0;  // "echo", "zero", "file run.bin"

  // The frame of `bits` bits (1 to 16) that the device drives back while the master clocks one frame.
  std::uint16_t answer(unsigned bits);
  // A frame of `bits` bits that the master shifted into the device.
  void take(std::uint16_t frame, unsigned bits, bool control);

  const std::vector<Received>& received() const { return received_; }
  const std::vector<std::uint16_t>& sent() const { return sent_; }

  static std::uint16_t mask(unsigned bits) { return static_cast<std::uint16_t>((1u << bits) - 1); }

 protected:
  virtual std::uint16_t next_answer(unsigned bits) = 0;
  virtual void on_take(std::uint16_t, unsigned, bool) {}

 private:
  std::vector<Received> received_;
  std::vector<std::uint16_t> sent_;
};

// Answers every frame with the last frame or control word the master sent it (0 before the first), so a
// full-duplex transfer comes back one frame late and a Microwire read returns its control word.
class EchoSlave : public SpiSlave {
 public:
  std::string describe() const override { return "echo"; }

 protected:
  std::uint16_t next_answer(unsigned) override { return last_; }
  void on_take(std::uint16_t frame, unsigned, bool) override { last_ = frame; }

 private:
  std::uint16_t last_ = 0;
};

class ConstantSlave : public SpiSlave {
 public:
  explicit ConstantSlave(std::uint16_t value) : value_(value) {}
  std::string describe() const override;

 protected:
  std::uint16_t next_answer(unsigned) override { return value_; }

 private:
  std::uint16_t value_;
};

// Answers with the bytes of a file in order, on from where the last frame left off, the first byte of a
// frame most significant (as a byte-wide device shifts it out); frames of up to 8 bits take one byte,
// wider frames two. Past the end of the file the line is undriven and reads all ones.
class FileSlave : public SpiSlave {
 public:
  FileSlave(std::string path, std::vector<std::uint8_t> bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  std::string describe() const override { return "file " + path_; }

 protected:
  std::uint16_t next_answer(unsigned bits) override;

 private:
  std::uint8_t next_byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0xFF; }

  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A device as the board describes it.
struct SpiDevice {
  enum class Kind { echo, zero, file };
  Kind kind = Kind::echo;
  std::string file;  // Kind::file: the file whose bytes it answers with
  bool operator==(const SpiDevice&) const = default;
};

// The device of a description; throws std::runtime_error naming the file when it cannot be read.
std::unique_ptr<SpiSlave> make_spi_slave(const SpiDevice& device);

}  // namespace kf::sim
