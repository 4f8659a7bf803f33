// NAND part record: TOSHIBA TC58DVM92A_64MB_PG512
// 64 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec tc58dvm92a = nand_rec({
    .name = "TOSHIBA TC58DVM92A_64MB_PG512",
    .id = 0x98760000,
    .banks = 1,
    .ctrl_word = 0x01200130,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {20, 20, 30, 20,  10, 10, 10, 5,  20, 15, 100, 20,
                  20, 15, 130, 100,  30, 10, 30, 0,  100, 30, 10},
});

}  // namespace kf
