// Assembly of the simulated SoC: every model mapped at its base address.
#include "kf/sim/soc.h"

namespace kf::sim {

Soc::Soc(Memory& mem, const Scenario& sc) : memory(mem), scenario(sc) {
  bus.map(Uart::kBase, Uart::kSize, uart);
  for (int i = 0; i < 4; ++i) bus.map(GpioBank::kBases[i], GpioBank::kSize, gpio[i]);
  bus.map(GpioControl::kBase, GpioControl::kSize, gpio_ctrl);
  bus.map(Timers::kBase, Timers::kSize, timers);
  for (PlainBlock* b : {&vic[0], &vic[1], &watchdog, &sys_a, &sys_b, &sys_13, &fio}) {
    bus.map(b->base(), PlainBlock::kSize, *b);
  }
}

}  // namespace kf::sim
