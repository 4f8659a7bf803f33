// NAND part record: MXIC MX30LF1G08AA_128MB_PG2K
// 128 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec mx30lf1g08aa = nand_rec({
    .name = "MXIC MX30LF1G08AA_128MB_PG2K",
    .id = 0xC2F1801D,
    .banks = 1,
    .ctrl_word = 0x02E00140,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 1024,
    .hw_ecc = 1,
    .timing_ns = {15, 15, 20, 5,  5, 5, 5, 5,  15, 10, 100, 20,
                  15, 10, 100, 0,  20, 15, 60, 0,  100, 50, 15},
});

}  // namespace kf
