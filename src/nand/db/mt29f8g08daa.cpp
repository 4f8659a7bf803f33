// NAND part record: Micron MT29F8G08DAA_1GB_PG2K
// 1 GiB, 2 banks, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec mt29f8g08daa = nand_rec({
    .name = "Micron MT29F8G08DAA_1GB_PG2K",
    .id = 0x2CDC0000,
    .banks = 2,
    .ctrl_word = 0x03E00160,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {25, 25, 35, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  25, 15, 100, 45,  30, 10, 60, 0,  30, 100, 10},
});

}  // namespace kf
