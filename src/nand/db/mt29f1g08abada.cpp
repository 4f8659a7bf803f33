// NAND part record: Micron MT29F1G08ABADA_128MB_PG2K
// 128 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec mt29f1g08abada = nand_rec({
    .name = "Micron MT29F1G08ABADA_128MB_PG2K",
    .id = 0x2CF10095,
    .banks = 1,
    .ctrl_word = 0x02E00140,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 1024,
    .hw_ecc = 0,
    .timing_ns = {10, 10, 15, 7,  5, 5, 5, 5,  10, 7, 100, 20,
                  10, 7, 100, 50,  16, 10, 60, 0,  100, 100, 10},
});

}  // namespace kf
