// NAND part record: MXIC MX30LF1208AA_64MB_PG2K
// 64 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec mx30lf1208aa = nand_rec({
    .name = "MXIC MX30LF1208AA_64MB_PG2K",
    .id = 0xC2F0801D,
    .banks = 1,
    .ctrl_word = 0x02E00130,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 512,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 20, 5,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 0,  20, 15, 60, 0,  100, 50, 15},
});

}  // namespace kf
