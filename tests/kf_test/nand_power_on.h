// The NAND driver's and the bad-block table's globals as at power-on, for tests and fuzz targets that start
// the driver afresh on a new board in one process.
#pragma once
#include <cstring>

#include "nand/nand.h"
#include "nand/nand_bbt.h"

namespace kf::test {

// The bad-block table module as at power-on; the descriptors' constant fields as the image carries them.
inline void reset_bbt_state() {
  static const bbt_descr main_at_power_on = bbt_main_descr;
  static const bbt_descr mirror_at_power_on = bbt_mirror_descr;
  bbt_main_descr = main_at_power_on;
  bbt_mirror_descr = mirror_at_power_on;
  bbt_main_descr.block = bbt_mirror_descr.block = -1;
  bbt_main_descr.version = bbt_mirror_descr.version = 0;
  std::memset(bbt, 0, BBT_BYTES);
  BBT_EXIST = -1;
}

// Nothing of the driver has run yet.
inline void reset_nand_state() {
  flnand = flnand_info{};
  nand_db_id = 0;
  flag_flnand_init = 0;
  reset_bbt_state();
}

}  // namespace kf::test
