// GPIO banks and the GPIO control block: plain registers, one bit per line.
#pragma once
#include <cstdint>

#include "kf/sim/regfile.h"

namespace kf::sim {

class GpioBank : public RegisterFile {
 public:
  static constexpr std::uint32_t kBases[4] = {0x70009000, 0x7000A000, 0x7000E000, 0x7001E000};
  static constexpr std::uint32_t kSize = 0x1000;
  static constexpr std::uint32_t kData = 0x00;
  static constexpr std::uint32_t kDir = 0x04;
  static constexpr std::uint32_t kAfsel = 0x18;
  static constexpr std::uint32_t kMask = 0x28;
  static constexpr std::uint32_t kEnable = 0x2C;

  explicit GpioBank(int index) : RegisterFile(kNames[index], kSize) {}

  // Line-level views used by devices wired to GPIO lines (chip enables, write protect).
  bool hw_function(unsigned bit) const { return reg(kAfsel) >> bit & 1; }
  bool sw_output(unsigned bit) const {
    return !hw_function(bit) && (reg(kDir) >> bit & 1) && (reg(kMask) >> bit & 1);
  }
  bool level(unsigned bit) const { return reg(kData) >> bit & 1; }

 private:
  static constexpr const char* kNames[4] = {"gpio0", "gpio1", "gpio2", "gpio3"};
};

class GpioControl : public RegisterFile {
 public:
  static constexpr std::uint32_t kBase = 0x7000D000;
  static constexpr std::uint32_t kSize = 0x1000;
  GpioControl() : RegisterFile("gpio_ctrl", kSize) {}
};

}  // namespace kf::sim
