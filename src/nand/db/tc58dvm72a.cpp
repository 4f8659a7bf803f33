// NAND part record: TOSHIBA TC58DVM72A_16MB_PG512
// 16 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec tc58dvm72a = nand_rec({
    .name = "TOSHIBA TC58DVM72A_16MB_PG512",
    .id = 0x98730000,
    .banks = 1,
    .ctrl_word = 0x00200110,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 1024,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  25, 15, 200, 20,
                  35, 15, 200, 100,  35, 10, 30, 0,  100, 30, 50},
});

}  // namespace kf
