// The simulated SoC: the clock, the device bus and every device model on it.
#pragma once
#include "kf/sim/bus.h"
#include "kf/sim/clock.h"
#include "kf/sim/clock_tree.h"
#include "kf/sim/dma.h"
#include "kf/sim/flash_controller.h"
#include "kf/sim/gpio.h"
#include "kf/sim/memory.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/plain.h"
#include "kf/sim/rct.h"
#include "kf/sim/scenario.h"
#include "kf/sim/sd_host.h"
#include "kf/sim/ssi.h"
#include "kf/sim/timer.h"
#include "kf/sim/uart.h"

namespace kf::sim {

// Device register range of the SoC (uncached in the image's translation table).
inline constexpr std::uint32_t kDeviceBase = 0x60000000;
inline constexpr std::uint32_t kDeviceSize = 0x20000000;
// The system register whose bit 2 enables the chip enables of NAND banks 2 to 4.
inline constexpr std::uint32_t kNandBankEnableAddr = 0x6000B04C;

class Soc {
 public:
  explicit Soc(Memory& memory, const Scenario& scenario = {});
  Soc(const Soc&) = delete;
  Soc& operator=(const Soc&) = delete;

  Memory& memory;
  Scenario scenario;
  Clock clock;
  Bus bus{clock};
  Uart uart;
  GpioBank gpio[4] = {GpioBank{0}, GpioBank{1}, GpioBank{2}, GpioBank{3}};
  GpioControl gpio_ctrl;
  Rct rct{clock, scenario};
  ClockTree clock_tree{rct};
  RegisterFile nand_bank_enable{"nand_bank_enable", 4};
  NandFlash nand{scenario.nand, clock};
  Dma dma{clock, memory};
  FlashFifo flash_fifo;
  FlashController fio{clock, nand, dma, {gpio[1], nand_bank_enable, 0}};
  SdHost sd[2] = {SdHost{0, clock, clock_tree, memory, fio, scenario.sd[0]},
                  SdHost{1, clock, clock_tree, memory, fio, scenario.sd[1]}};
  Timers timers{clock, clock_tree};
  Ssi ssi{clock, clock_tree, gpio};
  PlainBlock vic[2] = {{"vic1", VicRegs::kBases[0]}, {"vic2", VicRegs::kBases[1]}};
  PlainBlock watchdog{"watchdog", WatchdogRegs::kBase};
  RegisterFile fio_dma_a{"fio_dma_a", 4};
  RegisterFile fio_dma_b{"fio_dma_b", 4};
  RegisterFile board_clock{"board_clock", 4};

 private:
  // Gives every register of scenario.set_regs its value; throws std::invalid_argument naming the address
  // when no mapped model holds a plain register there. Runs last in the constructor, after every map.
  void apply_set_regs();
};

}  // namespace kf::sim
