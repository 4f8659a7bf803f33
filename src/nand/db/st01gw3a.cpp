// NAND part record: STMicroelectronics ST01GW3A_128MB_PG512
// 128 MiB, one bank, 512-byte pages.
#include "nand/db.h"

namespace kf {

const nand_chip_rec st01gw3a = nand_rec({
    .name = "STMicroelectronics ST01GW3A_128MB_PG512",
    .id = 0x20790000,
    .banks = 1,
    .ctrl_word = 0x01200140,
    .main_bytes = 512,
    .spare_bytes = 16,
    .block_pages = 32,
    .bank_blocks = 8192,
    .hw_ecc = 1,
    .timing_ns = {0, 0, 0, 20,  10, 10, 10, 10,  25, 15, 100, 20,
                  25, 15, 100, 15,  35, 10, 60, 0,  25, 30, 10},
});

}  // namespace kf
