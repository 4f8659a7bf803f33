// What the simulated board is: fitted parts, boot type, reset values and faults. Tests build one in code;
// kilnflash-sim takes it from options and from a scenario file.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kf/sim/nand_fault.h"
#include "kf/sim/nand_part.h"
#include "kf/sim/sd_fault.h"
#include "kf/sim/spi_slave.h"

namespace kf::sim {

// The NAND flash on the board: the part, its factory-bad blocks (numbered over all banks), its faults and
// the seed of the random fault stream.
struct NandScenario {
  PartDescription part = default_part();
  std::vector<std::uint32_t> bad_blocks;
  std::vector<Fault> faults;
  std::uint64_t seed = 0;
  NandTiming timing;
};

// The card in one SD slot, the data lines the board wires to it, and the slot's faults.
struct SdScenario {
  SdKind kind = SdKind::none;
  std::uint64_t sectors = 0;       // 512-byte sectors; 0: the kind's default size
  unsigned bus_lines = 0;          // data lines wired from the host to the slot (1, 4, 8); 0: all the card has
  std::uint32_t max_clock_hz = 0;  // highest card clock the card takes; 0: the kind's standard maximum
  std::string image;               // raw card image that kilnflash-sim loads when it exists and saves after the run
  std::vector<SdFault> faults;
  SdTiming timing;
};

// System configuration words for the boot media (the boot-type bits of the clock and reset block +0x34).
inline constexpr std::uint32_t kSysconfigNandBoot = 0x00000000;  // bits 16 and 10 clear: boot type 0
inline constexpr std::uint32_t kSysconfigSpiBoot = 0x00010000;   // bit 16: boot type 3
inline constexpr std::uint32_t kSysconfigSdBoot = 0x00040000;    // bit 18: boot type 4
inline constexpr std::uint32_t kAllPllsLocked = 0x7FF;           // every lock bit of +0x25C

// Reset values of the clock and reset block's PLL rows and dividers, by offset (documented in scenario.cpp):
// core clock 276 MHz, APB 138 MHz.
std::map<std::uint32_t, std::uint32_t> default_rct_regs();

struct Scenario {
  // Register values given before the run starts (physical address -> value).
  std::map<std::uint32_t, std::uint32_t> set_regs;
  NandScenario nand;
  std::array<SdScenario, 2> sd;  // the slots of SD hosts 0 and 1; empty unless given

  // Clock and reset block at reset: system configuration word, PLL lock status, the free-running counter
  // at time 0, and the other registers by offset (PLL rows, dividers; absent offsets read 0).
  std::uint32_t sysconfig = kSysconfigNandBoot;
  std::uint32_t pll_lock_status = kAllPllsLocked;
  std::uint32_t rct_counter = 0;
  std::map<std::uint32_t, std::uint32_t> rct_regs = default_rct_regs();

  // The devices on the SSI controller's chip selects (0 to 7); a chip select without one is undriven.
  std::map<unsigned, SpiDevice> spi_devices;

  // The boot medium by name, "nand", "sd" or "spi"; false (nothing changed) for any other name.
  bool set_boot(std::string_view medium);
  // One "ADDR=VALUE" register assignment (decimal, or hexadecimal with 0x) into set_regs; false when the
  // text is not of that form or a number does not fit 32 bits.
  bool add_set_reg(std::string_view assignment);
  // One "CS=echo", "CS=zero" or "CS=FILE" device (chip select 0 to 7) into spi_devices; any text but echo
  // and zero names a file. False when the text is not of that form or the chip select is above 7.
  bool add_spi_device(std::string_view spec);
};

}  // namespace kf::sim
