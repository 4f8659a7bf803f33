// NAND part record in no slot of the table: Chipsip CT48248NS486G1_64MB_PG2K
// 64 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec ct48248ns486g1 = nand_rec({
    .name = "Chipsip CT48248NS486G1_64MB_PG2K",
    .id = 0xECF10000,
    .banks = 1,
    .ctrl_word = 0x02E00130,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 512,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 20, 15,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 10,  30, 10, 60, 0,  25, 30, 10},
});

}  // namespace kf
