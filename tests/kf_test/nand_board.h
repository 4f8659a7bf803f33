// A simulated board for host tests of the NAND driver and of the code above it: the scenario of a fitted
// part with its faults and factory-bad blocks, and the board built from it with the bus installed and the
// driver's globals as at power-on.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bld/partition.h"
#include "kf/cp15.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/soc.h"
#include "nand/db.h"
#include "nand/nand.h"
#include "nand/nand_bbt.h"

namespace kf::test {

inline sim::NandGeometry geometry_of(const nand_chip_rec& r, unsigned banks) {
  return {r.main_bytes, r.spare_bytes, r.block_pages, r.bank_blocks, banks};
}

// The ID word a record answers with.
inline std::uint32_t id_of(const nand_chip_rec& r) {
  return r.maker_id << 24 | r.device_id << 16 | r.id_byte3 << 8 | r.id_byte4;
}

// A part answering with id and the geometry of a record; faults in the text form of the simulator.
inline sim::Scenario board(std::uint32_t id, const nand_chip_rec& geometry, unsigned banks = 1,
                           std::vector<std::string> faults = {}, std::vector<std::uint32_t> bad = {}) {
  sim::Scenario s;
  s.nand.part = sim::make_part(id, geometry_of(geometry, banks));
  for (const std::string& f : faults) s.nand.faults.push_back(sim::parse_fault_spec(f));
  s.nand.bad_blocks = std::move(bad);
  return s;
}

// A simulated board with its bus installed and the driver's globals as at power-on.
struct Board {
  explicit Board(const sim::Scenario& s) : soc(memory, s) {
    soc.bus.install();
    cp15::state() = cp15::State{};
    flnand = flnand_info{};
    nand_db_id = 0;
    flag_flnand_init = 0;
    BBT_EXIST = -1;
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
    set_part_dev();
  }
  std::string console() const { return soc.uart.transcript(); }
  std::uint64_t ops(sim::NandOp op) const { return soc.nand.totals(op).count; }

  sim::HostMemory memory;
  sim::Soc soc;
};

}  // namespace kf::test
