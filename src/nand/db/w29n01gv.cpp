// NAND part record: Winbond W29N01GV_128MB_PG2K
// 128 MiB, one bank, 2048-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec w29n01gv = nand_rec({
    .name = "Winbond W29N01GV_128MB_PG2K",
    .id = 0xEFF18095,
    .banks = 1,
    .ctrl_word = 0x02E00140,
    .main_bytes = 2048,
    .spare_bytes = 64,
    .block_pages = 64,
    .bank_blocks = 1024,
    .hw_ecc = 1,
    .timing_ns = {10, 10, 15, 10,  5, 5, 5, 5,  12, 10, 100, 20,
                  12, 10, 100, 70,  20, 10, 60, 0,  100, 100, 10},
});

}  // namespace kf
