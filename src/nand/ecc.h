// Software Hamming codes of the NAND driver: the code the flash controller stores per 512-byte sector,
// recomputed to check a read that the controller flagged, and a small 3-byte code with its corrector.
#pragma once
#include <cstdint>

namespace kf {

int hamming_calculate_ecc(const std::uint8_t* data, std::uint8_t* code);      // 256 bytes -> 3 code bytes
int hamming_calculate_ecc_512(const std::uint8_t* data, std::uint8_t* code);  // 512 bytes -> 3 code bytes
std::uint32_t bit_count(const std::uint8_t* bytes, std::uint32_t count);
int hamming_calculate_ecc_3(const std::uint8_t* data, std::uint8_t* code);  // 3 bytes -> 2 code bytes
int hamming_correct_data_3(std::uint8_t* data, const std::uint8_t* code_a, const std::uint8_t* code_b);

}  // namespace kf
