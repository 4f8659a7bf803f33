// The check of a programming loop's stream for host tests of the loops and of their callers: a test
// failure naming the first place where the blocks depart from the data.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kf/sim/nand_flash.h"
#include "kf_test/flash_judge.h"

namespace kf::test {

// Checks that the blocks, in order, hold the stream data[0..length) and are erased behind it (a partial
// last page reads 0xFF past the data). Returns the number of departures (0 or 1), reporting the first.
inline std::size_t expect_written(const sim::NandFlash& nand, const std::vector<std::uint32_t>& blocks,
                                  const std::uint8_t* data, std::uint32_t length, bool spare_stream) {
  const std::optional<StreamDeparture> d = stream_departure(nand, blocks, data, length, spare_stream);
  if (d) ADD_FAILURE() << d->what();
  return d ? 1 : 0;
}

}  // namespace kf::test
