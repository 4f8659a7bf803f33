// NAND part record: SAMSUNG K9f4G08U0A_512MB_PG2K
// 512 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9f4g08u0a = nand_rec({
    .name = "SAMSUNG K9f4G08U0A_512MB_PG2K",
    .id = 0xECDC1095,
    .banks = 1,
    .ctrl_word = 0x03E00160,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {12, 12, 20, 12,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 70,  24, 10, 60, 0,  20, 100, 10},
});

}  // namespace kf
