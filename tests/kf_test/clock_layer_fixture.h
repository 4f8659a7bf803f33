// A simulated SoC for tests of the clock and reset layer: every test starts from the layer's own state
// (PLL state table, divider records) as at power-on, whatever earlier tests of the process set (the SD
// driver sets the SD divider, for one), and that state is put back as it was after the test; the clock
// and reset block can start with every register 0 so that a test gives exactly the registers it is about.
#pragma once
#include <algorithm>
#include <iterator>

#include "hal/divider.h"
#include "hal/pll.h"
#include "kf_test/soc_fixture.h"

namespace kf::test {

// The PLL state table as the image starts with it, copied before any test runs.
struct PowerOnPllState {
  kor_pll_state table[KOR_PLL_IDS];
  PowerOnPllState() { std::copy(std::begin(kor_pll_state_table), std::end(kor_pll_state_table), table); }
};
inline const PowerOnPllState power_on_pll_state;

inline sim::Scenario bare_rct_scenario() {
  sim::Scenario sc;
  sc.rct_regs.clear();
  sc.pll_lock_status = 0;
  return sc;
}

class ClockLayerTest : public SocTest {
 protected:
  explicit ClockLayerTest(const sim::Scenario& scenario = {}) : SocTest(scenario) {
    std::copy(std::begin(kor_pll_state_table), std::end(kor_pll_state_table), saved_pll_state_);
    std::copy(std::begin(kor_clock_frequency_table), std::end(kor_clock_frequency_table), saved_records_);
    std::copy(std::begin(power_on_pll_state.table), std::end(power_on_pll_state.table), kor_pll_state_table);
    std::fill(std::begin(kor_clock_frequency_table), std::end(kor_clock_frequency_table), 0u);
  }
  ~ClockLayerTest() override {
    std::copy(std::begin(saved_pll_state_), std::end(saved_pll_state_), kor_pll_state_table);
    std::copy(std::begin(saved_records_), std::end(saved_records_), kor_clock_frequency_table);
  }

  sim::Rct& rct() { return soc.rct; }

 private:
  kor_pll_state saved_pll_state_[KOR_PLL_IDS];
  std::uint32_t saved_records_[KOR_DIVIDERS];
};

}  // namespace kf::test
