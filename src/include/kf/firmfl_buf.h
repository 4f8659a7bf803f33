// The programming core's two static 16 KB buffers, handed to the flash controller's DMA and defined in
// the programming core. Nothing may be kept in either across a call of another routine that uses it.
// The bad-block table module keeps a smaller pair of the same names for the same two jobs (staging what
// goes to the flash, taking what is read back), private to it: the table writer runs from inside the
// core's loops, whose buffers must survive it.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t FIRMFL_BUF_BYTES = 16 * 1024;

// Staging buffer of the records of partition 1 and of the block loop's spare image.
extern std::uint8_t page_data[FIRMFL_BUF_BYTES];
// Read-back buffer of every verification; also the spare-area buffer of the bad-block helpers.
extern std::uint8_t check_buf[FIRMFL_BUF_BYTES];

}  // namespace kf
