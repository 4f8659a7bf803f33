// NAND part record: HYNIX HY27UA081G1M_128MB_PG512
// 128 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec hy27ua081g1m = nand_rec({
    .name = "HYNIX HY27UA081G1M_128MB_PG512",
    .id = 0xAD790000,
    .banks = 1,
    .ctrl_word = 0x01200140,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 8192,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  40, 15, 100, 20,
                  40, 15, 100, 100,  35, 10, 60, 0,  25, 30, 50},
});

}  // namespace kf
