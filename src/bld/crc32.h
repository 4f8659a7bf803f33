// CRC-32 of the embedded images and the meta record: the reflected IEEE 802.3 CRC (polynomial
// 0xEDB88320, register preset and final complement 0xFFFFFFFF), one table lookup per byte: for each
// byte b, register := crc32_tab[(register ^ b) & 0xFF] ^ (register >> 8). The image's form is ARM
// assembly (crc32.S) under the C name crc32; host builds use the portable form (crc32_portable.cpp).
// Both load the data in aligned words.
#pragma once
#include <array>
#include <cstdint>

namespace kf {

// crc32_tab: entry i is the CRC register after shifting the byte value i through eight reflected steps.
// crc32(buffer, length): the CRC-32 of length bytes from buffer; 0 for length 0, without reading the
// buffer. There is no initial value, so a CRC cannot be continued across calls.
#if defined(KF_TARGET_ARM)
extern const std::array<std::uint32_t, 256> crc32_tab __asm__("crc32_tab");
std::uint32_t crc32(const void* buffer, std::uint32_t length) __asm__("crc32");
#else
extern const std::array<std::uint32_t, 256> crc32_tab;
std::uint32_t crc32(const void* buffer, std::uint32_t length);
#endif

}  // namespace kf
