// NAND part record: SAMSUNG K9F1208X0C_64MB_PG512
// 64 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9f1208x0c = nand_rec({
    .name = "SAMSUNG K9F1208X0C_64MB_PG512",
    .id = 0xEC765A3F,
    .banks = 1,
    .ctrl_word = 0x01A00130,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {21, 21, 31, 20,  5, 5, 5, 5,  21, 15, 100, 20,
                  21, 15, 100, 100,  30, 10, 60, 0,  20, 30, 10},
});

}  // namespace kf
