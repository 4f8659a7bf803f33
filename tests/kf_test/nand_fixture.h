// A simulated board with a NAND part for host tests of the NAND driver's upper layers: the bus installed,
// the driver's and the bad-block table's globals as at power-on, the partition kinds set, and the part
// identified and the controller configured, as start-up leaves them before the table is built.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bld/partition.h"
#include "kf/cp15.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/soc.h"
#include "kf_test/nand_power_on.h"
#include "nand/nand.h"

namespace kf::test {

// Parts of 1024 blocks with either page size.
inline constexpr std::uint32_t kLargeId = 0xECF10095;  // k9f1g08u0b: 2048 + 64 bytes, 64 pages a block
inline constexpr std::uint32_t kSmallId = 0xAD730000;  // hy27us08281a: 512 + 16 bytes, 32 pages a block

// The ID word that a record's part answers with.
inline std::uint32_t nand_id(const nand_chip_rec& chip) {
  return chip.maker_id << 24 | chip.device_id << 16 | chip.id_byte3 << 8 | chip.id_byte4;
}

// A board carrying the part of the given ID word with the geometry of record `chip`.
inline sim::Scenario nand_board(std::uint32_t id, const nand_chip_rec& chip, std::vector<std::uint32_t> bad = {},
                                std::vector<std::string> faults = {}, unsigned banks = 1) {
  sim::Scenario s;
  s.nand.part = sim::make_part(id, {chip.main_bytes, chip.spare_bytes, chip.block_pages, chip.bank_blocks, banks});
  s.nand.bad_blocks = std::move(bad);
  for (const std::string& f : faults) s.nand.faults.push_back(sim::parse_fault_spec(f));
  return s;
}

// The board at power-on: nothing of the driver has run yet.
struct PoweredNandBoard {
  explicit PoweredNandBoard(const sim::Scenario& s) : soc(memory, s) {
    soc.bus.install();
    cp15::state() = cp15::State{};
    reset_nand_state();
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
    set_part_dev();
  }
  ~PoweredNandBoard() { EXPECT_TRUE(soc.bus.unclaimed().empty()) << soc.bus.describe_unclaimed(); }

  std::string console() const { return soc.uart.transcript(); }
  std::uint64_t ops(sim::NandOp op) const { return soc.nand.totals(op).count; }
  // The main bytes of pages first to first + count - 1 of a block, as stored.
  std::vector<std::uint8_t> stored(std::uint32_t block, std::uint32_t first, std::uint32_t count) const {
    std::vector<std::uint8_t> out;
    for (std::uint32_t p = first; p < first + count; ++p) {
      const std::vector<std::uint8_t> raw = soc.nand.peek(block, p);
      out.insert(out.end(), raw.begin(), raw.begin() + flnand.main_bytes);
    }
    return out;
  }

  sim::HostMemory memory;
  sim::Soc soc;
};

// The board after identification and controller set-up, before the bad-block table is built.
struct NandBoard : PoweredNandBoard {
  explicit NandBoard(const sim::Scenario& s) : PoweredNandBoard(s) {
    nand_init();
    nand_reset();
  }
};

}  // namespace kf::test
