// NAND part record: HYNIX HY27US08281A_16MB_PG512
// 16 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec hy27us08281a = nand_rec({
    .name = "HYNIX HY27US08281A_16MB_PG512",
    .id = 0xAD730000,
    .banks = 1,
    .ctrl_word = 0x00200110,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 1024,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  25, 15, 100, 100,  30, 10, 60, 0,  25, 30, 10},
});

}  // namespace kf
