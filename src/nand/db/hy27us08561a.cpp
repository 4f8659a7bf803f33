// NAND part record: HYNIX HY27US08561A_32MB_PG512
// 32 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec hy27us08561a = nand_rec({
    .name = "HYNIX HY27US08561A_32MB_PG512",
    .id = 0xAD750000,
    .banks = 1,
    .ctrl_word = 0x00200120,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 2048,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  25, 15, 100, 100,  30, 10, 50, 0,  100, 30, 10},
});

}  // namespace kf
