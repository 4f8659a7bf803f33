// NAND part record: STMicroelectronics ST02GW3B2C_256MB_PG2K
// 256 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec st02gw3b = nand_rec({
    .name = "STMicroelectronics ST02GW3B2C_256MB_PG2K",
    .id = 0x20DA8000,
    .banks = 1,
    .ctrl_word = 0x03E00150,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 2048,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  25, 20, 100, 20,
                  25, 20, 100, 30,  35, 10, 60, 0,  20, 30, 10},
});

}  // namespace kf
