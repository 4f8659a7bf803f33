// Assembly of the simulated SoC: every model mapped at its base address.
#include "kf/sim/soc.h"

#include <stdexcept>
#include <string>

#include "kf/sim/text.h"

namespace kf::sim {

// Builds the address map by placing each device model on the bus, then applies the scenario's SPI
// devices and register presets. The presets come last because apply_set_regs finds its targets by
// bus address and would miss a device not yet mapped. A bad device file or preset throws, so
// construction fails.
Soc::Soc(Memory& mem, const Scenario& sc) : memory(mem), scenario(sc) {
  bus.map(Uart::kBase, Uart::kSize, uart);
  for (int i = 0; i < 4; ++i) bus.map(GpioBank::kBases[i], GpioBank::kSize, gpio[i]);
  bus.map(GpioControl::kBase, GpioControl::kSize, gpio_ctrl);
  bus.map(Rct::kBase, Rct::kSize, rct);
  bus.map(kNandBankEnableAddr, nand_bank_enable.size(), nand_bank_enable);
  bus.map(FlashFifo::kBase, FlashFifo::kSize, flash_fifo);
  bus.map(FlashController::kBase, FlashController::kSize, fio);
  bus.map(Dma::kBase, Dma::kSize, dma);
  for (SdHost& h : sd) bus.map(h.base(), SdHost::kSize, h);
  bus.map(Timers::kBase, Timers::kSize, timers);
  bus.map(Ssi::kBase, Ssi::kSize, ssi);
  for (const auto& [cs, device] : scenario.spi_devices) {
    try {
      ssi.attach(cs, make_spi_slave(device));
    } catch (const std::runtime_error& e) {
      // Adds the chip select to the message, as make_spi_slave knows only the device description.
      throw std::runtime_error("spi-device " + std::to_string(cs) + ": " + e.what());
    }
  }
  for (PlainBlock* b : {&vic[0], &vic[1], &watchdog}) bus.map(b->base(), PlainBlock::kSize, *b);
  bus.map(kFioDmaAddrA, fio_dma_a.size(), fio_dma_a);
  bus.map(kFioDmaAddrB, fio_dma_b.size(), fio_dma_b);
  bus.map(kBoardClockAddr, board_clock.size(), board_clock);
  apply_set_regs();
}

// Entries are applied in the scenario's order, and the first bad one stops the rest.
void Soc::apply_set_regs() {
  for (const auto& [addr, value] : scenario.set_regs) {
    const std::string where = "set-reg " + hex(addr) + ": ";
    std::uint32_t offset = 0;
    // Also fills in offset, the register's position within the device.
    Device* dev = bus.device_at(addr, offset);
    if (addr % 4 != 0) throw std::invalid_argument(where + "not a 32-bit register address");
    if (!dev) throw std::invalid_argument(where + "no device model is mapped there");
    // The device decides what may be preset; Ssi, for example, refuses its status and data
    // registers.
    if (!dev->preset(offset, value)) {
      throw std::invalid_argument(where + dev->name() + " has no plain register there");
    }
  }
}

}  // namespace kf::sim
