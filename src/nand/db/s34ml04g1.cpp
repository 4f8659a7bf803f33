// NAND part record: Spansion S34ML04G1_512MB_PG2K
// 512 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec s34ml04g1 = nand_rec({
    .name = "Spansion S34ML04G1_512MB_PG2K",
    .id = 0x01DC9095,
    .banks = 1,
    .ctrl_word = 0x03E00160,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {12, 10, 20, 10,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 70,  20, 10, 60, 0,  100, 100, 10},
});

}  // namespace kf
