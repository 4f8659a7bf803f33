// NAND part record: SAMSUNG K9K4G08_512MB_PG2K
// 512 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9k4g08 = nand_rec({
    .name = "SAMSUNG K9K4G08_512MB_PG2K",
    .id = 0xECDCC115,
    .banks = 1,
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
