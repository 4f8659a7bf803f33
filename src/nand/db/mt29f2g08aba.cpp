// NAND part record in no slot of the table: Micron MT29F2G08ABA_256MB_PG2K
// 256 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec mt29f2g08aba = nand_rec({
    .name = "Micron MT29F2G08ABA_256MB_PG2K",
    .id = 0x2CDA8015,
    .banks = 1,
    .ctrl_word = 0x03E00150,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 2048,
    .hw_ecc = 1,
    .timing_ns = {25, 25, 35, 20,  10, 10, 10, 10,  25, 15, 150, 20,
                  25, 15, 100, 45,  30, 10, 80, 0,  20, 30, 10},
});

}  // namespace kf
