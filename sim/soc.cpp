// Assembly of the simulated SoC: every model mapped at its base address.
#include "kf/sim/soc.h"

namespace kf::sim {

Soc::Soc(Memory& mem, const Scenario& sc) : memory(mem), scenario(sc) {
  bus.map(Uart::kBase, Uart::kSize, uart);
  for (int i = 0; i < 4; ++i) bus.map(GpioBank::kBases[i], GpioBank::kSize, gpio[i]);
  bus.map(GpioControl::kBase, GpioControl::kSize, gpio_ctrl);
  bus.map(kNandBankEnableAddr, nand_bank_enable.size(), nand_bank_enable);
  bus.map(FlashFifo::kBase, FlashFifo::kSize, flash_fifo);
  bus.map(FlashController::kBase, FlashController::kSize, fio);
  bus.map(Dma::kBase, Dma::kSize, dma);
}

}  // namespace kf::sim
