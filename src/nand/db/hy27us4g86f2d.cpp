// NAND part record: HYNIX HY27US4G86F2D_512MB_PG2K
// 512 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec hy27us4g86f2d = nand_rec({
    .name = "HYNIX HY27US4G86F2D_512MB_PG2K",
    .id = 0xADDC9095,
    .banks = 1,
    .ctrl_word = 0x03E00160,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {12, 12, 20, 12,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 30,  22, 10, 60, 0,  100, 100, 10},
});

}  // namespace kf
