// Host tests of the SD/MMC driver above its commands: a board with one card (sd_board), the driver's
// globals as a fresh image has them, and the helpers the identification and transfer tests share.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bld/util.h"
#include "kf/cp15.h"
#include "kf/soc.h"
#include "kf_test/sd_fixture.h"
#include "kf_test/soc_fixture.h"
#include "sm/sdmmc.h"

namespace kf::test {

inline constexpr std::uint64_t kMs = 1000000;

// A board with `slot` on host `host` and the SD/MMC driver as it stands after reset.
struct SdmmcBoard : SdBoard {
  explicit SdmmcBoard(const SdCardSpec& slot, unsigned host = 0) : SdmmcBoard(sd_board(slot, host)) {}
  explicit SdmmcBoard(const sim::Scenario& s) : SdBoard(s) {
    fresh_driver();
    cp15::state() = cp15::State{};
  }
  // Other tests find the driver as a fresh image has it.
  ~SdmmcBoard() { fresh_driver(); }
  static void fresh_driver() {
    sd_base = SD_HOST0_BASE;
    card = sdmmc_card_info{};
    sector_mode = 0;
    sdmmc_ready = 0;
    G_bld_mmc_rca = 1;
    g_haladdr = 0;
  }
  sim::SdHost& host(unsigned i = 0) { return soc.sd[i]; }
  std::string console() const { return soc.uart.transcript(); }
  std::uint64_t now() const { return soc.clock.now_ns(); }
  // Every protocol error of the hosts fails the test: the driver asked for something the host cannot do.
  void expect_no_protocol_errors() {
    for (unsigned i = 0; i < 2; ++i) {
      for (const sim::TimedEvent& e : soc.sd[i].protocol_errors()) ADD_FAILURE() << "sd" << i << ": " << e.what;
    }
  }
};

// The SD base clock that rct_set_sd_pll(hz) gives on the default board: PLL 6 over the whole divider
// that does not exceed hz.
inline std::uint32_t sd_clock_for(std::uint32_t hz) {
  const std::uint64_t pll = SdHandDriver::kPllHz;
  return static_cast<std::uint32_t>(pll / (pll / hz));
}

// The command words in the host's log, from record `from` on.
inline std::vector<std::uint16_t> command_words(const sim::SdHost& h, std::size_t from = 0) {
  std::vector<std::uint16_t> words;
  for (std::size_t i = from; i < h.command_log().size(); ++i) words.push_back(h.command_log()[i].word);
  return words;
}

}  // namespace kf::test
