// NAND part record: SAMSUNG K9F2G08u0c_256MB_PG2K
// 256 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec k9f2g08u0c = nand_rec({
    .name = "SAMSUNG K9F2G08u0c_256MB_PG2K",
    .id = 0xECDA1015,
    .banks = 1,
    .ctrl_word = 0x03E00150,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 2048,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 20, 15,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 70,  20, 10, 60, 0,  20, 100, 10},
});

}  // namespace kf
