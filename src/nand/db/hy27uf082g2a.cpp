// NAND part record: HYNIX HY27UF082G2A_256MB_PG2K
// 256 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec hy27uf082g2a = nand_rec({
    .name = "HYNIX HY27UF082G2A_256MB_PG2K",
    .id = 0xADDA801D,
    .banks = 1,
    .ctrl_word = 0x03E00150,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 2048,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 25, 15,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 30,  25, 15, 60, 0,  100, 50, 15},
});

}  // namespace kf
