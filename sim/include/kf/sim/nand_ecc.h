// The flash controller's ECC: a 3-byte Hamming code over each 512-byte sector of a page.
#pragma once
#include <array>
#include <cstdint>

namespace kf::sim {

// The code of one 512-byte sector, as the controller computes it before storing its complement in the
// spare area. Bytes 0 and 1 hold the line parities of the byte index within each 256-byte half (LP0 to
// LP7, "set" and "clear" pairs, LP0 in the low bits of byte 0), byte 2 the column parities CP0 to CP5 in
// bits 2 to 7, the parity of the second half in bit 1 and of the first half in bit 0. Erased data (all
// 0xFF) and all-zero data give 00 00 00.
std::array<std::uint8_t, 3> sector_ecc(const std::uint8_t* sector);

}  // namespace kf::sim
