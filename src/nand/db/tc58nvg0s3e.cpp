// NAND part record: TOSHIBA TC58NVG0S3E_128MB_PG2K
// 128 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec tc58nvg0s3e = nand_rec({
    .name = "TOSHIBA TC58NVG0S3E_128MB_PG2K",
    .id = 0x98D19015,
    .banks = 1,
    .ctrl_word = 0x02E00140,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 1024,
    .hw_ecc = 1,
    .timing_ns = {12, 12, 20, 12,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 15,  20, 10, 60, 0,  100, 60, 10},
});

}  // namespace kf
