// A board after start-up for host tests of the programming core: the NAND part identified, the
// bad-block table built, the SD/MMC driver as after reset and the sector-medium device empty, and the
// programming log and the result block cleared as the main run clears them. With a card in slot 0 the
// sector-medium device can be started on it.
#pragma once
#include <string>
#include <vector>

#include "bld/memset.h"
#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf_test/nand_fixture.h"
#include "kf_test/sm_fixture.h"
#include "sm/sm.h"

namespace kf::test {

struct StartedBoard : PoweredNandBoard {
  StartedBoard(std::uint32_t id, const nand_chip_rec& chip, std::vector<std::uint32_t> bad = {},
               std::vector<std::string> faults = {}, const char* boot = "nand", unsigned banks = 1,
               const SdCardSpec& card = {})
      : PoweredNandBoard(scenario(id, chip, std::move(bad), std::move(faults), boot, banks, card)) {
    SdmmcBoard::fresh_driver();
    G_smdev = sm_dev_info{};
    nand_dev_init();
    bzero(&fw_prog_log, sizeof fw_prog_log);
    bzero(__kilnflash_result, sizeof(result_block));
    soc.uart.clear_transcript();
  }
  // Other tests find the SD/MMC driver and the sector-medium device as after reset.
  ~StartedBoard() {
    SdmmcBoard::fresh_driver();
    G_smdev = sm_dev_info{};
  }
  static sim::Scenario scenario(std::uint32_t id, const nand_chip_rec& chip, std::vector<std::uint32_t> bad,
                                std::vector<std::string> faults, const char* boot, unsigned banks,
                                const SdCardSpec& card) {
    sim::Scenario s = nand_board(id, chip, std::move(bad), std::move(faults), banks);
    s.set_boot(boot);
    s.sd[0] = sd_slot(card);
    return s;
  }
  void start_card() { test::start_card(soc); }
};

}  // namespace kf::test
