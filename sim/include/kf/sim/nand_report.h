// The NAND part of kilnflash-sim's JSON report: flash totals, the faults that fired, partial-program
// violations and what the controller and DMA channel could not carry out.
#pragma once
#include <nlohmann/json.hpp>

#include "kf/sim/dma.h"
#include "kf/sim/flash_controller.h"
#include "kf/sim/nand_flash.h"

namespace kf::sim {

nlohmann::json nand_report(const NandFlash& nand, const FlashController& fio, const Dma& dma);

}  // namespace kf::sim
