// NAND part record: SAMSUNG K9F1208_64MB_PG512
// 64 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9f1208 = nand_rec({
    .name = "SAMSUNG K9F1208_64MB_PG512",
    .id = 0xEC76A5C0,
    .banks = 1,
    .ctrl_word = 0x01A00130,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 4096,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  30, 15, 100, 10,  35, 50, 60, 0,  25, 30, 50},
});

}  // namespace kf
