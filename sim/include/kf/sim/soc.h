// The simulated SoC: the clock, the device bus and every device model on it.
#pragma once
#include "kf/sim/bus.h"
#include "kf/sim/clock.h"
#include "kf/sim/gpio.h"
#include "kf/sim/memory.h"
#include "kf/sim/plain.h"
#include "kf/sim/rct.h"
#include "kf/sim/scenario.h"
#include "kf/sim/timer.h"
#include "kf/sim/uart.h"

namespace kf::sim {

// Device register range of the SoC (uncached in the image's translation table).
inline constexpr std::uint32_t kDeviceBase = 0x60000000;
inline constexpr std::uint32_t kDeviceSize = 0x20000000;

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
  Timers timers{clock};
  PlainBlock vic[2] = {{"vic1", VicRegs::kBases[0]}, {"vic2", VicRegs::kBases[1]}};
  PlainBlock watchdog{"watchdog", WatchdogRegs::kBase};
  PlainBlock sys_a{"sys_a", SysRegs::kBaseA};
  PlainBlock sys_b{"sys_b", SysRegs::kBaseB};
  PlainBlock sys_13{"sys_13", SysRegs::kBase13};
  PlainBlock fio{"fio", FioRegs::kBase};  // until the flash I/O controller model replaces it

 private:
  // Gives every register of scenario.set_regs its value; throws std::invalid_argument naming the address
  // when no mapped model holds a plain register there. Runs last in the constructor, after every map.
  void apply_set_regs();
};

}  // namespace kf::sim
