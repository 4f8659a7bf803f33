// Registers that the firmware only writes and reads back: plain storage at a fixed address, with the
// register offsets that tests and scenarios name.
#pragma once
#include <cstdint>

#include "kf/sim/regfile.h"

namespace kf::sim {

class PlainBlock : public RegisterFile {
 public:
  static constexpr std::uint32_t kSize = 0x1000;
  PlainBlock(const char* name, std::uint32_t base) : RegisterFile(name, kSize), base_(base) {}
  std::uint32_t base() const { return base_; }

 private:
  std::uint32_t base_;
};

// The two vectored interrupt controllers (lines 0-31 and 32-63), one bit per line.
struct VicRegs {
  static constexpr std::uint32_t kBases[2] = {0x60003000, 0x60010000};
  static constexpr std::uint32_t kSelect = 0x0C;
  static constexpr std::uint32_t kEnable = 0x10;
  static constexpr std::uint32_t kEnableClear = 0x14;
  static constexpr std::uint32_t kSense = 0x24;
  static constexpr std::uint32_t kBothEdges = 0x28;
  static constexpr std::uint32_t kEvent = 0x2C;
  static constexpr std::uint32_t kAck = 0x38;
};

struct WatchdogRegs {
  static constexpr std::uint32_t kBase = 0x7000C000;
  static constexpr std::uint32_t kReload = 0x04;
  static constexpr std::uint32_t kRestart = 0x08;
  static constexpr std::uint32_t kControl = 0x0C;
};

// Single system registers that the board support changes, each a plain word.
inline constexpr std::uint32_t kFioDmaAddrA = 0x6000A050;     // flash-I/O DMA: bits 3 and 1
inline constexpr std::uint32_t kFioDmaAddrB = 0x6000B054;     // flash-I/O DMA: bits 9 and 8
inline constexpr std::uint32_t kBoardClockAddr = 0x60013700;  // set at board clock start-up

}  // namespace kf::sim
