// CRC-32 of the embedded images and the meta record: the reflected IEEE 802.3 CRC (polynomial
// 0xEDB88320, register preset and final complement 0xFFFFFFFF), one table lookup per byte, the data
// loaded in aligned words.
#pragma once
#include <array>
#include <cstdint>

namespace kf {

// Entry i: the CRC register after shifting the byte value i through eight reflected steps.
extern const std::array<std::uint32_t, 256> crc32_tab;

// The CRC-32 of length bytes from buffer; 0 for length 0, without reading the buffer. There is no
// initial value, so a CRC cannot be continued across calls.
std::uint32_t crc32(const void* buffer, std::uint32_t length);

}  // namespace kf
