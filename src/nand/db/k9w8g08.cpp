// NAND part record: SAMSUNG K9W8G08_1GB_PG2K
// 1 GiB, 2 banks, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9w8g08 = nand_rec({
    .name = "SAMSUNG K9W8G08_1GB_PG2K",
    .id = 0xECDCC115,
    .banks = 2,
    .ctrl_word = 0x03E00160,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {25, 25, 35, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  25, 15, 100, 10,  30, 10, 60, 0,  25, 30, 10},
});

}  // namespace kf
