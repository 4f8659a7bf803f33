// NAND part record: HYNIX H27U518S2C_64MB_PG512
// 64 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec h27u518s2c = nand_rec({
    .name = "HYNIX H27U518S2C_64MB_PG512",
    .id = 0xAD760000,
    .banks = 1,
    .ctrl_word = 0x01200130,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 20, 15,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 100,  30, 10, 60, 0,  25, 30, 50},
});

}  // namespace kf
