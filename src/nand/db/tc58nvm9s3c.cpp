// NAND part record: TOSHIBA TC58NVM9S3C_64MB_PG2K
// 64 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec tc58nvm9s3c = nand_rec({
    .name = "TOSHIBA TC58NVM9S3C_64MB_PG2K",
    .id = 0x98F08095,
    .banks = 1,
    .ctrl_word = 0x02E00130,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 512,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 10, 12,  6, 6, 6, 6,  15, 10, 200, 20,
                  25, 15, 200, 20,  35, 10, 100, 0,  100, 30, 10},
});

}  // namespace kf
