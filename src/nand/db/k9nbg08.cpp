// NAND part record: SAMSUNG K9NBG08_4GB_PG2K
// 4 GiB, 4 banks, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9nbg08 = nand_rec({
    .name = "SAMSUNG K9NBG08_4GB_PG2K",
    .id = 0xECD35195,
    .banks = 4,
    .ctrl_word = 0x03E00170,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 8192,
    .hw_ecc = 1,
    .timing_ns = {25, 25, 35, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  25, 15, 100, 70,  30, 10, 60, 0,  25, 100, 10},
});

}  // namespace kf
