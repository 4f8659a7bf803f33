// NAND part record: TOSHIBA TC58NVG2S3E_512MB_PG2K
// 512 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec tc58nvg2s3e = nand_rec({
    .name = "TOSHIBA TC58NVG2S3E_512MB_PG2K",
    .id = 0x98DC9015,
    .banks = 1,
    .ctrl_word = 0x03E00160,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {12, 12, 20, 12,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 60,  22, 10, 60, 0,  100, 60, 10},
});

}  // namespace kf
