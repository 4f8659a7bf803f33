// NAND part record in no slot of the table: HYNIX HY27US08121M_64MB_PG512
// 64 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec hy27us08121m = nand_rec({
    .name = "HYNIX HY27US08121M_64MB_PG512",
    .id = 0xAD760000,
    .banks = 1,
    .ctrl_word = 0x01200130,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 20, 15,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 100,  18, 10, 60, 0,  100, 50, 10},
});

}  // namespace kf
