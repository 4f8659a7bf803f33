// The programming core: the block and sector programming loops, the records of partition 1 and the
// programming log.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t FIRMFL_BUF_BYTES = 16 * 1024;

// Staging buffer of the records of partition 1 and of the block loop's spare image.
extern std::uint8_t page_data[FIRMFL_BUF_BYTES];
// Read-back buffer of every verification; also the spare-area buffer of the bad-block helpers.
extern std::uint8_t check_buf[FIRMFL_BUF_BYTES];

}  // namespace kf
