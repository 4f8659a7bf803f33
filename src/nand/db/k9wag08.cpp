// NAND part record: SAMSUNG K9WAG08_2GB_PG2K
// 2 GiB, 2 banks, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9wag08 = nand_rec({
    .name = "SAMSUNG K9WAG08_2GB_PG2K",
    .id = 0xECD35195,
    .banks = 2,
    .ctrl_word = 0x03E00170,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 8192,
    .hw_ecc = 1,
    .timing_ns = {12, 12, 20, 12,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 70,  20, 10, 60, 0,  25, 100, 10},
});

}  // namespace kf
